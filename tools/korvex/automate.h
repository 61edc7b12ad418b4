#pragma once
// Scripted runs of the program: open a session, type keys, wait for text on
// the session's screen (character screens and forms alike), write the
// screen and the current form's fields out.

#include <cstdint>
#include <string>
#include <vector>

struct AutoStep {
    enum Kind { Keys, Wait } kind;
    std::string text;
};

struct AutoRun {
    std::vector<AutoStep> steps;
    int timeoutSeconds = 10;    // for each wait
    std::string screenFile;     // "" none, "-" standard output
    std::string imageFile;      // PNG of the session window ("" none)
    std::string fieldsFile;     // the form's fields as JSON ("" none, "-" standard output)
    // Saves a window's image; set when the back end can (Qt).
    int (*saveImage)(int wnd, const char* path) = nullptr;
};

// Exit status of a scripted run.
enum : int { AUTO_OK = 0, AUTO_NOSESSION = 2, AUTO_TIMEOUT = 3, AUTO_SCRIPT = 4 };

// The key codes of a text with the key escapes of common/keyesc.h, as the
// keyboard hands them to the session (after the language map).
std::vector<int32_t> autoKeyCodes(const std::string& text);

// Runs the steps against the session opened at start-up (cmdLine names the
// host). Returns one of the statuses above.
int autoRun(const char* cmdLine, const char* host, const AutoRun& run);

// The macro text that runs a script with arguments ("@FILE 'text' 42"): a
// number stays a number, anything else becomes a quoted text. "" when the
// file name holds a blank or an argument a quote (no script text can say so).
std::string autoScriptText(const std::string& file, const std::vector<std::string>& args);

// Runs a script (a macro text from autoScriptText) to its end; sessions are
// the script's to open. AUTO_OK when it ended without an error, AUTO_SCRIPT
// when it could not start or ended with one (the message on standard error).
int autoScript(const char* cmdLine, const std::string& text);

// Runs the program serving automation requests (auto/serve.h): on standard
// input and output, or on a Unix socket at socketPath. Returns the
// program's exit status.
int autoServe(const char* cmdLine, const char* socketPath);
