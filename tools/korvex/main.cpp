// korvex: the program. With --headless it runs on the headless platform
// back end (message boxes on standard error), and can be driven by
// --keys/--wait/--timeout/--screen/--fields for scripts.
#include "automate.h"

#include "common/version.h"
#include "plat/headless/headless.h"
#include "plat/qt/qtplat.h"
#include "ui/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void usage(std::FILE* to)
{
    std::fprintf(to,
                 "usage: korvex [--protocol telnet|rlogin|ssh] [--port N] [--user NAME] [-d] [HOST[:PORT]]\n"
                 "       korvex [options] ssh://[USER@]HOST[:PORT] | telnet://HOST[:PORT] | rlogin://[USER@]HOST\n"
                 "       korvex --headless [--keys TEXT] [--wait TEXT] [--timeout S] [--screen FILE]\n"
                 "              [--fields FILE] [--image PNG] [HOST]\n"
                 "       korvex [--headless] [-d] --script FILE [ARGS]\n"
                 "       korvex --headless --serve [options] [HOST]\n"
                 "       korvex [--headless] --serve-socket PATH [options] [HOST]\n"
                 "       korvex --version | --help\n"
                 "\n"
                 "  HOST           open a session to HOST at once (the host list's protocol and port,\n"
                 "                 else SSH on a first start); [ADDRESS]:PORT for IPv6 addresses\n"
                 "  --protocol P   telnet, rlogin or ssh for this session\n"
                 "  --port N       the host's port for this session\n"
                 "  --user NAME    the login name for this session (default: DefaultUserID, else $USER)\n"
                 "  --headless     run without a window (message boxes on standard error)\n"
                 "  --keys TEXT    type TEXT into the session once it takes keys (a form: once it waits\n"
                 "                 for input); steps run in the order given\n"
                 "  --wait TEXT    wait until TEXT is on the session's screen (character screen or form)\n"
                 "  --script FILE  run a script (the macros' script language) with ARGS as Parm1, Parm2 ...\n"
                 "                 (digits a number, anything else a text); it opens its own sessions\n"
                 "  --serve        take requests as JSON lines on standard input, answer on standard\n"
                 "                 output (with --headless; see docs/automation.md)\n"
                 "  --serve-socket PATH\n"
                 "                 the same on a Unix socket at PATH (mode 0600, one client at a time)\n"
                 "  --timeout S    seconds for each step (default 10)\n"
                 "  --screen FILE  write the screen as text after the run (\"-\": standard output)\n"
                 "  --fields FILE  write the current form's fields as JSON after the run (\"-\": standard\n"
                 "                 output): row, column (from 1), length, protected, kind, value as shown\n"
                 "  --image PNG    save a picture of the session window (not with --headless)\n"
                 "  -d             write the debug log\n"
                 "  /LANGID=id     language of the texts (hexadecimal id)\n"
                 "  /Install       offer to move an old /etc/korvex.ini to /etc/xdg/korvex/ (the\n"
                 "                 starting configuration of every user), then exit\n"
                 "  /Uninstall     exit at once (removing the package is the package manager's)\n"
                 "  --version      print the version and exit\n"
                 "  --help         print this help and exit\n"
                 "\n"
                 "Key escapes in TEXT (the macros' escapes):\n"
                 "  \\n Enter   \\X Transmit   \\t Tab   \\B Back-tab   \\E Escape   \\\\ backslash\n"
                 "  \\F1 .. \\F12 function keys   \\S1 .. \\S12 Shift + function keys\n"
                 "  \\xHHHH any key code (1 to 8 hexadecimal digits)\n"
                 "\n"
                 "Exit status of a scripted run: 0 every wait met, 3 a step timed out, 2 no session.\n"
                 "Exit status of --script: 0 the script ran to its end, 4 it failed (its error, with the\n"
                 "file and line, on standard error).\n");
}

} // namespace

int main(int argc, char** argv)
{
    bool headless = false;
    AutoRun run;
    bool scripted = false;
    bool serve = false;
    std::string serveSocket;
    std::string script;
    std::vector<std::string> scriptArgs;
    // Collects what start-up itself reads: the program name, the host, the session options and
    // anything not starting with "--" (such as -d, /LANGID=id or /Install), in their original
    // order.
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option that needs a value but comes last fails this test, falls through to the "--"
        // branch below, and ends in the usage text with exit status 1.
        bool hasValue = i + 1 < argc;
        if (a == "--headless") {
            headless = true;
        } else if ((a == "--keys" || a == "--wait") && hasValue) {
            // Keys and waits share one list, so a run such as --wait "login:" --keys "me\n" waits
            // first and types second.
            run.steps.push_back({a == "--keys" ? AutoStep::Keys : AutoStep::Wait, argv[++i]});
            scripted = true;
        } else if (a == "--serve") {
            serve = true;
        } else if (a == "--serve-socket" && hasValue) {
            serveSocket = argv[++i];
        } else if (a == "--script" && hasValue) {
            // The rest of the line is the script's arguments.
            script = argv[++i];
            // Every argument after the script's name goes to the script, even ones that look like
            // korvex options; i reaches argc, so the outer loop ends too.
            for (++i; i < argc; ++i)
                scriptArgs.push_back(argv[i]);
        } else if (a == "--timeout" && hasValue) {
            // atoi gives 0 for text that is not a number, so "--timeout abc" and "--timeout 0"
            // both become one second rather than no time at all.
            run.timeoutSeconds = std::atoi(argv[++i]);
            if (run.timeoutSeconds <= 0)
                run.timeoutSeconds = 1;
        } else if (a == "--screen" && hasValue) {
            run.screenFile = argv[++i];
            scripted = true;
        } else if (a == "--fields" && hasValue) {
            run.fieldsFile = argv[++i];
            scripted = true;
        } else if (a == "--image" && hasValue) {
            run.imageFile = argv[++i];
            scripted = true;
        } else if ((a == "--protocol" || a == "--port" || a == "--user") && hasValue) {
            // The session's options: start-up reads them with the host.
            rest.push_back(argv[i]);
            rest.push_back(argv[++i]);
        } else if (a == "--help") {
            usage(stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("korvex %s\n", KVX_VERSION_TEXT);
            return 0;
        } else if (a.rfind("--", 0) == 0) {
            usage(stderr);
            return 1;
        } else {
            rest.push_back(argv[i]);
        }
    }
    std::string scriptText;
    // An empty text from autoScriptText marks a rejected script name or argument; the assignment
    // inside the test keeps the text for autoScript below.
    if (!script.empty() && (scriptText = autoScriptText(script, scriptArgs)).empty()) {
        std::fprintf(stderr, "korvex: a script's name cannot hold a blank nor its arguments a quote\n");
        return 1;
    }
    // A serving mode takes no keys, waits, output files or script, and --serve and --serve-socket
    // cannot both be given.
    if ((serve || !serveSocket.empty()) && (scripted || !script.empty() || (serve && !serveSocket.empty()))) {
        std::fprintf(stderr, "korvex: --serve and --serve-socket go alone, without steps or a script\n");
        return 1;
    }
    // Serving on standard input and output needs the headless back end, while --serve-socket also
    // works with a window.
    if (serve && !headless) {
        std::fprintf(stderr, "korvex: --serve needs --headless (a windowed program serves with --serve-socket)\n");
        return 1;
    }
    // The count excludes the null pointer added next, matching the argc/argv convention that
    // qtPlatInit and uiJoinArgs receive.
    int n = (int)rest.size();
    rest.push_back(nullptr);
    // The headless back end is reset and set to echo message boxes before any mode runs, since
    // nothing else shows them.
    if (headless) {
        headlessReset();
        headlessEchoBoxes(true);
    } else if (qtPlatInit(n, rest.data()) != 0) {
        std::fprintf(stderr, "korvex: no windowing system (try --headless)\n");
        return 1;
    } else {
        // Only a windowed run gets a way to save pictures, so --image with --headless has no saver
        // to call.
        run.saveImage = qtPlatSaveImage;
    }
    char line[UI_CMDLINE_MAX];
    // The kept arguments are joined into one command line, limited to UI_CMDLINE_MAX, the same
    // form start-up parses in every mode below.
    uiJoinArgs(n, rest.data(), line, sizeof line);
    int rc;
    // The modes are chosen in this order: serving, then a script, then keys and waits, then the
    // normal interactive program.
    if (serve || !serveSocket.empty()) {
        // With no socket path, autoServe gets a null pointer and serves on standard input and
        // output.
        rc = autoServe(line, serveSocket.empty() ? nullptr : serveSocket.c_str());
    } else if (!scriptText.empty()) {
        rc = autoScript(line, scriptText);
    } else if (scripted) {
        // The host is parsed from the joined line, so an address given as [ADDRESS]:PORT or as a
        // URL reaches autoRun the same way as interactive start-up would see it.
        UiCmdLine cl;
        uiParseCmdLine(line, &cl);
        rc = autoRun(line, cl.host, run);
    } else {
        rc = uiMain(line);
    }
    // The windowing system is shut down after whichever mode ran, and that mode's status becomes
    // the exit status.
    if (!headless)
        qtPlatShutdown();
    return rc;
}
