// PML: the tokenizer, the compiler and the stepped interpreter.
#include "auto/pml.h"

#include "common/codes.h"
#include "common/keyesc.h"
#include "common/log.h"
#include "core/cuscr.h"
#include "core/cuview.h"
#include "session/child.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The keywords in the order a word is tried against them: the first one
// the upper-cased word is a leading part of wins ("S" is SENDKEY, "I" is
// IF). "=", "(" and ")" are tokens by themselves and never part of a word.
struct Keyword {
    const char* text;
    PmlType type;
};
// Matching compares only as many characters as the word has, so a word matches any keyword it is a
// leading part of, and the order settles ties: "T" is TEST, "C" is CALL, "W" is WAITMSG. The "=",
// "(" and ")" entries never match a word, because words stop before those characters. Such a short
// word can never name a variable or label: lower-case "s" upper-cases to "S" and becomes SENDKEY.
constexpr std::array<Keyword, 11> kKeywords{{
    {"=", PML_ASSIGN}, {"IF", PML_IF}, {"BR", PML_BR}, {"TEST", PML_TEST}, {"CALL", PML_CALL},
    {"GETFOCUSSESS", PML_GETFOCUSSESS}, {"OPENSESS", PML_OPENSESS}, {"SENDKEY", PML_SENDKEY},
    {"WAITMSG", PML_WAITMSG}, {"(", PML_OPEN}, {")", PML_CLOSE},
}};

// Also the default type of a Token, so an early return from next() after a failure gives an end
// token.
constexpr int32_t PML_END = -1;     // token type at the end of the source

struct Token {
    int32_t type = PML_END;
    // For a string or number literal this is the index of the constant symbol the literal created;
    // -1 for keywords and new names.
    int32_t index = -1;     // symbol or label index
    bool labelDef = false;  // ":name"
    std::string text;       // the word (without ":" for a definition)
    int32_t line = 1;
};

// Control characters, space and DEL all separate tokens; skipBlank tests for a newline first so
// that it can be counted.
bool isSeparator(unsigned char c) { return c <= 0x20 || c == 0x7F; }
bool endsWord(unsigned char c) { return isSeparator(c) || c == '\'' || c == '(' || c == ')' || c == '=' || c == ';'; }

constexpr const char* kWaitTooLong = "WAITMSG message string longer than 40 bytes";
static_assert(CU_WAIT_TEXT == 40, "the message names the wait text's capacity");

struct CompileError {
    int32_t line;
    const char* text;
};

// A one-pass compiler that reads tokens on demand and emits instructions straight into the
// program. Jumps keep the label index in op3 until pmlLink resolves them. Only the first error is
// kept.
class Compiler {
public:
    // A negative length is treated as empty source.
    Compiler(PmlProgram& prog, const char* src, int len) : p(prog), src(src), len(len < 0 ? 0 : len) {}

    // Compiles every statement; false with err set at the first error.
    bool run()
    {
        // Each loop turn reads the first token of one statement; statement() pulls whatever
        // further tokens it needs.
        while (!failed) {
            Token t = next();
            if (failed || t.type == PML_END) break;
            statement(t);
        }
        return !failed;
    }

    // Set only by fail(): the line and message of the first error.
    CompileError err{0, ""};

private:
    PmlProgram& p;
    const char* src;
    int len;
    int pos = 0;
    int32_t line = 1;
    bool failed = false;
    // The line where the last real token began. The end token reports it, so an error at the end
    // of the source points at the last statement rather than at trailing blank lines.
    int32_t lastLine = 1;

    void fail(int32_t at, const char* text)
    {
        // Later failures are ignored, so err keeps the first error and callers may go on calling
        // after a failure.
        if (failed) return;
        failed = true;
        err = {at, text};
    }

    // ---- symbols and labels ----

    int addSymbol(const std::string& name, int32_t type, bool constant)
    {
        // Constants do not count against PML_MAX_SYMBOLS and are not entered in named, so
        // pmlFindSymbol never finds them by their generated names. The returned index into symbols
        // is what instructions use as an operand.
        if (!constant && (int)p.named.size() >= PML_MAX_SYMBOLS) {
            fail(line, "Symbol Table array is full");
            return -1;
        }
        PmlSymbol s;
        s.name = name;
        s.type = type;
        s.constant = constant;
        p.symbols.push_back(std::move(s));
        const int at = (int)p.symbols.size() - 1;
        if (!constant) p.named.push_back(at);
        return at;
    }

    int addConstant(char letter)
    {
        char name[24];
        // One counter is shared by strings and numbers: "'a' 7" makes "_S_0" and then "_I_1". Each
        // literal gets its own constant, even when its text repeats.
        std::snprintf(name, sizeof name, "_%c_%d", letter, (int)p.constants++);
        return addSymbol(name, letter == 'S' ? PML_STRING : PML_NUMBER, true);
    }

    int findLabel(const std::string& name) const
    {
        for (size_t i = 0; i < p.labels.size(); ++i)
            if (p.labels[i].name == name) return (int)i;
        return -1;
    }

    int addLabel(const std::string& name)
    {
        // The new label gets pos -1, marking it as referenced but not yet defined; define() fills
        // in pos and pmlLink checks it.
        if ((int)p.labels.size() >= PML_MAX_LABELS) {
            fail(line, "Label table is full, increase MAXLABELS");
            return -1;
        }
        p.labels.push_back(PmlLabel{name, -1});
        return (int)p.labels.size() - 1;
    }

    void emit(int32_t type, int32_t op1, int32_t op2, int32_t op3, int32_t at)
    {
        // Capacity grows in fixed steps of PML_CODE_GROWTH instructions rather than by the
        // vector's own growth.
        if (p.code.size() == p.code.capacity()) p.code.reserve(p.code.capacity() + PML_CODE_GROWTH);
        p.code.push_back(PmlInstr{type, op1, op2, op3, at});
    }

    // ---- tokens ----

    void skipBlank()
    {
        while (pos < len) {
            const unsigned char c = (unsigned char)src[pos];
            if (c == '\n') {
                ++line;
                ++pos;
            } else if (isSeparator(c)) {
                ++pos;
            } else if (c == ';') {
                while (pos < len && src[pos] != '\n') ++pos;
            } else if (c == '/' && pos + 1 < len && src[pos + 1] == '*') {
                pos += 2;
                while (pos < len && !(src[pos] == '*' && pos + 1 < len && src[pos + 1] == '/')) {
                    if (src[pos] == '\n') ++line;
                    ++pos;
                }
                pos = pos < len ? pos + 2 : len;
            } else {
                return;
            }
        }
    }

    Token next()
    {
        Token t;
        skipBlank();
        t.line = line;
        if (pos >= len) {
            t.line = lastLine;
            return t;
        }
        lastLine = line;
        // Counts every token read, including a lookahead that repeated() later undoes.
        if (++p.tokens > PML_MAX_TOKENS) {
            fail(line, "Token array is full, increase MaxTokens");
            return t;
        }
        const char c = src[pos];
        if (c == '=' || c == '(' || c == ')') {
            ++pos;
            t.type = c == '=' ? PML_ASSIGN : c == '(' ? PML_OPEN : PML_CLOSE;
            return t;
        }
        // Strings are single-quoted, have no escapes and must close on the same line. An unclosed
        // "'abc" fails with "Invalid string" and ends the scan.
        if (c == '\'') {
            int end = pos + 1;
            while (end < len && src[end] != '\'' && src[end] != '\n') ++end;
            if (end >= len || src[end] != '\'') {
                fail(line, "Invalid string");
                pos = len;
                return t;
            }
            const int at = addConstant('S');
            if (at < 0) return t;
            p.symbols[(size_t)at].text.assign(src + pos + 1, (size_t)(end - pos - 1));
            pos = end + 1;
            t.type = PML_STRING;
            t.index = at;
            return t;
        }
        const int start = pos;
        while (pos < len && !endsWord((unsigned char)src[pos])) ++pos;
        t.text.assign(src + start, (size_t)(pos - start));
        classify(t);
        return t;
    }

    void classify(Token& t)
    {
        const std::string& w = t.text;
        // Only words no longer than PML_MAX_KEYWORD are tried as keywords.
        if (w.size() <= (size_t)PML_MAX_KEYWORD) {
            std::string up = w;
            natUpper(reinterpret_cast<unsigned char*>(up.data()), up.size(), cuView().languageCode());
            for (const Keyword& k : kKeywords)
                if (std::strncmp(k.text, up.c_str(), up.size()) == 0) {
                    t.type = k.type;
                    return;
                }
        }
        // The word is never empty here: next() calls classify only on a character that does not
        // end a word.
        if (w[0] == ':') {
            t.type = PML_LABEL;
            t.labelDef = true;
            t.text = w.substr(1);
            return;
        }
        // Known labels are tried before variables, so a name already used as a label cannot later
        // be used as a variable.
        if ((t.index = findLabel(w)) >= 0) {
            t.type = PML_LABEL;
            return;
        }
        if ((t.index = pmlFindSymbol(p, w)) >= 0) {
            t.type = PML_SYMBOL;
            return;
        }
        // Only unsigned digit strings of at most PML_MAX_NUMBER_DIGITS are numbers; "-5" or a
        // longer run falls through to a new name.
        bool digits = w.size() <= (size_t)PML_MAX_NUMBER_DIGITS;
        for (char c : w) digits = digits && c >= '0' && c <= '9';
        if (digits) {
            t.index = addConstant('I');
            if (t.index >= 0) p.symbols[(size_t)t.index].number = std::atoi(w.c_str());
            t.type = PML_NUMBER;
            return;
        }
        // A name seen for the first time; assignment() or labelOperand() decides whether it
        // becomes a variable or a label.
        t.type = PML_NEWNAME;
        t.index = -1;
    }

    // ---- statements ----

    // A label operand: a known label, or a new name that becomes a label
    // defined later (the link step checks that it is).
    int labelOperand(const Token& t, const char* message)
    {
        int at = -1;
        if (t.type == PML_LABEL && !t.labelDef)
            at = t.index;
        else if (t.type == PML_NEWNAME && t.text.size() <= (size_t)PML_LABEL_CHARS)
            at = addLabel(t.text);
        else
            fail(t.line, message);
        // refLine keeps the first line that referred to the label; pmlLink reports that line when
        // the label is never defined.
        if (at >= 0 && p.labels[(size_t)at].refLine == 0) p.labels[(size_t)at].refLine = t.line;
        return at;
    }

    bool expect(int32_t type, const char* message)
    {
        Token t = next();
        if (failed) return false;
        if (t.type != type) fail(t.line, message);
        return !failed;
    }

    // An operand of one of the given kinds; -1 (and the message) otherwise.
    int operand(std::initializer_list<int32_t> kinds, const char* message)
    {
        // Returns the token's symbol index, so the run-time handles a literal and a variable the
        // same way.
        Token t = next();
        if (failed) return -1;
        for (int32_t k : kinds)
            if (t.type == k) return t.index;
        fail(t.line, message);
        return -1;
    }

    // The four calls, as statements or as the value of an assignment.
    void call(const Token& t)
    {
        // Each call becomes one instruction whose op fields hold symbol indices, with -1 where
        // unused. At run time its result goes to run.lastResult, where a following ASSIGN can pick
        // it up.
        const int32_t at = t.line;
        switch (t.type) {
        case PML_GETFOCUSSESS:
            if (expect(PML_OPEN, "open Parenthesis expected") && expect(PML_CLOSE, "close Parenthesis expected"))
                emit(PML_GETFOCUSSESS, -1, -1, -1, at);
            return;
        case PML_OPENSESS: {
            if (!expect(PML_OPEN, "open Parenthesis expected")) return;
            const int host = operand({PML_STRING, PML_SYMBOL}, "Invalid host-name parameter number");
            if (!failed && expect(PML_CLOSE, "close Parenthesis expected")) emit(PML_OPENSESS, host, -1, -1, at);
            return;
        }
        case PML_SENDKEY: {
            if (!expect(PML_OPEN, "open Parenthesis expected")) return;
            const int sess = operand({PML_NUMBER, PML_SYMBOL}, "Invalid SENDKEY session number");
            const int keys = failed ? -1 : operand({PML_STRING, PML_SYMBOL}, "Invalid SENDKEY key string");
            if (!failed && expect(PML_CLOSE, "close Parenthesis expected")) emit(PML_SENDKEY, sess, keys, -1, at);
            return;
        }
        case PML_WAITMSG: {
            if (!expect(PML_OPEN, "open Parenthesis expected")) return;
            const int sess = operand({PML_NUMBER, PML_SYMBOL}, "Invalid WAITMSG session number");
            const int text = failed ? -1 : operand({PML_STRING, PML_SYMBOL}, "Invalid WAITMSG message string");
            // A longer text cannot be waited for whole: cutting it would
            // match texts the script never named.
            if (!failed && p.symbols[(size_t)text].constant && p.symbols[(size_t)text].text.size() > (size_t)CU_WAIT_TEXT)
                fail(at, kWaitTooLong);
            const int secs = failed ? -1 : operand({PML_NUMBER, PML_SYMBOL}, "Invalid WAITMSG timeout value");
            if (!failed && expect(PML_CLOSE, "close Parenthesis expected")) emit(PML_WAITMSG, sess, text, secs, at);
            return;
        }
        default:
            fail(at, "Invalid syntax");
        }
    }

    // Everything not handled below, including a label used without ":", ends in "Invalid syntax".
    void statement(const Token& t)
    {
        switch (t.type) {
        case PML_LABEL:
            if (!t.labelDef) break;
            define(t);
            return;
        case PML_NEWNAME:
        case PML_SYMBOL:
            assignment(t);
            return;
        case PML_BR: {
            Token l = next();
            if (failed) return;
            const int label = labelOperand(l, "Invalid IF label");
            // op2 stays 0 until pmlLink replaces it with the jump distance; op3 holds the label
            // index.
            if (!failed) emit(PML_BR, -1, 0, label, t.line);
            return;
        }
        case PML_IF:
        case PML_TEST: {
            // IF and TEST share one form, a value and then a label; they differ only at run time.
            const int x = operand({PML_SYMBOL, PML_NUMBER, PML_STRING}, "Unrecognised IF/TEST qualifier");
            if (failed) return;
            Token l = next();
            if (failed) return;
            const int label = labelOperand(l, "Invalid IF/TEST label");
            if (!failed) emit(t.type, x, 0, label, t.line);
            return;
        }
        case PML_CALL: {
            // The routine number must be a literal; pmlExec accepts only 0 and 1.
            const int n = operand({PML_NUMBER}, "Invalid CALL routine number");
            if (!failed) emit(PML_CALL, n, -1, -1, t.line);
            return;
        }
        case PML_GETFOCUSSESS:
        case PML_OPENSESS:
        case PML_SENDKEY:
        case PML_WAITMSG:
            call(t);
            return;
        case PML_STRING:
            repeated(t);
            return;
        default:
            break;
        }
        fail(t.line, "Invalid syntax");
    }

    void define(const Token& t)
    {
        // A label first seen as a forward reference has pos -1, and defining it fills that in; a
        // second definition fails.
        if (t.text.empty() || t.text.size() > (size_t)PML_LABEL_CHARS) {
            fail(t.line, "Invalid label declaration");
            return;
        }
        int at = findLabel(t.text);
        if (at >= 0 && p.labels[(size_t)at].pos >= 0) {
            fail(t.line, "Redefinition of label");
            return;
        }
        if (at < 0 && (at = addLabel(t.text)) < 0) return;
        // The label points at the next instruction to be emitted. ":top" before any code gets pos
        // 0; a label after the last statement points past the end, and jumping there ends the
        // program.
        p.labels[(size_t)at].pos = (int32_t)p.code.size();
    }

    void assignment(const Token& target)
    {
        Token eq = next();
        if (failed) return;
        if (eq.type != PML_ASSIGN) {
            fail(target.line, "Invalid syntax");
            return;
        }
        int to = target.index;
        // The variable is created only after "=" is seen. Its type stays PML_SYMBOL until a run
        // assigns it a value.
        if (target.type == PML_NEWNAME && (to = addSymbol(target.text, PML_SYMBOL, false)) < 0) return;
        Token v = next();
        if (failed) return;
        switch (v.type) {
        case PML_NUMBER:
        case PML_STRING:
        case PML_SYMBOL:
            emit(PML_ASSIGN, to, v.index, -1, target.line);
            return;
        case PML_GETFOCUSSESS:
        case PML_OPENSESS:
        case PML_SENDKEY:
        case PML_WAITMSG:
            call(v);
            // The call is emitted first. The ASSIGN's op2 of -1 tells pmlExec to store lastResult
            // as a number.
            if (!failed) emit(PML_ASSIGN, to, -1, -1, target.line);
            return;
        default:
            fail(v.line, "Invalid assignment type");
        }
    }

    // 'text' alone, or 'text' count max.
    void repeated(const Token& t)
    {
        // Reads one token ahead to see whether a count follows, and saves everything next() may
        // change so the read can be undone. Without this, a following string literal would leave
        // its constant behind and then be read again as a new one.
        const int save = pos;
        const int32_t saveLine = line, saveLast = lastLine, saveTokens = p.tokens, saveConstants = p.constants;
        const size_t saveSymbols = p.symbols.size();
        Token n = next();
        if (failed) return;
        if (n.type != PML_NUMBER) {
            // Not a count: the token starts the next statement.
            pos = save;
            line = saveLine;
            lastLine = saveLast;
            p.tokens = saveTokens;
            p.constants = saveConstants;
            p.symbols.resize(saveSymbols);
            while (!p.named.empty() && p.named.back() >= (int32_t)saveSymbols) p.named.pop_back();
            emit(PML_STRING, t.index, -1, -1, t.line);
            return;
        }
        const int max = operand({PML_NUMBER}, "Max repeat count expected");
        // op2 and op3 are the count and max constants; pmlExec types the keys min(count, max,
        // PML_MAX_REPEAT) times.
        if (!failed) emit(PML_STRING, t.index, n.index, max, t.line);
    }
};

bool truthy(const PmlSymbol& s)
{
    // A variable that was never assigned still has type PML_SYMBOL and counts as false.
    return s.type == PML_NUMBER ? s.number != 0 : s.type == PML_STRING ? !s.text.empty() : false;
}

}  // namespace

int pmlFindSymbol(const PmlProgram& prog, const std::string& name)
{
    // Only named variables are searched, in creation order, so constants are never matched.
    for (const int32_t i : prog.named)
        if (prog.symbols[(size_t)i].name == name) return i;
    return -1;
}

int pmlCompile(PmlProgram& prog, const char* source, int length, std::vector<std::string>* errors)
{
    Compiler c(prog, source, length);
    if (c.run()) return 0;
    char line[256];
    // The text reads like "Line[12]:Invalid syntax" and is also logged; the program may be left
    // partly built.
    std::snprintf(line, sizeof line, "Line[%d]:%s", (int)c.err.line, c.err.text);
    logPrintf("#pmlrts: %s\n", line);
    if (errors) errors->push_back(line);
    return -1;
}

int pmlLink(PmlProgram& prog, std::vector<std::string>* errors)
{
    // Stops at the first label that was never defined and reports the line where it was first
    // referenced.
    for (size_t i = 0; i < prog.labels.size(); ++i)
        if (prog.labels[i].pos < 0) {
            char text[128];
            std::snprintf(text, sizeof text, "Line[%d]:Error label[%s], LabTab index[%d] has not been defined.",
                          (int)prog.labels[i].refLine, prog.labels[i].name.c_str(), (int)i);
            logPrintf("#pmlrts: %s\n", text);
            if (errors) {
                errors->push_back(text);
                errors->push_back("Compile aborted.");
            }
            return -1;
        }
    for (size_t i = 0; i < prog.code.size(); ++i) {
        PmlInstr& in = prog.code[i];
        // Jumps become relative: a BR at instruction 5 to a label at 2 gets op2 = -3, which
        // pmlExec adds to pc.
        if (in.type == PML_BR || in.type == PML_IF || in.type == PML_TEST)
            in.op2 = prog.labels[(size_t)in.op3].pos - (int32_t)i;
    }
    return 0;
}

int pmlSplitMacro(const char* text, std::string* file, std::string* parmSource, int* bad)
{
    // bad is set to 0 when the file name is too long, or to n for the nth bad parameter.
    auto fault = [bad](int n) {
        if (bad) *bad = n;
        return -1;
    };
    const char* s = text;
    while (*s == ' ') ++s;
    const char* name = s;
    while (*s && *s != ' ') ++s;
    file->assign(name, (size_t)(s - name));
    if (file->size() > (size_t)PML_FILE_CHARS) return fault(0);
    parmSource->clear();
    // Each parameter becomes a PML assignment line: "run.pml 'a b' 12" gives file "run.pml" and
    // "Parm1 = 'a b'\r\nParm2 = 12\r\n". A quoted parameter may hold spaces; an unquoted one must
    // be digits.
    for (int n = 1;; ++n) {
        while (*s == ' ') ++s;
        if (!*s) return 0;
        const char* start = s;
        if (*s == '\'') {
            ++s;
            while (*s && *s != '\'') ++s;
            if (*s != '\'') return fault(n);
            ++s;
        } else {
            while (*s >= '0' && *s <= '9') ++s;
            if (s == start) return fault(n);
        }
        // A parameter must end at a space or at the end of the text, so "12x" or "'a'b" fails.
        if (*s && *s != ' ') return fault(n);
        char head[32];
        std::snprintf(head, sizeof head, "Parm%d = ", n);
        parmSource->append(head).append(start, (size_t)(s - start)).append("\r\n");
    }
}

// ---- running ----

namespace {

// Stops the run with a script error.
PmlWait scriptError(PmlRun& run, const PmlInstr& in, const char* text)
{
    // Returns End, so an instruction can stop the run in one return statement; run.error keeps the
    // message.
    char line[256];
    std::snprintf(line, sizeof line, "Line[%d]:%s", (int)in.line, text);
    run.error = line;
    logPrintf("#pmlrts: %s\n", line);
    return PmlWait::End;
}

// The slot a session operand names: n > 0 is slot n - 1, 0 the focus
// session. -1 with the error set when there is none to name.
int sessionOperand(PmlRun& run, const PmlInstr& in, const PmlSymbol& s, const PmlHost& host, const char* name)
{
    // Only a non-negative number is accepted; a string or an unassigned variable is an error.
    if (s.type != PML_NUMBER || s.number < 0) {
        char text[64];
        std::snprintf(text, sizeof text, "%s:Invalid session number", name);
        scriptError(run, in, text);
        return -1;
    }
    // Numbers are 1-based slots, like the values GETFOCUSSESS and OPENSESS return, so "s =
    // OPENSESS('h')" followed by "SENDKEY(s 'x')" reaches that session.
    if (s.number > 0) {
        // A session that is not there is an error, not a silent no-op.
        if (s.number > CH_MAX_SESSIONS || !sessIsOpen(s.number - 1)) {
            char text[64];
            std::snprintf(text, sizeof text, "%s:Invalid session number", name);
            scriptError(run, in, text);
            return -1;
        }
        return s.number - 1;
    }
    // With no focus session the error is set and the negative slot is returned.
    const int focus = host.focusSlot();
    if (focus < 0) scriptError(run, in, "WaitMsg:No active focus session");
    return focus;
}

}  // namespace

// Runs instructions from run.pc until one needs the caller. It returns Yield after jumps, CALL 0
// and OPENSESS, so a loop gives the message loop a turn on each pass. It returns Keys with
// keySlot, keys and keyRepeat filled in, Text while a screen wait is armed, and End at the end of
// the code or on an error. Apart from errors, pc has already moved past the instruction that
// returned.
PmlWait pmlExec(PmlRun& run, const PmlHost& host, uint32_t now)
{
    PmlProgram& p = run.prog;
    auto sym = [&](int32_t i) -> PmlSymbol& { return p.symbols[(size_t)i]; };
    while (run.pc >= 0 && run.pc < (int32_t)p.code.size()) {
        const PmlInstr& in = p.code[(size_t)run.pc];
        switch (in.type) {
        case PML_ASSIGN: {
            PmlSymbol& to = sym(in.op1);
            if (in.op2 < 0) {
                to.type = PML_NUMBER;
                to.number = run.lastResult;
                to.text.clear();
            } else if (in.op2 != in.op1) {
                const PmlSymbol& from = sym(in.op2);
                try {
                    to.text = from.text;
                } catch (const std::bad_alloc&) {
                    std::fprintf(stderr, "PmlCrash: Error [%d]\n", ENOMEM);
                    return scriptError(run, in, "Error allocating mem for string");
                }
                to.type = from.type;
                to.number = from.number;
            }
            ++run.pc;
            break;
        }
        case PML_BR:
            run.pc += in.op2;
            return PmlWait::Yield;
        case PML_IF:
        case PML_TEST: {
            const bool t = truthy(sym(in.op1));
            // IF jumps when the value is truthy and TEST when it is not; otherwise the next
            // instruction follows.
            run.pc += (in.type == PML_IF ? t : !t) ? in.op2 : 1;
            return PmlWait::Yield;
        }
        case PML_CALL: {
            const int32_t n = sym(in.op1).number;
            ++run.pc;
            // CALL 0 only yields; CALL 1 rings the bell and carries straight on.
            if (n == 0) return PmlWait::Yield;
            if (n == 1) {
                host.bell();
                break;
            }
            // pc is put back so that it stays on the failing CALL.
            --run.pc;
            return scriptError(run, in, "Invalid CALL routine number");
        }
        case PML_GETFOCUSSESS: {
            const int focus = host.focusSlot();
            // 1-based, like session operands; -1 when no session has focus.
            run.lastResult = focus >= 0 ? focus + 1 : -1;
            logPrintf("#pmlrts: GETFOCUSSESS result %d\n", (int)run.lastResult);
            ++run.pc;
            break;
        }
        case PML_OPENSESS: {
            const PmlSymbol& h = sym(in.op1);
            if (h.type != PML_STRING) return scriptError(run, in, "Invalid host-name parameter number");
            ++run.pc;
            // With CH_MAX_SESSIONS sessions open, no open is tried and the result is -1. Otherwise
            // the host name is cut to PML_HOST_CHARS, and the result is the 1-based slot or the
            // shell's negative value.
            if (host.openCount() >= CH_MAX_SESSIONS) {
                run.lastResult = -1;
            } else {
                const std::string name = h.text.substr(0, PML_HOST_CHARS);
                const int slot = host.openSession(name.c_str());
                run.lastResult = slot >= 0 ? slot + 1 : slot;
            }
            logPrintf("#pmlrts: OPENSESS result %d\n", (int)run.lastResult);
            return PmlWait::Yield;
        }
        case PML_SENDKEY:
        // A bare string statement types into the focus session; SENDKEY names its own session.
        case PML_STRING: {
            int slot;
            const PmlSymbol* keys;
            int repeat = 1;
            if (in.type == PML_SENDKEY) {
                slot = sessionOperand(run, in, sym(in.op1), host, "SendKey");
                if (slot < 0) return PmlWait::End;
                keys = &sym(in.op2);
                if (keys->type != PML_STRING) return scriptError(run, in, "Invalid SENDKEY key string");
            } else {
                slot = host.focusSlot();
                keys = &sym(in.op1);
                // A count of 5 with a max of 3 types the keys 3 times, and PML_MAX_REPEAT caps
                // both.
                if (in.op2 >= 0) repeat = std::min({sym(in.op2).number, sym(in.op3).number, PML_MAX_REPEAT});
            }
            ++run.pc;
            // With no focus session, or a count of zero or less, the keys are skipped and the run
            // goes on.
            if (slot < 0 || repeat <= 0) break;
            run.keySlot = slot;
            run.keys = keys->text;
            run.keyRepeat = repeat;
            return PmlWait::Keys;
        }
        case PML_WAITMSG: {
            const int slot = sessionOperand(run, in, sym(in.op1), host, "WaitMsg");
            if (slot < 0) return PmlWait::End;
            const PmlSymbol& text = sym(in.op2);
            const PmlSymbol& secs = sym(in.op3);
            if (text.type != PML_STRING) return scriptError(run, in, "Invalid WAITMSG message string");
            if (secs.type != PML_NUMBER || secs.number < 0) return scriptError(run, in, "Invalid WAITMSG timeout value");
            // This run-time check covers texts held in variables, which the compiler's check could
            // not see.
            if (text.text.size() > (size_t)CU_WAIT_TEXT) return scriptError(run, in, kWaitTooLong);
            ++run.pc;
            CuScreen* scr = cuScreenAt(slot);
            ChSession* s = sessAt(slot);
            // A session that has gone away sets -2, and the run goes on without waiting.
            if (!scr || !s || !sessIsOpen(slot)) {
                run.lastResult = -2;
                break;
            }
            // Arms the screen's wait. pmlWaitCheck reads state 8 as still pending and any other
            // value as the wait's result.
            scr->waitLen = (int32_t)text.text.size();
            std::memcpy(scr->waitText, text.text.data(), (size_t)scr->waitLen);
            scr->waitTailLen = 0;
            scr->waitState = 8;
            run.waitSlot = slot;
            // The serial lets the check tell a session reopened in the same slot from the one
            // waited on.
            run.waitSerial = s->serial;
            // The timeout is capped at PML_MAX_WAIT_SECONDS: 5 seconds with now at 1000 gives a
            // deadline of 6000 ms.
            run.waitDeadline = now + (uint32_t)std::min(secs.number, PML_MAX_WAIT_SECONDS) * 1000u;
            return PmlWait::Text;
        }
        default:
            return scriptError(run, in, "Invalid syntax");
        }
    }
    return PmlWait::End;
}

PmlWait pmlWaitCheck(PmlRun& run, uint32_t now)
{
    // Polls an armed wait. It returns None with lastResult set once the wait is over: -2 when the
    // session closed or was replaced, the screen's new state when it changed, or -3 on timeout.
    // Otherwise it returns Text so the caller polls again.
    const int slot = run.waitSlot;
    CuScreen* scr = cuScreenAt(slot);
    ChSession* s = sessAt(slot);
    if (!scr || !s || !sessIsOpen(slot) || s->serial != run.waitSerial) {
        run.lastResult = -2;
    } else if (scr->waitState != 8) {
        run.lastResult = scr->waitState;
    } else if ((int32_t)(now - run.waitDeadline) >= 0) {
        // Disarms the screen so it stops looking for the text once the script has moved on.
        scr->waitState = 0;
        run.lastResult = -3;
    } else {
        return PmlWait::Text;
    }
    run.waitSlot = -1;
    return PmlWait::None;
}

void pmlWaitCancel(PmlRun& run)
{
    CuScreen* scr = cuScreenAt(run.waitSlot);
    ChSession* s = sessAt(run.waitSlot);
    // The screen is disarmed only while it still belongs to the session waited on; waitSlot is
    // cleared either way.
    if (scr && s && sessIsOpen(run.waitSlot) && s->serial == run.waitSerial) scr->waitState = 0;
    run.waitSlot = -1;
}
