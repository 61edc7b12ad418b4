#pragma once
// PML, the script language of "@" macros: a compiler from source text to an
// instruction list, and an interpreter that runs the list in steps.
//
// The interpreter never blocks: pmlExec runs instructions until one has to
// wait (keys to type, a host text to wait for, a branch where window
// messages are let through) and says so; the macro engine (macro.cpp)
// resumes it from the message loop. So a script that loops for ever is
// still stopped by clearing the running flag.
//
// Statements the interpreter gives a meaning of its own:
//   IF x label      branches when x is true: a number other than 0 or a
//                   string that is not empty (an unassigned symbol is false)
//   TEST x label    branches when x is false (the opposite of IF)
//   CALL n          runs built-in routine n: 0 lets window messages through
//                   once, 1 sounds the bell; any other number is a script
//                   error ("Invalid CALL routine number")
//   'text' [n m]    types text into the focus session n times (once without
//                   counts), never more than m times nor PML_MAX_REPEAT
// Every branch (BR, IF, TEST, taken or not) and CALL 0 lets window messages
// through before the script goes on.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Named symbols; the constants of the source (quoted texts, numbers) take
// no slot of these, so a recording of any length compiles.
constexpr int PML_MAX_SYMBOLS = 60;
constexpr int PML_MAX_LABELS = 20;
constexpr int PML_LABEL_CHARS = 16;
constexpr int PML_CODE_GROWTH = 100;    // the instruction list grows by this
// A script file is read whole up to this size; the token count follows
// from it (every token takes a character and a separator at least).
constexpr int PML_SOURCE_MAX = 2 * 1024 * 1024;
constexpr int PML_MAX_TOKENS = PML_SOURCE_MAX / 2;
constexpr int PML_MAX_KEYWORD = 12;     // a keyword prefix is shorter than 13
constexpr int PML_MAX_NUMBER_DIGITS = 9;
constexpr int PML_HOST_CHARS = 29;
constexpr int PML_FILE_CHARS = 259;
constexpr int PML_MAX_REPEAT = 1000;
// Longer waits are cut to this: the deadline stays within the tick clock's
// half range, where comparing ticks is sound.
constexpr int32_t PML_MAX_WAIT_SECONDS = 2000000;

// Token and instruction types.
enum PmlType : int32_t {
    PML_ASSIGN = 0,
    PML_IF = 1,
    PML_BR = 2,
    PML_TEST = 3,
    PML_CALL = 4,
    PML_GETFOCUSSESS = 5,
    PML_OPENSESS = 6,
    PML_SENDKEY = 7,
    PML_WAITMSG = 8,
    PML_OPEN = 9,
    PML_CLOSE = 10,
    PML_NEWNAME = 11,
    PML_SYMBOL = 12,    // a symbol; as a value type: not assigned yet
    PML_NUMBER = 13,
    PML_STRING = 14,    // also the string statement
    PML_LABEL = 15,
};

// An instruction: op1 and op2 are symbol indexes (-1: the last result, or
// none); op3 a symbol or label index, or -1. Branches carry their relative
// offset in op2 once the labels are linked.
struct PmlInstr {
    int32_t type;
    int32_t op1, op2, op3;
    int32_t line;
};

struct PmlSymbol {
    std::string name;
    int32_t type = PML_SYMBOL;  // PML_SYMBOL (no value yet), PML_NUMBER, PML_STRING
    int32_t number = 0;
    std::string text;
    bool constant = false;      // unnamed: a quoted text or a number of the source
};

struct PmlLabel {
    std::string name;
    int32_t pos = -1;           // instruction index; -1 while only referenced
    int32_t refLine = 0;        // the line of the first reference (0: none)
};

struct PmlProgram {
    std::vector<PmlSymbol> symbols;
    std::vector<PmlLabel> labels;
    std::vector<PmlInstr> code;
    std::vector<int32_t> named; // indexes of the named symbols (PML_MAX_SYMBOLS)
    int32_t tokens = 0;         // tokens read so far (PML_MAX_TOKENS)
    int32_t constants = 0;      // counter of the constants' names
};

// Compiles source into the program (symbols and labels already there stay
// known). Returns 0, or -1 with the message lines in *errors
// ("Line[%d]:%s").
int pmlCompile(PmlProgram& prog, const char* source, int length, std::vector<std::string>* errors);
// Checks that every referenced label is defined and turns references into
// relative offsets. 0, or -1 with the label message (naming the line of
// its first reference) and "Compile aborted.".
int pmlLink(PmlProgram& prog, std::vector<std::string>* errors);

// Splits the text after "@": the file name and the parameters turned into
// the source lines "Parm%d = ...". 0, or -1 on a malformed parameter list
// with *bad (when given) set to the parameter's number (0: the file name).
int pmlSplitMacro(const char* text, std::string* file, std::string* parmSource, int* bad = nullptr);

// Index of a named symbol, or -1.
int pmlFindSymbol(const PmlProgram& prog, const std::string& name);

// ---- running ----

// What the interpreter needs done before it can go on.
enum class PmlWait {
    None,       // not waiting (internal)
    Yield,      // let window messages through, then step again
    Keys,       // type keys into a session (PmlRun::keySlot, keys), then step
    Text,       // wait for the session's wait-for-text state to change
    End,        // the script is over (finished, stopped or failed)
};

struct PmlRun {
    PmlProgram prog;
    int32_t pc = 0;
    int32_t lastResult = 0;
    // Keys to type (PmlWait::Keys).
    int32_t keySlot = -1;
    std::string keys;
    int32_t keyRepeat = 0;
    // The text wait (PmlWait::Text).
    int32_t waitSlot = -1;
    uint32_t waitSerial = 0;
    uint32_t waitDeadline = 0;  // tick clock
    // The error that ended the run ("" when none).
    std::string error;
};

// Operations the interpreter asks of the program around it.
struct PmlHost {
    int (*focusSlot)();                 // -1 when no session has the focus
    int (*openSession)(const char* host);   // slot, or a negative result
    int (*openCount)();
    void (*bell)();
};

// Runs instructions from run.pc until one has to wait; returns what it
// waits for. A Text wait is resumed through pmlWaitCheck.
PmlWait pmlExec(PmlRun& run, const PmlHost& host, uint32_t now);
// Looks at a text wait: PmlWait::Text while it goes on, else None with the
// last result set (0 or the session's new state, -2 session closed, -3
// time-out; the wait is cancelled then).
PmlWait pmlWaitCheck(PmlRun& run, uint32_t now);
// Cancels a text wait (script stopped): the session leaves its wait state.
void pmlWaitCancel(PmlRun& run);
