// Form fields: edit masks, the typed-character checks, the numeric
// keystroke editor and the whole-field check with its reformat.
#include "mcs/mcsmask.h"

#include "common/codes.h"
#include "common/log.h"
#include "core/cuscr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Keys that mcsCheckTyped hands to the numeric editor in a numeric edit cell; the currency
// character is accepted besides, but it is checked separately because it comes from the context.
constexpr char kNumKeys[] = "0123456789+-,./: ";     // reach the numeric editor
// Characters a numeric cell, or a field flagged MCSF_NUMERIC or MCSF_LEFTNUM, accepts outside the
// numeric editor, together with the context's currency character.
constexpr char kNumCell[] = "0123456789.-,+ ";       // plain numeric and digits-only cells
// normalise keeps these, plus the currency character, the fill character and any "CR"/"DB" pair;
// every other character becomes fill. Space is not listed here because normalise handles it on its
// own.
constexpr char kKeepChars[] = "0123456789+-.,/:()";  // survive the editor's normalising
// Each mask entry takes its length plus 2 bytes (length byte, text, closing zero), and the last
// byte of a block is never filled.
constexpr int kMaskBlockUsable = MCS_MASKBLOCK_SIZE - 1;

// c must be in 1..255: for 0, strchr would match the set's terminating NUL, and larger values
// would not survive the conversion to char.
bool inSet(const char* set, int c) { return c > 0 && c < 256 && std::strchr(set, c) != nullptr; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Writes text into msg, truncated to size, and passes rc through, so callers can return
// refuse(...) in one expression; a null msg or a size of 0 skips the write.
int refuse(char* msg, int size, const char* text, int rc) {
    if (msg && size > 0) std::snprintf(msg, static_cast<size_t>(size), "%s", text);
    return rc;
}

// Clamped so that the fixed MCS_FIELD_MAXTEXT buffers used throughout always hold the field.
int fieldLen(const McsField& f) { return std::min<int>(f.length, MCS_FIELD_MAXTEXT); }

// The decimal places come from the MCSF_DECPT bits. Only when those give 0 and the field has a
// mask does the mask decide: flags 0 with mask "ZZ9.99" gives 2.
int fieldDecimals(const McsField& f) {
    const int d = static_cast<int>((f.flags & MCSF_DECPT) >> MCSF_DECPT_SHIFT);
    if (d || !f.mask) return d;
    McsMaskInfo info;
    mcsMaskAnalyse(f.mask, &info);
    return info.decDigits;
}

// --- The numeric editor's working copy ---------------------------------------

struct Edit {
    // The field text being edited; nothing is written back to the caller until the whole edit has
    // succeeded.
    uint8_t t[MCS_FIELD_MAXTEXT];
    int len;
    uint8_t fill;
    uint8_t currency;

    // Space counts as blank whatever the fill is, so with fill '*' both '*' and ' ' are empty
    // positions.
    bool blank(int i) const { return t[i] == fill || t[i] == ' '; }
    // Index of the first non-blank position, or -1 when the whole field is blank.
    int first() const {
        for (int i = 0; i < len; ++i)
            if (!blank(i)) return i;
        return -1;
    }
    int last() const {
        for (int i = len - 1; i >= 0; --i)
            if (!blank(i)) return i;
        return -1;
    }
    // True only when both letters of the pair fit inside len.
    bool pairAt(int i) const {
        return i + 1 < len && ((t[i] == 'C' && t[i + 1] == 'R') || (t[i] == 'D' && t[i + 1] == 'B'));
    }
    // Index of the "CR"/"DB" pair i belongs to, or -1.
    int pairStart(int i) const {
        if (pairAt(i)) return i;
        if (i > 0 && pairAt(i - 1)) return i - 1;
        return -1;
    }
    // True for '+', '-', '(', ')' and for either letter of a "CR"/"DB" pair.
    bool signAt(int i) const { return inSet("+-()", t[i]) || pairStart(i) >= 0; }

    // Moves [from, to] one place left; to gets the fill character.
    void shiftLeft(int from, int to) {
        if (from > to) return;
        // Moves t[from+1..to] onto t[from..to-1]. With fill '_', shiftLeft(1, 3) on "A123" gives
        // "A23_".
        std::memmove(t + from, t + from + 1, static_cast<size_t>(to - from));
        t[to] = fill;
    }
    // Opens position at for a character: the text from at moves right when
    // the field has room at its end, else the text before at moves left over
    // a leading blank. The index opened, or -1 when the field is full.
    int open(int at) {
        // There is room when the last non-blank lies before the end. Then [at, last] moves right
        // by one and at is returned still holding its old character, which the caller overwrites.
        // "12__" with open(0) becomes "112_" and returns 0.
        const int l = last();
        if (l < len - 1) {
            if (at <= l) std::memmove(t + at + 1, t + at, static_cast<size_t>(l - at + 1));
            return at;
        }
        // In a full field the characters before at move left over a blank t[0], and the caller
        // writes just before the old character. " 123" with open(2) becomes "1123" and returns 1.
        // At position 0 a full field gives -1.
        if (at > 0 && blank(0)) {
            std::memmove(t, t + 1, static_cast<size_t>(at - 1));
            return at - 1;
        }
        return -1;
    }
    // The position after the text, made by moving the text left over a
    // leading blank when it reaches the end; -1 when the field is full.
    int append() {
        // "12__" gives 2. " 123" shifts to "123_" and gives 3. "1234" gives -1.
        const int l = last();
        if (l < len - 1) return l + 1;
        if (!blank(0)) return -1;
        shiftLeft(0, len - 1);
        return len - 1;
    }
    // Keeps what is not blank together around anchor: [0, anchor] closes up
    // to the right, (anchor, len) to the left, so blanks only lead the text
    // and follow it where nothing has been typed yet.
    void closeUp(int anchor) {
        // An anchor of -1 or less closes the whole field up to the left, and len - 1 or more
        // closes it up to the right. Order is kept on each side. With anchor 2, "1_2_3" becomes
        // "_12" + "3_" = "_123_".
        anchor = std::clamp(anchor, -1, len - 1);
        uint8_t keep[MCS_FIELD_MAXTEXT], gaps[MCS_FIELD_MAXTEXT];
        int nk = 0, ng = 0;
        for (int i = 0; i <= anchor; ++i) (blank(i) ? gaps[ng++] : keep[nk++]) = t[i];
        std::memcpy(t, gaps, static_cast<size_t>(ng));
        std::memcpy(t + ng, keep, static_cast<size_t>(nk));
        nk = ng = 0;
        for (int i = anchor + 1; i < len; ++i) (blank(i) ? gaps[ng++] : keep[nk++]) = t[i];
        std::memcpy(t + (anchor + 1), keep, static_cast<size_t>(nk));
        std::memcpy(t + (anchor + 1 + nk), gaps, static_cast<size_t>(ng));
    }
    // Currency characters after position from become fill.
    void dropCurrencyAfter(int from) {
        // Only the currency character at from or before it survives.
        for (int i = from + 1; i < len; ++i)
            if (t[i] == currency) t[i] = fill;
    }
};

// Characters the editor does not know become fill ("CR" and "DB" stay);
// with the fill "_" spaces become fill too.
void normalise(Edit& e) {
    for (int i = 0; i < e.len; ++i) {
        const uint8_t c = e.t[i];
        // Spaces become fill only when the fill is '_'; with other fills they stay and still count
        // as blank.
        if (c == ' ') {
            if (e.fill == '_') e.t[i] = e.fill;
        } else if (e.pairAt(i)) {
            // Skips the second letter, so both letters of a pair survive.
            ++i;
        } else if (!inSet(kKeepChars, c) && c != e.currency && c != e.fill) {
            e.t[i] = e.fill;
        }
    }
}

// The delete keys at position p.
void deleteAt(Edit& e, int p) {
    const uint8_t c = e.t[p];
    const int pair = e.pairStart(p);
    if (pair >= 0) {
        // A "CR"/"DB" pair is a trailing sign, so the pair and everything after it become fill.
        std::fill(e.t + pair, e.t + e.len, e.fill);
    } else if (c == '(') {
        // Looks for the matching ')' to the right, blanks it, and pulls the text between the two
        // one place left over the '('. "(12)" at 0 becomes "12__". With no ')', the rest of the
        // field shifts.
        int close = p + 1;
        while (close < e.len && e.t[close] != ')') ++close;
        if (close < e.len) e.t[close] = e.fill;
        e.shiftLeft(p, std::min(close, e.len) - 1);
    } else if (c == ')') {
        // Clears from the ')' to the end, then removes the '(' to its left. When a currency
        // character sits just before the '(', it moves onto the '(' position so it stays against
        // the digits: "$(12)" at 4 becomes "_$12_".
        std::fill(e.t + p, e.t + e.len, e.fill);
        int open = p - 1;
        while (open >= 0 && e.t[open] != '(') --open;
        if (open > 0 && e.t[open - 1] == e.currency) {
            e.t[open] = e.currency;
            e.t[open - 1] = e.fill;
        } else if (open >= 0) {
            e.t[open] = e.fill;
        }
    } else if (c == '+' || c == '-') {
        // A sign goes by pulling the whole rest of the field left.
        e.shiftLeft(p, e.len - 1);
    } else {
        const int l = e.last();
        // Anything else shifts only the text up to its last non-blank character; a cursor past the
        // text deletes nothing.
        if (p <= l) e.shiftLeft(p, l);
    }
}

int editMasked(Edit& e, const McsEditCtx& ctx, const McsMaskInfo& info, int decimals, int p, int c, int* adv,
               char* msg, int msgSize) {
    const uint8_t sep = mcsSeparator(ctx);
    // When overwriting (no insert, or a blank at p), the character lands at p itself.
    int at = p;     // where the typed character ends up
    if (c == ctx.currencyChar) {
        if (!info.currency) return refuse(msg, msgSize, "No Dollar Signs!", MCS_NUMEDIT_REFUSED);
        // If the cursor is past the start of the text, or there is no digit, the currency
        // character goes at p. Otherwise it goes just before the first digit, in the blank there
        // or by opening the digit's place. With "__12" and p 0 the result is "_$12".
        const int first = e.first();
        int digit = -1;
        for (int i = 0; i < e.len && digit < 0; ++i)
            if (isDigit(e.t[i])) digit = i;
        if ((first >= 0 && p > first) || digit < 0) {
            at = e.blank(p) ? p : e.open(p);
        } else {
            at = digit > 0 && e.blank(digit - 1) ? digit - 1 : e.open(digit);
        }
        if (at < 0) return MCS_NUMEDIT_FAILED;
        e.t[at] = e.currency;
        e.dropCurrencyAfter(at);
    } else if (c == '+' || c == '-') {
        if (info.signStyle == MASK_SIGN_NONE) return refuse(msg, msgSize, "No Neg Edit!", MCS_NUMEDIT_REFUSED);
        // Typing a sign first removes every existing sign, both letters of any pair, and also
        // every currency character.
        for (int i = 0; i < e.len; ++i)
            if (e.signAt(i) || e.t[i] == e.currency) {
                if (e.pairAt(i)) e.t[i + 1] = e.fill;
                e.t[i] = e.fill;
            }
        const int first = e.first();
        if (first < 0) {
            at = p;
        } else {
            // A cursor past the text appends the sign after it; otherwise the sign opens in front
            // of the first character. "_12_" with '-' at p 0 becomes "_-12", and the cursor
            // advances 2.
            e.closeUp(first - 1);     // the digits together from where they start
            at = p > e.last() ? e.append() : e.open(e.first());
            if (at < 0) return MCS_NUMEDIT_FAILED;
        }
        e.t[at] = static_cast<uint8_t>(c);
    } else if (c == ctx.decimalChar) {
        if (decimals == 0) return refuse(msg, msgSize, "No Decimal!", MCS_NUMEDIT_REFUSED);
        // Index of the point already in the field, if there is one.
        int old = -1;
        for (int i = 0; i < e.len && old < 0; ++i)
            if (e.t[i] == ctx.decimalChar) old = i;
        // With p 0 and text present, the point goes to the existing point's place or after the
        // text: "12__" with 2 decimals becomes "12._".
        if (p == 0 && e.first() >= 0) {
            // Typed in front of the number: the point follows its integer digits.
            at = old >= 0 ? old : e.append();
            if (at < 0) return MCS_NUMEDIT_FAILED;
        } else {
            // Typed elsewhere, any other point is blanked, so the field keeps at most one.
            if (old >= 0 && old != p) e.t[old] = e.fill;
            if (ctx.insert && !e.blank(p)) at = e.open(p);
            if (at < 0) return MCS_NUMEDIT_FAILED;
        }
        e.t[at] = ctx.decimalChar;
    } else if (c == sep || c == '/' || c == ':') {
        // The separator comes from mcsSeparator(ctx); the refusal text is "No Comma!" only when
        // that separator is ','.
        if (c == sep && info.separators == 0)
            return refuse(msg, msgSize, sep == ',' ? "No Comma!" : "Not DIGIT!", MCS_NUMEDIT_REFUSED);
        if (c == '/' && info.slashes == 0) return refuse(msg, msgSize, "No Slashes!", MCS_NUMEDIT_REFUSED);
        if (c == ':' && info.colons == 0) return refuse(msg, msgSize, "No Colons!", MCS_NUMEDIT_REFUSED);
        if (ctx.insert && !e.blank(p)) at = e.open(p);
        if (at < 0) return MCS_NUMEDIT_FAILED;
        e.t[at] = static_cast<uint8_t>(c);
        // Placing a separator may have written over text that follows a currency character; every
        // currency character after the first is cleared.
        int cur = -1;
        for (int i = 0; i < e.len && cur < 0; ++i)
            if (e.t[i] == e.currency) cur = i;
        if (cur >= 0) e.dropCurrencyAfter(cur);
    } else if (isDigit(c)) {
        if (ctx.insert && !e.blank(p)) at = e.open(p);
        if (at < 0) return MCS_NUMEDIT_FAILED;
        e.t[at] = static_cast<uint8_t>(c);
    } else {
        // This is reached, for example, by '.' or ',' when the context uses other decimal or
        // separator characters.
        return refuse(msg, msgSize, "Not DIGIT!", MCS_NUMEDIT_REFUSED);
    }
    e.closeUp(at);
    // closeUp keeps the character at its anchor; the cursor goes past it.
    *adv = at >= p ? at + 1 - p : 0;
    return 0;
}

int editPlain(Edit& e, const McsEditCtx& ctx, int p, int c, int* adv, char* msg, int msgSize) {
    // A field without a mask takes digits only; signs, points and separators are refused here.
    if (!isDigit(c)) return refuse(msg, msgSize, "Not DIGIT!", MCS_NUMEDIT_REFUSED);
    int at = p;
    if (ctx.insert && !e.blank(p)) at = e.open(p);
    if (at < 0) return MCS_NUMEDIT_FAILED;
    e.t[at] = static_cast<uint8_t>(c);
    e.closeUp(at);
    *adv = at + 1 - p;
    return 0;
}

// --- The whole-field scan ------------------------------------------------------

struct Scan {
    // The digits before and after the first decimal point, NUL-terminated at the end of scanField.
    // Each array has one place more than the field, so a field full of digits fits.
    char intD[MCS_FIELD_MAXTEXT + 1];
    char decD[MCS_FIELD_MAXTEXT + 1];
    int ni = 0, nd = 0;
    bool negative = false;
    // Counts every sign mark; negative comes from the first one only.
    int signs = 0;
    bool point = false;
    int seps = 0, slashes = 0, colons = 0;
    // Scanning goes on after an error, but only the first message is kept.
    const char* error = nullptr;    // first error met
};

// "$1,234.50-" yields intD "1234", decD "50", seps 1, signs 1 and negative. Currency, fill and
// space characters are skipped wherever they stand.
void scanField(const McsEditCtx& ctx, const uint8_t* t, int len, Scan& s) {
    const uint8_t sep = mcsSeparator(ctx);
    bool openParen = false;
    auto fail = [&](const char* text) {
        if (!s.error) s.error = text;
    };
    auto sign = [&](bool neg) {
        if (s.signs++ == 0)
            s.negative = neg;
        else
            fail("Extra Sign!");
    };
    for (int i = 0; i < len; ++i) {
        const uint8_t c = t[i];
        if (isDigit(c)) {
            if (s.point)
                s.decD[s.nd++] = static_cast<char>(c);
            else
                s.intD[s.ni++] = static_cast<char>(c);
        } else if (c == ctx.decimalChar) {
            // A second decimal point, or any separator after the point, makes the field invalid.
            if (s.point) fail("Invalid Field!");
            s.point = true;
        } else if (c == sep || c == '/' || c == ':') {
            if (s.point) {
                fail("Invalid Field!");
            } else {
                (c == sep ? s.seps : c == '/' ? s.slashes : s.colons)++;
            }
        } else if (c == '-') {
            sign(true);
        } else if (c == '+') {
            sign(false);
        } else if (c == '(') {
            sign(true);
            openParen = true;
        } else if (c == ')' && openParen) {
            openParen = false;      // the one that closes "("
        } else if (i + 1 < len && ((c == 'C' && t[i + 1] == 'R') || (c == 'D' && t[i + 1] == 'B'))) {
            sign(true);
            ++i;
        } else if (c != ctx.currencyChar && c != ctx.fillChar && c != ' ') {
            fail("Invalid Field!");
        }
    }
    s.intD[s.ni] = s.decD[s.nd] = 0;
}

void traceUnfit(const uint8_t* mask, const uint8_t* text, int len) {
    if (!logIsOpen()) return;
    logPrintf("\nmcsCheckMask:Internal error validating fld edit mask!\n");
    // The mask is length-prefixed: mask[0] is its length and the text follows.
    logPrintf("fmask=[%.*s]\n", static_cast<int>(mask[0]), reinterpret_cast<const char*>(mask + 1));
    logPrintf("field=[%.*s]\n", len, reinterpret_cast<const char*>(text));
}

}  // namespace

McsEditCtx mcsEditCtxOf(const McsFormsState& fs, bool insert, int language) {
    McsEditCtx c;
    // A character at or below space, including 0 and space itself, falls back to the default.
    c.decimalChar = fs.decimalChar > ' ' ? fs.decimalChar : '.';
    c.currencyChar = fs.currencyChar > ' ' ? fs.currencyChar : '$';
    c.fillChar = fs.fillChar ? fs.fillChar : ' ';
    c.insert = insert;
    c.language = language;
    return c;
}

// --- Masks -----------------------------------------------------------------------

void mcsMaskAnalyse(const uint8_t* mask, McsMaskInfo* info) {
    *info = McsMaskInfo{};
    // A null mask leaves every count zero and the sign style MASK_SIGN_NONE.
    if (!mask) return;
    const int n = mask[0];
    const uint8_t* m = mask + 1;
    bool point = false;
    for (int i = 0; i < n; ++i) {
        switch (m[i]) {
        // '9' sets hasNine and then counts as a digit like 'Z': before the point in intDigits,
        // after it in decDigits.
        case '9': info->hasNine = true; [[fallthrough]];
        case 'Z': (point ? info->decDigits : info->intDigits)++; break;
        case '.': point = info->hasPoint = true; break;
        case ',': ++info->separators; break;
        case '/': ++info->slashes; break;
        case ':': ++info->colons; break;
        case '$': info->currency = true; break;
        case '-':
            // The first '-' decides: it is a leading sign at the start or right after '$',
            // otherwise a trailing one. '(', 'C' or 'D' later in the mask override any earlier
            // style. "$-ZZ9.99" gives currency, MASK_SIGN_LEAD, 3 integer digits and 2 decimals.
            if (info->signStyle == MASK_SIGN_NONE)
                info->signStyle = (i == 0 || m[i - 1] == '$') ? MASK_SIGN_LEAD : MASK_SIGN_TRAIL;
            break;
        case '(': info->signStyle = MASK_SIGN_PAREN; break;
        case 'C': info->signStyle = MASK_SIGN_CR; break;
        case 'D': info->signStyle = MASK_SIGN_DB; break;
        default: break;
        }
    }
}

int mcsMaskZeroSup(const uint8_t* mask) {
    if (!mask) return 0;
    int z = 0;
    // Counts the 'Z' positions before the first '9' or '.'. "ZZ,Z99" gives 3, and "Z9Z" gives 1.
    for (int i = 1; i <= mask[0] && mask[i] != '9' && mask[i] != '.'; ++i)
        if (mask[i] == 'Z') ++z;
    return z;
}

int mcsMaskExpand(const uint8_t* desc, int avail, uint8_t* out) {
    if (!desc || avail < MCS_MASKDESC_HEAD) return MCS_NOFIELD;
    // The header is a little-endian 32-bit word; its MASKD_LENGTH bits give n, the number of mask
    // bytes that follow it.
    const uint32_t w = desc[0] | (desc[1] << 8) | (desc[2] << 16) | (static_cast<uint32_t>(desc[3]) << 24);
    const int n = static_cast<int>(w & MASKD_LENGTH);
    // Both the header and the n bytes must lie within avail, otherwise the descriptor is refused.
    if (avail - MCS_MASKDESC_HEAD < n) return MCS_NOFIELD;
    std::memcpy(out, desc + MCS_MASKDESC_HEAD, static_cast<size_t>(n));
    if (n == 0) return 0;
    const bool currency = (w & MASKD_CURRENCY) != 0;
    if (currency) out[0] = '$';
    // The flags overwrite positions of the copied text. A currency flag puts '$' first, and a
    // leading sign or '(' goes just after it. For a 1-byte mask front stays 0, so a sign
    // overwrites the '$'.
    const int front = currency && n > 1 ? 1 : 0;
    switch ((w >> MASKD_SIGN_SHIFT) & 7) {
    case 1: out[front] = '-'; break;
    // Codes 2 to 5 write at the end. Code 3 puts '(' at front and ')' last. "CR" and "DB" need at
    // least 2 bytes.
    case 2: out[n - 1] = '-'; break;
    case 3:
        out[front] = '(';
        out[n - 1] = ')';
        break;
    case 4:
        if (n >= 2) std::memcpy(out + n - 2, "CR", 2);
        break;
    case 5:
        if (n >= 2) std::memcpy(out + n - 2, "DB", 2);
        break;
    default: break;
    }
    return n;
}

int mcsAddMask(McsFormsState& fs, const uint8_t* desc, int avail, const uint8_t** stored) {
    uint8_t text[MCS_MASK_MAXLEN];
    // Each distinct expanded mask is stored once; every field with the same mask shares the entry.
    const int n = mcsMaskExpand(desc, avail, text);
    if (n < 0) return MCS_NOFIELD;
    McsMaskBlock* tail = nullptr;
    for (McsMaskBlock* b = fs.masks.get(); b; b = b->next.get()) {
        // An entry is a length byte, the text and a zero byte, so each one is followed at off +
        // length + 2.
        for (int off = 0; off < b->used; off += b->entries[static_cast<size_t>(off)] + 2) {
            const uint8_t* e = b->entries.data() + off;
            if (e[0] == n && std::memcmp(e + 1, text, static_cast<size_t>(n)) == 0) {
                // stored points into the block's entries and stays usable as long as the block
                // lives, which is until mcsFreeMasks.
                if (stored) *stored = e;
                return 0;
            }
        }
        tail = b;
    }
    // No blocks yet: the first one is created.
    if (!tail) {
        fs.masks.reset(new (std::nothrow) McsMaskBlock);
        if (!fs.masks) {
            logPrintf("mcsAddMask:calloc of Mask Buffer failed!\n");
            return MCS_MASK_NOMEM;
        }
        tail = fs.masks.get();
    } else if (tail->used + n + 2 > kMaskBlockUsable) {
        tail->next.reset(new (std::nothrow) McsMaskBlock);
        if (!tail->next) {
            logPrintf("mcsAddMask:increase calloc of Mask Buffer failed!\n");
            return MCS_MASK_NOMEM_MORE;
        }
        tail = tail->next.get();
    }
    uint8_t* e = tail->entries.data() + tail->used;
    e[0] = static_cast<uint8_t>(n);
    std::memcpy(e + 1, text, static_cast<size_t>(n));
    // The zero after the text lets an entry also be read as a C string from e + 1.
    e[n + 1] = 0;
    tail->used += n + 2;
    if (stored) *stored = e;
    return 0;
}

void mcsFreeMasks(McsFormsState& fs) {
    // Unlinked one block at a time: a long chain must not recurse.
    std::unique_ptr<McsMaskBlock> b = std::move(fs.masks);
    while (b) b = std::move(b->next);
}

// --- Typed characters --------------------------------------------------------------

bool mcsNatLetter(int c, int language) {
    // Space and ASCII letters are letters in every language.
    if (c == ' ' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    auto any = [c](std::initializer_list<int> set) { return std::find(set.begin(), set.end(), c) != set.end(); };
    // Each language code listed accepts the listed codes as letters too. Language 12 accepts 0x17
    // and all of 0x40..0x7E. Any other language accepts only the base set.
    switch (language) {
    case 2:
    case 11: return any({0x40, 0x5B, 0x5C, 0x5D, 0x5E, 0x60, 0x7B, 0x7C, 0x7D, 0x7E});
    case 4: return any({0x5B, 0x5C, 0x5D, 0x5E, 0x60, 0x7B, 0x7C, 0x7D, 0x7E});
    case 3: return any({0x5B, 0x5C, 0x5D});
    case 5: return any({0x40, 0x5C, 0x7B, 0x7C, 0x7D});
    case 6: return any({0x5B, 0x5C, 0x5D, 0x7B, 0x7C, 0x7D, 0x7E});
    case 7: return any({0x5C, 0x5D, 0x60, 0x7B, 0x7C, 0x7D, 0x7E});
    case 8:
    case 9: return any({0x5B, 0x5C, 0x5D, 0x7B, 0x7C, 0x7D});
    case 10: return any({0x5C, 0x7C, 0x7D});
    case 12: return c == 0x17 || (c >= 0x40 && c <= 0x7E);
    default: return false;
    }
}

int mcsCheckTyped(const McsEditCtx& ctx, int32_t key, uint16_t cell, McsField* field, uint8_t* text, int pos,
                  int* typed, int* advance, char* msg, int msgSize) {
    // Protected cells take no typing at all.
    if (cell & MCSM_PROTECTED) return MCS_TYPE_IGNORED;
    int c = key;
    // Upshifting uses the language's rule and happens before any check, so the checks and the
    // typed result see the upper-case character.
    if ((cell & MCSM_UPSHIFT) && c > 0 && c < 256) c = natUpperChar(static_cast<unsigned char>(c), ctx.language);

    // Without a field, or outside a numeric edit cell, the character is only checked and handed
    // back in typed; the caller places it.
    if (!(field && mcsIsNumEditCell(cell, 1))) {
        const bool numeric = inSet(kNumCell, c) || c == ctx.currencyChar;
        if (cell & MCSM_NUMERIC) {
            if (!numeric) return refuse(msg, msgSize, "Not NUMERIC!", MCS_TYPE_REFUSED);
        } else if (cell & MCSM_ALPHA) {
            if (!mcsNatLetter(c, ctx.language)) return refuse(msg, msgSize, "Not ALPHA!", MCS_TYPE_REFUSED);
        } else if (field && (field->flags & (MCSF_NUMERIC | MCSF_LEFTNUM))) {
            if (!numeric) return refuse(msg, msgSize, "Not a Digit!", MCS_TYPE_REFUSED);
        }
        if ((c < 0x20 || c > 0x7F) && !isDigit(c) && !mcsNatLetter(c, ctx.language)) {
            // The message shows the key as received, not the upshifted character.
            if (msg && msgSize > 0) std::snprintf(msg, static_cast<size_t>(msgSize), "Bad char!   x%4.4x", key);
            return MCS_TYPE_REFUSED;
        }
        if (typed) *typed = c;
        return MCS_TYPE_PLAIN;
    }

    // In a numeric edit cell the key changes text in place through mcsNumEdit, and advance gets
    // how far the cursor moves.
    if (!inSet(kNumKeys, c) && c != ctx.currencyChar) return refuse(msg, msgSize, "Not DIGIT!", MCS_TYPE_REFUSED);
    if (c == ctx.decimalChar && fieldDecimals(*field) == 0)
        return refuse(msg, msgSize, "No Decimal!", MCS_TYPE_REFUSED);
    int adv = 0;
    const int rc = mcsNumEdit(ctx, field, text, pos, c, &adv, msg, msgSize);
    if (rc == MCS_NUMEDIT_REFUSED) return MCS_TYPE_REFUSED;
    // Any failure other than a refusal (for example a full field) is reported as "Invalid Field!".
    if (rc != 0) return refuse(msg, msgSize, "Invalid Field!", MCS_TYPE_REFUSED);
    if (typed) *typed = c;
    if (advance) *advance = adv;
    return MCS_TYPE_EDITED;
}

int mcsNumEdit(const McsEditCtx& ctx, McsField* field, uint8_t* text, int pos, int32_t key, int* advance,
               char* msg, int msgSize) {
    if (!field || !text || field->length == 0) return MCS_NUMEDIT_FAILED;
    // Backspace, Delete and Ctrl-Y all delete the character under the cursor the same way, and the
    // cursor does not move.
    const bool del = key == MCS_KEY_BACKSPACE || key == MCS_KEY_DELETE || key == MCS_KEY_CTRLY;
    if (!del && !inSet(kNumKeys, key) && key != ctx.currencyChar)
        return refuse(msg, msgSize, "Not Numeric!", MCS_NUMEDIT_REFUSED);

    Edit e;
    e.len = fieldLen(*field);
    e.fill = ctx.fillChar;
    e.currency = ctx.currencyChar;
    std::memcpy(e.t, text, static_cast<size_t>(e.len));
    normalise(e);
    // A position outside the field edits its nearest end.
    const int p = std::clamp(pos, 0, e.len - 1);
    int adv = 1;
    int rc = 0;
    if (del) {
        deleteAt(e, p);
        // When the field is all blank, first() - 1 is -2 and closeUp clamps it to -1.
        e.closeUp(e.first() - 1);   // the text keeps its start
        adv = 0;
    } else if (key == ' ') {
        // Space on a sign deletes that sign. Elsewhere it writes a blank: the fill character, or '
        // ' when the fill is '*'.
        if (e.signAt(p)) {
            deleteAt(e, p);
            e.closeUp(e.first() - 1);
        } else {
            const uint8_t blank = ctx.fillChar == '*' ? ' ' : ctx.fillChar;
            int at = p;
            if (ctx.insert && !e.blank(p)) at = e.open(p);
            if (at < 0) return MCS_NUMEDIT_FAILED;
            e.t[at] = blank;
            e.closeUp(at);
        }
    } else if (field->mask) {
        McsMaskInfo info;
        mcsMaskAnalyse(field->mask, &info);
        rc = editMasked(e, ctx, info, fieldDecimals(*field), p, key, &adv, msg, msgSize);
    } else {
        rc = editPlain(e, ctx, p, key, &adv, msg, msgSize);
    }
    // On failure neither the text nor MCSF_MODIFIED changes, because e is a copy.
    if (rc != 0) return rc;
    std::memcpy(text, e.t, static_cast<size_t>(e.len));
    field->flags |= MCSF_MODIFIED;
    if (advance) *advance = adv;
    return 0;
}

// --- Whole-field check -------------------------------------------------------------

int mcsMaskEdit(const McsEditCtx& ctx, const uint8_t* mask, const char* intDigits, const char* decDigits,
                bool negative, uint8_t* out, int width) {
    // The result is right-aligned in width, with fill to its left.
    if (!mask || width <= 0) return -1;
    McsMaskInfo info;
    mcsMaskAnalyse(mask, &info);
    const int ni = static_cast<int>(std::strlen(intDigits));
    const int nd = static_cast<int>(std::strlen(decDigits));
    const int suffix = info.signStyle == MASK_SIGN_CR || info.signStyle == MASK_SIGN_DB ? 2
                       : info.signStyle == MASK_SIGN_TRAIL || info.signStyle == MASK_SIGN_PAREN ? 1
                                                                                               : 0;
    // With no digits and no '9' in the mask, the field shows fill, and its trailing sign places (2
    // for CR/DB, 1 for a trailing '-' or ')') show blanks.
    if (ni == 0 && nd == 0 && !info.hasNine) {
        std::fill(out, out + width, ctx.fillChar);
        std::fill(out + std::max(width - suffix, 0), out + width, static_cast<uint8_t>(' '));
        return width;
    }
    // More decimals than the mask holds cannot be shown.
    if (nd > info.decDigits) return -1;
    if (ni == 0 && nd == 0) negative = false;  // zero carries no sign

    // Built from the right into r, reversed.
    char r[2 * MCS_MASK_MAXLEN + 8];
    int n = 0;
    const int cap = static_cast<int>(sizeof r);
    auto put = [&](char c) {
        if (n < cap) r[n++] = c;
    };
    switch (info.signStyle) {
    case MASK_SIGN_TRAIL: put(negative ? '-' : ' '); break;
    case MASK_SIGN_CR: put(negative ? 'R' : ' '), put(negative ? 'C' : ' '); break;
    case MASK_SIGN_DB: put(negative ? 'B' : ' '), put(negative ? 'D' : ' '); break;
    case MASK_SIGN_PAREN: put(negative ? ')' : ' '); break;
    default: break;
    }
    if (info.hasPoint) {
        // Given decimals stay left-aligned and are padded with '0': "5" with 2 places gives "50".
        for (int i = info.decDigits - 1; i >= 0; --i) put(i < nd ? decDigits[i] : '0');
        put(static_cast<char>(ctx.decimalChar));
    }
    const uint8_t* m = mask + 1;
    int end = 0;
    while (end < mask[0] && m[end] != '.') ++end;
    int k = ni - 1;
    char pending[MCS_MASK_MAXLEN];
    int np = 0;
    // A '9' always shows a digit ('0' once the digits run out); a 'Z' shows one only while digits
    // remain. Separators wait in pending and appear only when another digit follows, so none can
    // lead. Mask "ZZ,Z9.99" with 1234 and 5 gives "1,234.50"; with 7 and 5 it gives "7.50".
    for (int j = end - 1; j >= 0; --j) {
        const uint8_t c = m[j];
        if (c == '9' || c == 'Z') {
            if (k < 0 && c == 'Z') continue;
            for (int i = 0; i < np; ++i) put(pending[i]);
            np = 0;
            put(k >= 0 ? intDigits[k--] : '0');
        } else if (c == ',' || c == '/' || c == ':') {
            pending[np++] = c == ',' ? static_cast<char>(mcsSeparator(ctx)) : static_cast<char>(c);
        }
    }
    // Integer digits left over mean the number is too long for the mask.
    if (k >= 0) return -1;      // more digits than the mask holds
    if (info.currency) put(static_cast<char>(ctx.currencyChar));
    // A negative value with no sign style in the mask still gets a leading '-'.
    if (negative && (info.signStyle == MASK_SIGN_NONE || info.signStyle == MASK_SIGN_LEAD)) put('-');
    if (info.signStyle == MASK_SIGN_PAREN && negative) put('(');
    // n reaching cap means put dropped characters.
    if (n > width || n >= cap) return -1;
    std::fill(out, out + width - n, ctx.fillChar);
    for (int i = 0; i < n; ++i) out[width - 1 - i] = static_cast<uint8_t>(r[i]);
    return width;
}

int mcsCheckMaskText(const McsEditCtx& ctx, const McsField& field, uint8_t* text, bool reformat, char* msg,
                     int msgSize) {
    // An unmodified field always passes.
    if (!(field.flags & MCSF_MODIFIED)) return 0;
    const int len = fieldLen(field);
    if (len == 0 || !text) return 0;
    Scan s;
    scanField(ctx, text, len, s);
    // Scan errors refuse only when checking. When reformatting they are ignored, and the digits
    // found are reformatted.
    if (s.error && !reformat) return refuse(msg, msgSize, s.error, MCS_CHECK_REFUSED);

    // Leading zeros of the integer part go; the raw decimals stay for the
    // plain field, which shows every digit it was given.
    const char* intD = s.intD;
    while (*intD == '0') ++intD;
    char decRaw[MCS_FIELD_MAXTEXT + 1];
    std::memcpy(decRaw, s.decD, static_cast<size_t>(s.nd) + 1);
    while (s.nd > 0 && s.decD[s.nd - 1] == '0') s.decD[--s.nd] = 0;
    const int ni = static_cast<int>(std::strlen(intD));

    if (field.mask) {
        McsMaskInfo info;
        mcsMaskAnalyse(field.mask, &info);
        if (s.nd > info.decDigits)
            return refuse(msg, msgSize, info.decDigits == 0 ? "No Decimals!" : "Too Many Dec Pl!", MCS_CHECK_REFUSED);
        if (ni > info.intDigits) return refuse(msg, msgSize, "Too Many Digits!", MCS_CHECK_REFUSED);
        if (s.seps > info.separators || s.slashes > info.slashes || s.colons > info.colons)
            return refuse(msg, msgSize, "Invalid Field!", MCS_CHECK_REFUSED);
        // The check without reformat stops here, once the counts fit the mask.
        if (!reformat) return 0;
        uint8_t out[MCS_FIELD_MAXTEXT];
        // If the number cannot be laid out in the mask, the text is left as it was and only
        // traced.
        if (mcsMaskEdit(ctx, field.mask, intD, s.decD, s.negative, out, len) < 0) {
            traceUnfit(field.mask, text, len);
            return 0;
        }
        std::memcpy(text, out, static_cast<size_t>(len));
        return 0;
    }

    // A field without a mask takes plain digits only when checked.
    if (!reformat && (s.point || s.signs || s.seps || s.slashes || s.colons))
        return refuse(msg, msgSize, "Invalid Field!", MCS_CHECK_REFUSED);
    if (!reformat) return 0;
    // The plain reformat writes the integer digits followed by the raw decimals, with no point,
    // right-aligned. With width 5, "12.3_" becomes "00123".
    char digits[2 * MCS_FIELD_MAXTEXT + 1];
    const int nd = static_cast<int>(std::strlen(decRaw));
    std::memcpy(digits, intD, static_cast<size_t>(ni));
    std::memcpy(digits + ni, decRaw, static_cast<size_t>(nd));
    const int n = std::min(ni + nd, len);       // they came from the field: they fit
    // The padding is the fill character when zeroSup is set, else '0'. A modified field with no
    // digits therefore becomes all pad characters.
    const uint8_t pad = field.zeroSup ? ctx.fillChar : '0';
    std::fill(text, text + len - n, pad);
    std::memcpy(text + len - n, digits + (ni + nd - n), static_cast<size_t>(n));
    return 0;
}

int mcsCheckMask(const McsEditCtx& ctx, const McsField* field, char* msg, int msgSize, bool reformat) {
    if (!field) return MCS_NOFIELD;
    if (!(field->flags & MCSF_MODIFIED)) return 0;
    const int len = fieldLen(*field);
    uint8_t text[MCS_FIELD_MAXTEXT];
    std::memset(text, ' ', sizeof text);
    // The text is read from the screen at the field's row and column.
    cuGetText(text, len, field->row, field->col);
    uint8_t before[MCS_FIELD_MAXTEXT];
    std::memcpy(before, text, static_cast<size_t>(len));
    const int rc = mcsCheckMaskText(ctx, *field, text, reformat, msg, msgSize);
    // The screen is written only when the reformat actually changed the text.
    if (rc == 0 && reformat && std::memcmp(before, text, static_cast<size_t>(len)) != 0)
        cuPutBytes(text, len, field->row, field->col);
    return rc;
}

int mcsLeaveFieldCheck(const McsFormsState& fs, const McsEditCtx& ctx, char* msg, int msgSize) {
    // Fields are indexed from 1 up to fieldCap. Without a field table or a map there is nothing to
    // check.
    if (fs.fieldIndex <= 0 || fs.fieldIndex > fs.fieldCap || !fs.mcsFields || !fs.map) return 0;
    // Rows up to mcsNumRow + 1 are accepted; the map is indexed row * mcsNumCol + col.
    if (fs.mcsRow < 0 || fs.mcsCol < 0 || fs.mcsRow >= fs.mcsNumRow + 2 || fs.mcsCol >= fs.mcsNumCol) return 0;
    const uint16_t cell = fs.map[static_cast<size_t>(fs.mcsRow) * static_cast<size_t>(fs.mcsNumCol) +
                                 static_cast<size_t>(fs.mcsCol)];
    // Only a numeric edit cell under the cursor is checked on leaving. The check is done without
    // reformat, and any failure comes back as MCS_CHECK_REFUSED with its text in msg.
    if (!mcsIsNumEditCell(cell, fs.fieldIndex)) return 0;
    return mcsCheckMask(ctx, &fs.mcsFields[fs.fieldIndex], msg, msgSize, false) == 0 ? 0 : MCS_CHECK_REFUSED;
}
