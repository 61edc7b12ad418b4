// The script compiler: sources and the instructions they give, or the exact
// message lines they are refused with; the macro line's parameters; and the
// statements whose effect the interpreter defines (IF, TEST, CALL).
#include "auto/pml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char* kNames[] = {"=", "IF", "BR", "TEST", "CALL", "GETFOCUSSESS", "OPENSESS", "SENDKEY", "WAITMSG",
                        "(", ")", "NEW", "SYM", "NUM", "STRING", "LABEL"};

// A symbol operand as the source wrote it: a name, a number or a quoted text.
std::string operand(const PmlProgram& p, int i)
{
    if (i < 0) return "result";
    const PmlSymbol& s = p.symbols[(size_t)i];
    if (!s.constant) return s.name;
    return s.type == PML_STRING ? "'" + s.text + "'" : std::to_string(s.number);
}

// One line per instruction: its name, then its operands; a branch shows
// its label and relative offset.
std::vector<std::string> listing(const PmlProgram& p)
{
    std::vector<std::string> out;
    for (const PmlInstr& in : p.code) {
        std::string l = kNames[in.type];
        switch (in.type) {
        case PML_BR:
            l += " " + p.labels[(size_t)in.op3].name + " " + std::to_string(in.op2);
            break;
        case PML_IF:
        case PML_TEST:
            l += " " + operand(p, in.op1) + " " + p.labels[(size_t)in.op3].name + " " + std::to_string(in.op2);
            break;
        case PML_ASSIGN:
            l += " " + operand(p, in.op1) + " " + operand(p, in.op2);
            break;
        case PML_GETFOCUSSESS:
            break;
        case PML_CALL:
        case PML_OPENSESS:
            l += " " + operand(p, in.op1);
            break;
        case PML_SENDKEY:
            l += " " + operand(p, in.op1) + " " + operand(p, in.op2);
            break;
        case PML_WAITMSG:
            l += " " + operand(p, in.op1) + " " + operand(p, in.op2) + " " + operand(p, in.op3);
            break;
        case PML_STRING:
            l += " " + operand(p, in.op1);
            if (in.op2 >= 0) l += " " + operand(p, in.op2) + " " + operand(p, in.op3);
            break;
        }
        out.push_back(l);
    }
    return out;
}

// Compiles and links; the listing, or the error lines.
std::vector<std::string> compile(const std::string& source, PmlProgram& p)
{
    std::vector<std::string> errors;
    if (pmlCompile(p, source.data(), (int)source.size(), &errors) < 0 || pmlLink(p, &errors) < 0) return errors;
    return listing(p);
}
std::vector<std::string> compile(const std::string& source)
{
    PmlProgram p;
    return compile(source, p);
}

struct Case {
    const char* source;
    std::vector<std::string> expected;
};

class Compiles : public ::testing::TestWithParam<Case> {};

TEST_P(Compiles, ToTheseInstructions) { EXPECT_EQ(compile(GetParam().source), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Pml, Compiles,
    ::testing::Values(
        Case{"x = 5", {"= x 5"}},
        Case{"v = 'abc'\r\ny = v", {"= v 'abc'", "= y v"}},
        // "s" alone is SENDKEY.
        Case{"s = 'abc'", {"Line[1]:open Parenthesis expected"}},
        Case{"e = ''", {"= e ''"}},
        // What a recording writes.
        Case{"Sess = GetFocusSess()\r\nSendKey(Sess 'ab')\r\nSendKey(Sess '\\xd')",
             {"GETFOCUSSESS", "= Sess result", "SENDKEY Sess 'ab'", "SENDKEY Sess '\\xd'"}},
        // A word that is a leading part of a keyword is that keyword, the
        // first in the keyword order: S is SENDKEY, I is IF, T is TEST.
        Case{"s(1 'k')\nw(1 'ok' 5)\ng()\no('h')", {"SENDKEY 1 'k'", "WAITMSG 1 'ok' 5", "GETFOCUSSESS", "OPENSESS 'h'"}},
        Case{"c 1\nb end\n:end", {"CALL 1", "BR end 1"}},
        Case{"if 1 end\nt 0 end\n:end", {"IF 1 end 2", "TEST 0 end 1"}},
        // Longer than the keyword, or 13 characters: a name.
        Case{"sendkeys = 1\ngetfocussessx = 2", {"= sendkeys 1", "= getfocussessx 2"}},
        Case{":top\nSENDKEY(0 'a')\nBR top", {"SENDKEY 0 'a'", "BR top -1"}},
        Case{"BR done\nSENDKEY(0 'x')\n:done", {"BR done 2", "SENDKEY 0 'x'"}},
        Case{"; a comment\n/* two\nlines */ x = 1 ; the rest", {"= x 1"}},
        Case{"h = OPENSESS('host1')\nrc = WAITMSG(h 'ok' 5)\nk = SENDKEY(h 'a')",
             {"OPENSESS 'host1'", "= h result", "WAITMSG h 'ok' 5", "= rc result", "SENDKEY h 'a'", "= k result"}},
        Case{"'abc'\n'xy' 3 5\nx = 1", {"STRING 'abc'", "STRING 'xy' 3 5", "= x 1"}},
        Case{"WAITMSG(1 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' 5)",
             {"WAITMSG 1 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' 5"}},
        // Ten digits are no number but a name.
        Case{"x = 123456789\n1234567890 = 2", {"= x 123456789", "= 1234567890 2"}}));

class Refused : public ::testing::TestWithParam<Case> {};

TEST_P(Refused, WithThisMessage) { EXPECT_EQ(compile(GetParam().source), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Pml, Refused,
    ::testing::Values(
        Case{":", {"Line[1]:Invalid label declaration"}},
        Case{":abcdefghijklmnopq", {"Line[1]:Invalid label declaration"}},
        Case{":a\nx = 1\n:a", {"Line[3]:Redefinition of label"}},
        Case{"x = (", {"Line[1]:Invalid assignment type"}},
        Case{"x = y", {"Line[1]:Invalid assignment type"}},
        Case{"BR 5", {"Line[1]:Invalid IF label"}},
        Case{"x = 1\nBR x", {"Line[2]:Invalid IF label"}},
        Case{"IF ( l", {"Line[1]:Unrecognised IF/TEST qualifier"}},
        Case{"x = 1\n\nTEST x 5", {"Line[3]:Invalid IF/TEST label"}},
        Case{"CALL x", {"Line[1]:Invalid CALL routine number"}},
        Case{"GETFOCUSSESS )", {"Line[1]:open Parenthesis expected"}},
        Case{"G(\n", {"Line[1]:close Parenthesis expected"}},
        Case{"OPENSESS(5)", {"Line[1]:Invalid host-name parameter number"}},
        Case{"SENDKEY('a' 'b')", {"Line[1]:Invalid SENDKEY session number"}},
        Case{"SENDKEY(1 2)", {"Line[1]:Invalid SENDKEY key string"}},
        Case{"WAITMSG('x' 'y' 1)", {"Line[1]:Invalid WAITMSG session number"}},
        Case{"WAITMSG(1 2 3)", {"Line[1]:Invalid WAITMSG message string"}},
        Case{"WAITMSG(1 'x' 'y')", {"Line[1]:Invalid WAITMSG timeout value"}},
        Case{"'abc' 3", {"Line[1]:Max repeat count expected"}},
        // The wait text holds 40 bytes: a longer one is refused, not cut
        // (40 A's and a B would have matched 40 A's and a C).
        Case{"x = 1\nWAITMSG(1 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB' 5)",
             {"Line[2]:WAITMSG message string longer than 40 bytes"}},
        Case{"x", {"Line[1]:Invalid syntax"}},
        Case{"x = 1\n5", {"Line[2]:Invalid syntax"}},
        Case{")", {"Line[1]:Invalid syntax"}},
        Case{"x = 'abc\ny = 1", {"Line[1]:Invalid string"}},
        // The line of the first reference.
        Case{"x = 1\nBR later\nBR later\nIF x later", {"Line[2]:Error label[later], LabTab index[0] has not been defined.",
                                                        "Compile aborted."}},
        Case{"BR nowhere", {"Line[1]:Error label[nowhere], LabTab index[0] has not been defined.", "Compile aborted."}},
        Case{":a\nIF 1 lb\nBR a", {"Line[2]:Error label[lb], LabTab index[1] has not been defined.", "Compile aborted."}}));

// Sixty named symbols; the constants they are given take no slot, so the
// 61st name finds the table full.
TEST(PmlLimits, SymbolTableHoldsSixtyNames)
{
    std::string src;
    for (int i = 0; i < PML_MAX_SYMBOLS; ++i) src += "v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    PmlProgram p;
    ASSERT_EQ(compile(src, p).size(), (size_t)PML_MAX_SYMBOLS);
    EXPECT_EQ(p.symbols.size(), 2u * PML_MAX_SYMBOLS);
    EXPECT_EQ(compile(src + "last = 1\n"), std::vector<std::string>{"Line[61]:Symbol Table array is full"});
}

// A recorded script of thousands of lines: every quoted text is a constant
// of its own, and none of them fills the table.
TEST(PmlLimits, LiteralsTakeNoSymbolSlots)
{
    std::string src = "Sess = GetFocusSess()\r\n";
    for (int i = 0; i < 10000; ++i) src += "SendKey(Sess '\\x" + std::to_string(100 + i % 50) + "')\r\n";
    PmlProgram p;
    const std::vector<std::string> listing = compile(src, p);
    ASSERT_EQ(listing.size(), 10002u) << listing[0];
    EXPECT_EQ(p.code.size(), 10002u);
    EXPECT_EQ(p.named.size(), 1u) << "Sess";
}

TEST(PmlLimits, LabelTableHoldsTwenty)
{
    std::string src;
    for (int i = 0; i < 20; ++i) src += ":l" + std::to_string(i) + "\n";
    EXPECT_TRUE(compile(src).empty());
    EXPECT_EQ(compile(src + ":l20\n"), std::vector<std::string>{"Line[21]:Label table is full, increase MAXLABELS"});
}

TEST(PmlLimits, InstructionListGrowsByAHundred)
{
    std::string src;
    for (int i = 0; i < 150; ++i) src += "GETFOCUSSESS()\n";
    PmlProgram p;
    ASSERT_EQ(compile(src, p).size(), 150u);
    EXPECT_EQ(p.code.capacity(), 200u);
}

// ---- the macro line's parameters ----

TEST(PmlParameters, QuotedStringsAndNumbersBecomeParmSymbols)
{
    std::string file, parms;
    ASSERT_EQ(pmlSplitMacro("demo.pml 'abc' 42", &file, &parms), 0);
    EXPECT_EQ(file, "demo.pml");
    EXPECT_EQ(parms, "Parm1 = 'abc'\r\nParm2 = 42\r\n");

    PmlRun run;
    std::vector<std::string> errors;
    ASSERT_EQ(pmlCompile(run.prog, parms.data(), (int)parms.size(), &errors), 0);
    ASSERT_EQ(pmlLink(run.prog, &errors), 0);
    const PmlHost host{[] { return -1; }, [](const char*) { return -1; }, [] { return 0; }, [] {}};
    ASSERT_EQ(pmlExec(run, host, 0), PmlWait::End);
    const int p1 = pmlFindSymbol(run.prog, "Parm1"), p2 = pmlFindSymbol(run.prog, "Parm2");
    ASSERT_GE(p1, 0);
    ASSERT_GE(p2, 0);
    EXPECT_EQ(run.prog.symbols[(size_t)p1].type, PML_STRING);
    EXPECT_EQ(run.prog.symbols[(size_t)p1].text, "abc");
    EXPECT_EQ(run.prog.symbols[(size_t)p2].type, PML_NUMBER);
    EXPECT_EQ(run.prog.symbols[(size_t)p2].number, 42);
}

TEST(PmlParameters, MalformedListsAreRefused)
{
    for (const char* text : {"demo.pml abc", "demo.pml 'abc", "demo.pml 4x", "demo.pml 'a'b"}) {
        std::string file, parms;
        EXPECT_EQ(pmlSplitMacro(text, &file, &parms), -1) << text;
    }
    std::string file, parms;
    EXPECT_EQ(pmlSplitMacro("demo.pml", &file, &parms), 0);
    EXPECT_EQ(parms, "");
}

// ---- IF, TEST and CALL as the interpreter runs them ----

struct Run {
    const char* source;
    const char* mark;       // the symbol the script assigns 1 when the branch was not taken
    bool markSet;
};

class Branches : public ::testing::TestWithParam<Run> {};

TEST_P(Branches, AsTheOperandSays)
{
    PmlRun run;
    std::vector<std::string> errors;
    const std::string src = GetParam().source;
    ASSERT_EQ(pmlCompile(run.prog, src.data(), (int)src.size(), &errors), 0) << errors[0];
    ASSERT_EQ(pmlLink(run.prog, &errors), 0);
    const PmlHost host{[] { return -1; }, [](const char*) { return -1; }, [] { return 0; }, [] {}};
    PmlWait w;
    int steps = 0;
    while ((w = pmlExec(run, host, 0)) == PmlWait::Yield && ++steps < 10) {
    }
    ASSERT_EQ(w, PmlWait::End);
    EXPECT_EQ(run.error, "");
    const int m = pmlFindSymbol(run.prog, GetParam().mark);
    ASSERT_GE(m, 0);
    EXPECT_EQ(run.prog.symbols[(size_t)m].type == PML_NUMBER, GetParam().markSet) << src;
}

INSTANTIATE_TEST_SUITE_P(
    Pml, Branches,
    ::testing::Values(Run{"m = ''\nx = 1\nIF x end\nm = 1\n:end", "m", false},
                      Run{"m = ''\nx = 0\nIF x end\nm = 1\n:end", "m", true},
                      Run{"m = ''\nIF 'a' end\nm = 1\n:end", "m", false},
                      Run{"m = ''\nIF '' end\nm = 1\n:end", "m", true},
                      Run{"m = ''\nTEST 0 end\nm = 1\n:end", "m", false},
                      Run{"m = ''\nTEST 7 end\nm = 1\n:end", "m", true},
                      Run{"m = ''\nCALL 0\nCALL 1\nm = 1", "m", true}));

TEST(PmlCall, AnUnknownRoutineEndsTheScriptWithItsLine)
{
    PmlRun run;
    const std::string src = "x = 1\nCALL 7\nx = 2";
    ASSERT_EQ(pmlCompile(run.prog, src.data(), (int)src.size(), nullptr), 0);
    ASSERT_EQ(pmlLink(run.prog, nullptr), 0);
    const PmlHost host{[] { return -1; }, [](const char*) { return -1; }, [] { return 0; }, [] {}};
    EXPECT_EQ(pmlExec(run, host, 0), PmlWait::End);
    EXPECT_EQ(run.error, "Line[2]:Invalid CALL routine number");
}

TEST(PmlSession, NoFocusSessionIsAScriptError)
{
    PmlRun run;
    const std::string src = "\nSENDKEY(0 'a')";
    ASSERT_EQ(pmlCompile(run.prog, src.data(), (int)src.size(), nullptr), 0);
    const PmlHost host{[] { return -1; }, [](const char*) { return -1; }, [] { return 0; }, [] {}};
    EXPECT_EQ(pmlExec(run, host, 0), PmlWait::End);
    EXPECT_EQ(run.error, "Line[2]:WaitMsg:No active focus session");
}

// Scripts that fail at run time: the message and the line it names.
struct Fault {
    const char* source;
    const char* error;
};

class RunFails : public ::testing::TestWithParam<Fault> {};

TEST_P(RunFails, WithItsLine)
{
    PmlRun run;
    const std::string src = GetParam().source;
    ASSERT_EQ(pmlCompile(run.prog, src.data(), (int)src.size(), nullptr), 0);
    ASSERT_EQ(pmlLink(run.prog, nullptr), 0);
    // No session is open; slot 0 has the focus.
    const PmlHost host{[] { return 0; }, [](const char*) { return -1; }, [] { return 0; }, [] {}};
    EXPECT_EQ(pmlExec(run, host, 0), PmlWait::End);
    EXPECT_EQ(run.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Pml, RunFails,
    ::testing::Values(Fault{"x = 1\nSENDKEY(3 'a')", "Line[2]:SendKey:Invalid session number"},
                      Fault{"SENDKEY(9 'a')", "Line[1]:SendKey:Invalid session number"},
                      Fault{"\n\nWAITMSG(2 'ok' 5)", "Line[3]:WaitMsg:Invalid session number"},
                      Fault{"WAITMSG(9 'ok' 5)", "Line[1]:WaitMsg:Invalid session number"},
                      Fault{"n = 9\nk = SENDKEY(n 'a')", "Line[2]:SendKey:Invalid session number"},
                      // A text held in a symbol is checked when the wait starts.
                      Fault{"long = 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB'\nWAITMSG(0 long 5)",
                            "Line[2]:WAITMSG message string longer than 40 bytes"}));

}  // namespace
