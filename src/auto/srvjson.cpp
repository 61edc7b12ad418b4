// One request line as JSON (RFC 8259, strings as strict UTF-8), with the
// limits of srvjson.h.
#include "auto/srvjson.h"

#include "common/codes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Cursor over the request bytes that every parse step shares. p moves forward and never passes
// end. values counts each value begun at any depth, against SRV_JSON_VALUES_MAX. error holds the
// first reason given.
struct Reader {
    const unsigned char* p;
    const unsigned char* end;
    int values = 0;
    std::string error;

    // Keeps only the first reason, so the innermost failure is the one srvJsonParse reports;
    // returns false so callers can write return r.fail(...).
    bool fail(const char* why)
    {
        if (error.empty())
            error = why;
        return false;
    }
    void blanks()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            ++p;
    }
    // Compares the whole word against the bytes that remain, so a line cut short as "tru" fails
    // instead of reading past end.
    bool literal(const char* word)
    {
        size_t n = std::strlen(word);
        if ((size_t)(end - p) < n || std::memcmp(p, word, n) != 0)
            return fail("not JSON");
        p += n;
        return true;
    }
};

// Encodes one code point as 1 to 4 UTF-8 bytes; e.g. 0xE9 gives C3 A9. Callers pass only values up
// to U+10FFFF that are not surrogates.
void appendUtf8(std::string& out, uint32_t u)
{
    if (u < 0x80) {
        out += (char)u;
    } else if (u < 0x800) {
        out += (char)(0xC0 | (u >> 6));
        out += (char)(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        out += (char)(0xE0 | (u >> 12));
        out += (char)(0x80 | ((u >> 6) & 0x3F));
        out += (char)(0x80 | (u & 0x3F));
    } else {
        out += (char)(0xF0 | (u >> 18));
        out += (char)(0x80 | ((u >> 12) & 0x3F));
        out += (char)(0x80 | ((u >> 6) & 0x3F));
        out += (char)(0x80 | (u & 0x3F));
    }
}

// One UTF-8 character at *p (strict: no overlong forms, no surrogates);
// -1 when the bytes are none.
int32_t utf8Char(const unsigned char*& p, const unsigned char* end)
{
    const unsigned char c = *p;
    int n;
    uint32_t u, min;
    if (c < 0x80) {
        ++p;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        n = 1, u = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 2, u = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 3, u = c & 0x07, min = 0x10000;
    } else {
        return -1;
    }
    // The lead byte needs n continuation bytes after it, n + 1 bytes in all; a 3-byte form with
    // only two bytes left fails here.
    if (end - p <= n)
        return -1;
    for (int i = 1; i <= n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return -1;
        u = (u << 6) | (p[i] & 0x3F);
    }
    // The smallest value for each length rejects overlong forms (C0 80 decodes to 0, below 0x80);
    // values above U+10FFFF and surrogates are rejected too.
    if (u < min || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
        return -1;
    p += n + 1;
    return (int32_t)u;
}

// The value of four hex digits in either case, 0 to 0xFFFF; -1 when fewer than four bytes remain
// or one is not a hex digit.
int hex4(const unsigned char* p, const unsigned char* end)
{
    if (end - p < 4)
        return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = p[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// Called with r.p on the opening quote; appends the decoded text to out and leaves r.p just after
// the closing quote.
bool parseString(Reader& r, std::string& out)
{
    ++r.p;   // the opening quote
    for (;;) {
        if (r.p >= r.end)
            return r.fail("unterminated string");
        const unsigned char c = *r.p;
        if (c == '"') {
            ++r.p;
            return true;
        }
        // Bytes below 0x20 must arrive escaped, never raw.
        if (c < 0x20)
            return r.fail("control character in a string");
        if (c != '\\') {
            const unsigned char* at = r.p;
            // Raw characters are checked as strict UTF-8 and then copied byte for byte, so out
            // stays UTF-8.
            if (utf8Char(r.p, r.end) < 0)
                return r.fail("not UTF-8");
            out.append((const char*)at, (size_t)(r.p - at));
            continue;
        }
        if (r.end - r.p < 2)
            return r.fail("unterminated string");
        const unsigned char e = r.p[1];
        r.p += 2;
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            int u = hex4(r.p, r.end);
            if (u < 0)
                return r.fail("bad \\u escape");
            r.p += 4;
            if (u >= 0xDC00 && u <= 0xDFFF)
                return r.fail("lone surrogate");
            if (u >= 0xD800 && u <= 0xDBFF) {
                int low = r.end - r.p >= 6 && r.p[0] == '\\' && r.p[1] == 'u' ? hex4(r.p + 2, r.end) : -1;
                if (low < 0xDC00 || low > 0xDFFF)
                    return r.fail("lone surrogate");
                r.p += 6;
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            }
            appendUtf8(out, (uint32_t)u);
            break;
        }
        default:
            return r.fail("bad escape");
        }
    }
}

// Follows the JSON number grammar: an optional minus, then a single 0 or a run of digits, then an
// optional fraction and exponent. A leading 0 ends the integer part, so in "01" only "0" is taken
// and the "1" fails later as text after the value or a missing ','. The text is kept as written
// and also converted with strtod.
bool parseNumber(Reader& r, SrvJson& v)
{
    const unsigned char* start = r.p;
    auto digits = [&] {
        const unsigned char* from = r.p;
        while (r.p < r.end && *r.p >= '0' && *r.p <= '9')
            ++r.p;
        return r.p > from;
    };
    if (r.p < r.end && *r.p == '-')
        ++r.p;
    if (r.p < r.end && *r.p == '0')
        ++r.p;
    else if (!digits())
        return r.fail("not JSON");
    if (r.p < r.end && *r.p == '.') {
        ++r.p;
        if (!digits())
            return r.fail("bad number");
    }
    if (r.p < r.end && (*r.p == 'e' || *r.p == 'E')) {
        ++r.p;
        if (r.p < r.end && (*r.p == '+' || *r.p == '-'))
            ++r.p;
        if (!digits())
            return r.fail("bad number");
    }
    // The length is checked only after scanning, so a long run of digits is read through and then
    // refused.
    if ((size_t)(r.p - start) > SRV_JSON_NUMBER_MAX)
        return r.fail("number too long");
    v.type = SrvJson::Number;
    v.text.assign((const char*)start, (size_t)(r.p - start));
    v.number = std::strtod(v.text.c_str(), nullptr);
    return true;
}

// Parses one value at r.p into v; depth is the number of containers around it.
bool parseValue(Reader& r, SrvJson& v, int depth)
{
    // Counted before anything else, so containers, object values and array items all count, while
    // keys do not; a long run of items stops at the limit.
    if (++r.values > SRV_JSON_VALUES_MAX)
        return r.fail("too many values");
    r.blanks();
    if (r.p >= r.end)
        return r.fail("not JSON");
    switch (*r.p) {
    case 'n': v.type = SrvJson::Null; return r.literal("null");
    case 't': v.type = SrvJson::Bool; v.flag = true; return r.literal("true");
    case 'f': v.type = SrvJson::Bool; v.flag = false; return r.literal("false");
    case '"': v.type = SrvJson::String; return parseString(r, v.text);
    case '[':
    case '{': {
        const bool object = *r.p == '{';
        const unsigned char close = object ? '}' : ']';
        // Depth 0 is the top value, so at most SRV_JSON_DEPTH_MAX containers nest and the 17th is
        // refused.
        if (depth >= SRV_JSON_DEPTH_MAX)
            return r.fail("nested too deep");
        v.type = object ? SrvJson::Object : SrvJson::Array;
        ++r.p;
        r.blanks();
        if (r.p < r.end && *r.p == close) {
            ++r.p;
            return true;
        }
        for (;;) {
            if (object) {
                r.blanks();
                if (r.p >= r.end || *r.p != '"')
                    return r.fail("object key expected");
                std::string key;
                if (!parseString(r, key))
                    return false;
                r.blanks();
                if (r.p >= r.end || *r.p != ':')
                    return r.fail("':' expected");
                ++r.p;
                // The member is added first and parsed in place; a partial member left by a
                // failure is dropped when srvJsonParse resets out.
                v.members.push_back(SrvJsonMember{std::move(key), SrvJson{}});
                if (!parseValue(r, v.members.back().value, depth + 1))
                    return false;
            } else {
                v.items.emplace_back();
                if (!parseValue(r, v.items.back(), depth + 1))
                    return false;
            }
            // After each member or item only ',' or the closing bracket may follow. A trailing
            // comma as in [1,] fails because the next value starts with ']', which falls to
            // parseNumber.
            r.blanks();
            if (r.p >= r.end)
                return r.fail("unterminated");
            if (*r.p == close) {
                ++r.p;
                return true;
            }
            if (*r.p != ',')
                return r.fail("',' expected");
            ++r.p;
        }
    }
    // Anything that does not start another kind of value comes here; parseNumber refuses a
    // character that cannot start a number with "not JSON".
    default:
        return parseNumber(r, v);
    }
}

} // namespace

// The loop does not stop at a match, so with a repeated key the last member wins; any type but
// Object gives null.
const SrvJson* SrvJson::get(const char* key) const
{
    const SrvJson* found = nullptr;
    if (type == Object)
        for (const auto& m : members)
            if (m.key == key)
                found = &m.value;
    return found;
}

int srvJsonParse(const char* text, size_t length, SrvJson& out, std::string* error)
{
    // The Reader works only on the range text to text + length, so text needs no NUL.
    Reader r{(const unsigned char*)text, (const unsigned char*)text + length, 0, {}};
    // out is cleared before parsing and again after a failed parse, so a caller never sees a
    // half-built value.
    out = SrvJson{};
    bool ok = parseValue(r, out, 0);
    if (ok) {
        r.blanks();
        if (r.p != r.end)
            ok = r.fail("text after the value");
    }
    if (!ok) {
        if (error)
            *error = r.error;
        out = SrvJson{};
        return -1;
    }
    return 0;
}

void srvJsonString(std::string& out, const std::string& utf8)
{
    out += '"';
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", (unsigned)c);
            out += esc;
        } else {
            out += (char)c;
        }
    }
    out += '"';
}

// Each byte becomes the UTF-8 of its cp1252Unicode code point before escaping, so the output is
// UTF-8 JSON.
void srvJsonCp1252(std::string& out, const char* bytes, size_t length)
{
    std::string utf8;
    utf8.reserve(length);
    for (size_t i = 0; i < length; ++i)
        appendUtf8(utf8, cp1252Unicode((unsigned char)bytes[i]));
    srvJsonString(out, utf8);
}

// Reverse of srvJsonCp1252. out is cleared first; on false it holds the bytes converted before the
// failing character.
bool srvUtf8ToCp1252(const std::string& utf8, std::string& out)
{
    out.clear();
    const unsigned char* p = (const unsigned char*)utf8.data();
    const unsigned char* end = p + utf8.size();
    while (p < end) {
        const int32_t u = utf8Char(p, end);
        if (u < 0)
            return false;
        int byte = -1;
        // ASCII and U+00A0 to U+00FF share their byte values; for any other code point, the bytes
        // 0x80 to 0x9F are searched for one that cp1252Unicode maps to it.
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            byte = u;
        } else {
            // A byte that maps to its own value is never taken, so a code point from U+0080 to
            // U+009F can match only through some other byte.
            for (int b = 0x80; b < 0xA0 && byte < 0; ++b)
                if (cp1252Unicode((unsigned char)b) == (uint32_t)u && u != b)
                    byte = b;
        }
        if (byte < 0)
            return false;
        out += (char)byte;
    }
    return true;
}

// Writes compact JSON with no spaces. Numbers reuse their text as parsed, and object members keep
// their order and any repeated keys.
void srvJsonWrite(std::string& out, const SrvJson& v)
{
    switch (v.type) {
    case SrvJson::Null: out += "null"; break;
    case SrvJson::Bool: out += v.flag ? "true" : "false"; break;
    case SrvJson::Number: out += v.text; break;
    case SrvJson::String: srvJsonString(out, v.text); break;
    case SrvJson::Array:
        out += '[';
        for (size_t i = 0; i < v.items.size(); ++i) {
            if (i)
                out += ',';
            srvJsonWrite(out, v.items[i]);
        }
        out += ']';
        break;
    case SrvJson::Object:
        out += '{';
        for (size_t i = 0; i < v.members.size(); ++i) {
            if (i)
                out += ',';
            srvJsonString(out, v.members[i].key);
            out += ':';
            srvJsonWrite(out, v.members[i].value);
        }
        out += '}';
        break;
    }
}
