// Recording typed keys into a script and playing it back, marking screen
// text, and pasting into a session whose host is a loopback peer.
#include "auto_fixture.h"

#include "auto/clip.h"
#include "auto/pml.h"
#include "auto/rec.h"
#include "common/keyesc.h"
#include "plat/headless/headless.h"
#include "ui/keyboard.h"
#include "ui/uiframe.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <poll.h>
#include <thread>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

class Record : public autotest::AutoTest {
protected:
    // Clears the recorder before the base fixture sets up, and again in TearDown before it tears
    // down, so recorder state left by one test does not carry into the next.
    void SetUp() override
    {
        recReset();
        AutoTest::SetUp();
    }
    void TearDown() override
    {
        recReset();
        AutoTest::TearDown();
    }

    // Selects the session and feeds each character as a key. A newline becomes key 13, as Enter is
    // sent. The cast to uint8_t keeps characters above 127 from turning into negative key codes.
    static void type(int slot, const std::string& keys)
    {
        sessSelect(slot);
        for (char c : keys) sessKeyTyped(c == '\n' ? 13 : (uint8_t)c);
    }

    // Reads the whole file in binary mode, so CR LF pairs come back exactly as written. A file
    // that cannot be opened gives an empty string.
    static std::string fileText(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Records keys typed into session 0, a line at a time as a user types
    // (the key queue holds 39), and returns the saved file.
    std::string recordTyping(const childtest::Chan& host, const std::string& keys)
    {
        // The headless file dialog answers with this path when the recorder asks where to save.
        const std::string path = dir + "/typed.txt";
        headlessSetFileAnswer(path);
        EXPECT_EQ(recRecord(frame), 0);
        EXPECT_EQ(recMode(), REC_RECORDING);
        EXPECT_STREQ(recStatusText(), "Rec");
        std::string got, sent;
        // Each line is typed and then awaited at the host before the next one starts. For "ab\nc":
        // the first pass finds the newline at 2 and takes "ab\n" (at 0 to 3). The second pass
        // finds none, so end is 3 + 1 = 4, and it takes "c".
        for (size_t at = 0; at < keys.size();) {
            const size_t end = std::min(keys.find('\n', at), keys.size() - 1) + 1;
            const std::string line = keys.substr(at, end - at);
            type(0, line);
            // sent holds everything typed so far, with line ends as the host sees them, so it is
            // checked against the whole output of the session.
            for (char c : line) sent += c == '\n' ? '\r' : c;
            EXPECT_TRUE(hostGets(host, sent, &got)) << got;
            at = end;
        }
        EXPECT_EQ(recStop(), 0);
        EXPECT_EQ(recMode(), REC_IDLE);
        return path;
    }

    // Plays the current file and returns what the host got.
    std::string playCurrent(const childtest::Chan& host, size_t expect)
    {
        // Playback is started on the file just recorded. The wait needs both the expected byte
        // count and the idle mode, so a playback still running after partial output does not pass.
        EXPECT_EQ(recPlay(frame, true), 0);
        EXPECT_STREQ(recStatusText(), "Play");
        std::string got;
        EXPECT_TRUE(pumpUntil([&] {
            got += received(host);
            return got.size() >= expect && recMode() == REC_IDLE;
        })) << got;
        return got;
    }
};

// ---- the script a recording makes ----

struct FormatCase {
    // The test's label; keys are the key codes given to the formatter, and lines is the exact CR
    // LF text it must return.
    const char* name;
    std::vector<int32_t> keys;
    const char* lines;
};

// Printable keys in a row share one SendKey line. Key 13, the quote and larger codes each get a
// line of their own as a lowercase hex escape, and a backslash is written twice.
TEST(RecordFormat, KeysBecomeSendKeyLines)
{
    const std::string thirty(30, 'x');
    const FormatCase cases[] = {
        {"RunsAndControlKeys", {'a', 'b', 13, 'c'},
         "SendKey(Sess 'ab')\r\nSendKey(Sess '\\xd')\r\nSendKey(Sess 'c')\r\n"},
        {"BackslashDoubled", {'a', '\\', 'n'}, "SendKey(Sess 'a\\\\n')\r\n"},
        {"QuoteByItsCode", {'i', 't', '\'', 's'}, "SendKey(Sess 'it')\r\nSendKey(Sess '\\x27')\r\nSendKey(Sess 's')\r\n"},
        {"FunctionAndTransmitKeys", {0x3B00, 0xC600, 0x7F}, "SendKey(Sess '\\x3b00')\r\nSendKey(Sess '\\xc600')\r\nSendKey(Sess '\\x7f')\r\n"},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recFormatKeys(c.keys.data(), (int)c.keys.size()), c.lines);
    }
    // Thirty-one printable keys: one full line and one of a single key.
    std::vector<int32_t> many(31, 'x');
    // Thirty-one keys give a line of thirty and a line of one, so a line breaks after thirty keys.
    EXPECT_EQ(recFormatKeys(many.data(), 31), "SendKey(Sess '" + thirty + "')\r\nSendKey(Sess 'x')\r\n");
}

// ---- record and play ----

TEST_F(Record, RecordingABEnterCPlaysBackTheSameKeys)
{
    auto host = openSession(0);
    const std::string path = recordTyping(host, "ab\nc");
    // The saved script first binds Sess to the focused session, and each SendKey line then uses
    // it.
    EXPECT_EQ(fileText(path), "Sess = GetFocusSess()\r\n"
                              "SendKey(Sess 'ab')\r\n"
                              "SendKey(Sess '\\xd')\r\n"
                              "SendKey(Sess 'c')\r\n");
    // recFile must name the file just saved, because playCurrent plays that file without asking.
    EXPECT_STREQ(recFile(), path.c_str());
    EXPECT_EQ(playCurrent(host, 4), "ab\rc");
    // The streamed boxTexts()[0] is only evaluated when the check fails, that is, when a box
    // exists.
    EXPECT_TRUE(boxTexts().empty()) << boxTexts()[0];
}

// A backslash is written twice and comes back once; a quote, which cannot
// stand in a script string, comes back too.
TEST_F(Record, BackslashAndQuotePlayBackAsTyped)
{
    auto host = openSession(0);
    // The typed text is echo 'a\b' \\n plus a newline: fifteen keys, with one quote pair and three
    // backslashes.
    const std::string typed = "echo 'a\\b' \\\\n\n";
    const std::string path = recordTyping(host, typed);
    const std::string script = fileText(path);
    // The quote splits the run, so a SendKey line begins right at the a, and its single backslash
    // is written doubled.
    EXPECT_NE(script.find("SendKey(Sess 'a\\\\b')"), std::string::npos) << script;
    EXPECT_EQ(playCurrent(host, typed.size()), "echo 'a\\b' \\\\n\r");
}

// More keys than the key buffer holds, in more than one run.
TEST_F(Record, LongTypingKeepsEveryKey)
{
    auto host = openSession(0);
    std::string typed;
    // Five lines of 38 keys each, newline included, come to 190 keys. Each line fits the 39-key
    // queue and is awaited before the next one.
    for (int i = 0; i < 5; ++i) typed += "0123456789abcdefghijklmnopqrstuvwxyz/\n";
    recordTyping(host, typed);
    // Playback sends CR where the typing had a newline.
    std::string expect = typed;
    for (char& c : expect)
        if (c == '\n') c = '\r';
    EXPECT_EQ(playCurrent(host, expect.size()), expect);
}

// A paste longer than the key queue: each pasted key is recorded once,
// however often the full queue sends it back to wait.
TEST_F(Record, PastedKeysAreRecordedOnce)
{
    auto host = openSession(0);
    const std::string path = dir + "/pasted.txt";
    headlessSetFileAnswer(path);
    ASSERT_EQ(recRecord(frame), 0);
    std::string text;
    // 200 letters, far more than the key queue holds. Letters need no escapes, so the script holds
    // them as they are.
    for (int i = 0; i < 200; ++i) text += (char)('a' + i % 26);
    platClipboardSet(text.data(), (int)text.size());
    ASSERT_EQ(clipPaste(), 0);
    std::string got;
    ASSERT_TRUE(hostGets(host, text, &got));
    ASSERT_EQ(recStop(), 0);
    std::string keys;
    std::istringstream lines(fileText(path));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("SendKey(Sess '", 0) == 0) keys += line.substr(14, line.size() - 14 - 3);
    EXPECT_EQ(keys, text);
}

// The keys a recorded script types, in order, as the player reads them.
std::vector<int32_t> scriptKeys(const std::string& source)
{
    PmlProgram p;
    std::vector<std::string> errors;
    // On a compile failure, the first error message is shown.
    EXPECT_EQ(pmlCompile(p, source.data(), (int)source.size(), &errors), 0) << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(pmlLink(p, &errors), 0);
    std::vector<int32_t> keys;
    for (const PmlInstr& in : p.code) {
        if (in.type != PML_SENDKEY) continue;
        const std::string& t = p.symbols[(size_t)in.op2].text;
        // The first call, with no buffer, returns the key count; the second call fills a vector of
        // that size.
        const int n = keyEscDecode(t.data(), (int)t.size(), nullptr, 0);
        std::vector<int32_t> k((size_t)n);
        keyEscDecode(t.data(), (int)t.size(), k.data(), n);
        keys.insert(keys.end(), k.begin(), k.end());
    }
    return keys;
}

// Every key code the keyboard unit produces, ten thousand keys in all, typed
// with recording on: the script plays whatever its length, holds every key
// in order (clicks with their cells), and the host gets the same bytes
// from the playback as from the typing.
TEST_F(Record, TenThousandKeysOfEveryCodeRoundTripByteForByte)
{
    auto host = openSession(0);
    std::vector<int32_t> codes;
    // Adds a key code once, skipping zero and repeats.
    auto add = [&](int32_t k) {
        if (k != 0 && std::find(codes.begin(), codes.end(), k) == codes.end()) codes.push_back(k);
    };
    for (int c = 1; c < 256; ++c) add(c);
    // Each virtual key is taken plain, with the first flag set, and with the second flag set.
    for (int vk = 0; vk < 256; ++vk)
        for (int mods = 0; mods < 3; ++mods) add(kbVirtualKeyCode(vk, mods == 1, mods == 2));
    for (int c = 1; c <= 26; ++c) add(kbCtrlLetterCode(c));
    for (int32_t k : {(int32_t)KEY_XMIT, (int32_t)KEY_BACKTAB, (int32_t)KEY_ALT1, (int32_t)0xF900, (int32_t)KEY_MOUSE_LEFT,
                      (int32_t)KEY_MOUSE_LEFT2, (int32_t)KEY_MOUSE_RIGHT, (int32_t)KEY_MOUSE_RIGHT2})
        add(k);
    // At least 300 distinct codes, so ten thousand keys cycle through the list many times.
    ASSERT_GT(codes.size(), 300u);

    const std::string path = dir + "/tenthousand.txt";
    headlessSetFileAnswer(path);
    ASSERT_EQ(recRecord(frame), 0);
    CuScreen* scr = cuScreenAt(0);
    std::vector<int32_t> typed;
    std::string live;
    constexpr int kKeys = 10000;
    // Keys go in groups of twenty. After each group the test pumps until the screen's key queue is
    // empty (read index equals write index), so the queue never overflows. Host output is
    // collected as it comes.
    for (int i = 0; i < kKeys;) {
        sessSelect(0);
        for (int k = 0; k < 20 && i < kKeys; ++k, ++i) {
            const int32_t key = codes[(size_t)i % codes.size()];
            // A click as the mouse handler makes it: the cell first.
            scr->mouseRow = i % scr->Rows;
            scr->mouseCol = (i * 7) % scr->Cols;
            // The expected list holds the key as recMouseKey combines it with the current cell.
            // The session itself is given the bare key.
            typed.push_back(recMouseKey(key, scr->mouseRow, scr->mouseCol));
            sessKeyTyped(key);
        }
        ASSERT_TRUE(pumpUntil([&] {
            live += received(host);
            return scr->keyRead == scr->keyWrite;
        })) << "typed " << i;
    }
    // Pumps until a 20 ms pump brings no new bytes, so live holds the whole output of the typing.
    ASSERT_TRUE(pumpUntil([&] {
        const size_t before = live.size();
        platPump(20);
        live += received(host);
        return live.size() == before;
    }));
    ASSERT_EQ(recStop(), 0);
    const std::string source = fileText(path);
    EXPECT_EQ(scriptKeys(source), typed);
    ASSERT_FALSE(live.empty());

    // A long playback, so the wait is allowed 120 seconds.
    ASSERT_EQ(recPlay(frame, true), 0);
    std::string played;
    EXPECT_TRUE(pumpUntil(
        [&] {
            played += received(host);
            return recMode() == REC_IDLE && played.size() >= live.size();
        },
        120000))
        << played.size() << " of " << live.size();
    // Extra pumping catches bytes sent after the count was reached, so an excess would show up in
    // the size check.
    for (int i = 0; i < 20; ++i) platPump(5);
    played += received(host);
    EXPECT_TRUE(boxTexts().empty()) << boxTexts()[0];
    EXPECT_EQ(played.size(), live.size());
    // Plain == keeps the two large strings out of the failure message.
    EXPECT_TRUE(played == live) << "the played bytes differ from the typed ones";
}

// A click keeps its cell: playing the recording clicks where the user did.
TEST_F(Record, RecordedClickKeepsItsPosition)
{
    openSession(0);
    const std::string path = dir + "/click.txt";
    headlessSetFileAnswer(path);
    ASSERT_EQ(recRecord(frame), 0);
    CuScreen* scr = cuScreenAt(0);
    scr->mouseRow = 11;
    scr->mouseCol = 42;
    sessSelect(0);
    sessKeyTyped(KEY_MOUSE_LEFT);
    ASSERT_EQ(recStop(), 0);
    // The single SendKey escape carries both the click and its cell.
    EXPECT_EQ(fileText(path), "Sess = GetFocusSess()\r\nSendKey(Sess '\\xc2b7ff0')\r\n");
    // The cell is cleared first, so after playback, row 11 and column 42 can only have come from
    // the script.
    scr->mouseRow = scr->mouseCol = 0;
    ASSERT_EQ(recPlay(frame, true), 0);
    ASSERT_TRUE(pumpUntil([] { return recMode() == REC_IDLE; }));
    EXPECT_EQ(scr->mouseRow, 11);
    EXPECT_EQ(scr->mouseCol, 42);
}

// A recording that cannot be saved where it was to go (its folder gone) is
// kept and another file asked for; the user may cancel that and is asked
// whether to discard it, and the recording still reaches the file given
// next. Discarding it saves nothing.
TEST_F(Record, RecordingThatCannotBeSavedIsKeptAndAnotherFileAskedFor)
{
    auto host = openSession(0);
    headlessSetUserPresent(true);
    const std::string gone = dir + "/gone";
    // The folder exists when recording starts and is removed before the stop, so the save fails
    // with the keys already recorded.
    ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
    headlessSetFileAnswer(gone + "/rec.txt");
    ASSERT_EQ(recRecord(frame), 0);
    type(0, "abc");
    std::string got;
    ASSERT_TRUE(hostGets(host, "abc", &got)) << got;
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    const std::string kept = dir + "/kept.txt";
    // An empty answer is the user cancelling the file dialog.
    headlessSetFileAnswer("");
    // The Discard question is answered No, and the next file dialog is given the kept path. Every
    // other box gets OK.
    headlessSetBoxPolicy([&](const HeadlessBox& b) {
        if (b.text.find("Discard") != std::string::npos) {
            headlessSetFileAnswer(kept);
            return (int32_t)PID_NO;
        }
        return (int32_t)PID_OK;
    });
    EXPECT_EQ(recStop(), 0);
    EXPECT_EQ(fileText(kept), "Sess = GetFocusSess()\r\nSendKey(Sess 'abc')\r\n");
    // First the missing-folder message, then the Discard question.
    ASSERT_EQ(boxTexts().size(), 2u);
    EXPECT_EQ(boxTexts()[0].rfind("The folder does not exist", 0), 0u) << boxTexts()[0];
    EXPECT_EQ(boxTexts()[1], "The recording is not saved. Discard it?");

    // Discarded: nothing is written.
    headlessClearBoxes();
    headlessSetFileAnswer(gone + "/again.txt");
    // The recording is refused at the start while its folder is missing.
    ASSERT_EQ(recRecord(frame), -1) << "the folder is still gone";
    headlessSetFileAnswer(dir + "/later/x.txt");
    // The folder is made after the answer is set and before recording, then removed again before
    // the stop.
    ASSERT_EQ(mkdir((dir + "/later").c_str(), 0700), 0);
    ASSERT_EQ(recRecord(frame), 0);
    type(0, "d");
    ASSERT_TRUE(hostGets(host, "d", &got)) << got;
    ASSERT_EQ(rmdir((dir + "/later").c_str()), 0);
    headlessClearBoxes();
    headlessSetFileAnswer("");
    // Every box, including Discard, is answered Yes.
    headlessSetBoxPolicy([](const HeadlessBox&) { return (int32_t)PID_YES; });
    EXPECT_EQ(recStop(), -1);
    EXPECT_EQ(boxTexts().back(), "The recording is not saved. Discard it?");
    struct stat st {};
    EXPECT_NE(stat((dir + "/later/x.txt").c_str(), &st), 0);
}

// A character session captures what its screen received: as text, the
// characters shown and the line ends (no escape sequences); raw, every
// byte as the host sent it.
TEST_F(Record, CharacterSessionCapturesWhatTheScreenReceived)
{
    auto host = openSession(0);
    CuScreen* scr = cuScreenAt(0);
    // Reads the low byte of each visible cell in a row. bufCols is the stride of the cell buffer.
    auto rowHas = [scr](int row, const std::string& text) {
        std::string s;
        for (int c = 0; c < scr->Cols; ++c) s += (char)(scr->chars[row * scr->bufCols + c] & 0xFF);
        return s.find(text) != std::string::npos;
    };
    auto hostSends = [&](const std::string& bytes) {
        // Writes straight to the peer socket, which plays the host, and requires every byte to be
        // sent.
        ASSERT_EQ(::send(host.peer, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size());
    };
    headlessSetFileAnswer(dir + "/text.cap");
    // With false, text capture is turned on. The same call again turns it off.
    ASSERT_EQ(recCapture(frame, false), 0);
    ASSERT_EQ(scr->captureText, 1);
    // Clears the screen and homes the cursor, so the three lines land on rows 0 to 2. TEXTEND
    // showing on row 2 means the whole input has been processed.
    hostSends("\x1b[H\x1b[2Jfirst line\r\n\x1b[1mbold\x1b[0m\tafter tab\r\nTEXTEND");
    ASSERT_TRUE(pumpUntil([&] { return rowHas(2, "TEXTEND"); }));
    ASSERT_EQ(recCapture(frame, false), 0) << "off again";
    hostSends("not captured\r\n");
    ASSERT_TRUE(pumpUntil([&] { return rowHas(2, "not captured"); }));
    // The escape sequences are gone, while the tab and the CR LF line ends stay.
    EXPECT_EQ(fileText(dir + "/text.cap"), "first line\r\nbold\tafter tab\r\nTEXTEND");

    headlessSetFileAnswer(dir + "/raw.cap");
    ASSERT_EQ(recCapture(frame, true), 0);
    // The cursor move puts RAWEND on row 4 counted from zero. The bell byte must also appear in
    // the raw file.
    const std::string raw = "\x1b[5;1H\x1b[7mraw\x1b[0m\x07 RAWEND";
    hostSends(raw);
    ASSERT_TRUE(pumpUntil([&] { return rowHas(4, "RAWEND"); }));
    ASSERT_EQ(recCapture(frame, true), 0);
    EXPECT_EQ(fileText(dir + "/raw.cap"), raw);
}

TEST_F(Record, NothingTypedSavesNothing)
{
    openSession(0);
    const std::string path = dir + "/empty.txt";
    headlessSetFileAnswer(path);
    ASSERT_EQ(recRecord(frame), 0);
    // Stopping with no keys recorded returns -1, shows one message and leaves no file.
    EXPECT_EQ(recStop(), -1);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"No macro to save !!"});
    struct stat st {};
    EXPECT_NE(stat(path.c_str(), &st), 0) << "no file is made";
}

TEST_F(Record, StopEndsAPlaybackThatWouldRunForEver)
{
    auto host = openSession(0);
    // The script branches back to its label after each z, so it never ends by itself.
    const std::string path = script("loop.txt", "Sess = GetFocusSess()\r\n:again\r\nSendKey(Sess 'z')\r\nBR again\r\n");
    headlessSetFileAnswer(path);
    ASSERT_EQ(recPlay(frame, false), 0);
    std::string got;
    // Three z's show the loop is running before the stop.
    ASSERT_TRUE(hostGets(host, "zzz", &got));
    EXPECT_EQ(recStop(), 0);
    ASSERT_TRUE(pumpUntil([] { return !macroRunning(); }));
    EXPECT_EQ(recMode(), REC_IDLE);
    // Drops the bytes that arrived before the stop. After further pumping, no new bytes may come.
    received(host);
    for (int i = 0; i < 20; ++i) platPump(5);
    EXPECT_EQ(received(host).size(), 0u) << "nothing typed after the stop";
}

// Names the user gives are checked before anything is written or read.
TEST_F(Record, UnfitFileNamesAreRefused)
{
    openSession(0);
    // A named pipe gives a path that exists but is not a regular file.
    ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0600), 0);
    struct Case {
        std::string path;
        bool record;
        const char* message;
    };
    const Case cases[] = {
        {dir, true, "Not a plain file"},
        {dir + "/pipe", true, "Not a plain file"},
        {dir + "/no/such/folder.txt", true, "The folder does not exist"},
        {dir + "/missing.txt", false, "The file does not exist"},
    };
    for (const Case& c : cases) {
        headlessClearBoxes();
        headlessSetFileAnswer(c.path);
        EXPECT_EQ(c.record ? recRecord(frame) : recPlay(frame, false), -1) << c.path;
        ASSERT_EQ(boxTexts().size(), 1u) << c.path;
        // rfind with position 0 tests that the box text starts with the message.
        EXPECT_EQ(boxTexts()[0].rfind(c.message, 0), 0u) << boxTexts()[0];
        EXPECT_EQ(recMode(), REC_IDLE);
    }
}

// ---- marking ----

// Drags the mouse over cells (row, col) to (row2, col2) of session 0.
void drag(int row, int col, int row2, int col2)
{
    CuScreen* s = cuScreenAt(0);
    // Packs pixel x into the low 16 bits and pixel y into the high 16 bits. The +1 puts the point
    // inside the cell. With charWidth 8 and charHeight 16, row 2 column 0 becomes x 1, y 33.
    auto at = [s](int r, int c) { return (PLParam)((c * s->charWidth + 1) | ((r * s->charHeight + 1) << 16)); };
    platSend(s->wnd, PM_LBUTTONDOWN, 1, at(row, col));
    platSend(s->wnd, PM_MOUSEMOVE, 1, at(row2, col2));
    platSend(s->wnd, PM_LBUTTONUP, 0, at(row2, col2));
}

// Writes text from column 0 of the row in session 0, with the given attribute.
void putRow(int row, const std::string& text, int attr = CU_ATTR_UNIX_NORMAL)
{
    sessSelect(0);
    cuPutText((const uint8_t*)text.data(), (int)text.size(), row, 0, attr);
}

TEST_F(Record, IgnoreLeadingSpacesCopiesAParagraphWithoutItsIndentation)
{
    struct Case {
        bool ignore;
        const char* text;
    };
    const Case cases[] = {
        {true, "First line\r\nsecond, further in\r\nthird\r\n"},
        {false, "    First line\r\n      second, further in\r\n    third\r\n"},
    };
    openSession(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ignore);
        // Both cases mark the same indented rows; only this option differs.
        cuClipDeleteLeadSpaces = c.ignore;
        platClipboardSet("", 0);
        putRow(2, "    First line");
        putRow(3, "      second, further in");
        putRow(4, "    third");
        // The drag runs to column 40, past the end of each row's text, yet the copied lines carry
        // no trailing blanks.
        drag(2, 0, 4, 40);
        EXPECT_EQ(headlessClipboard(), "") << "Auto Copy leaves the CLIPBOARD to an explicit copy";
        EXPECT_EQ(headlessSelection(), c.text) << "marking sets the primary selection";
        EXPECT_EQ(cuScreenAt(0)->markState, 0) << "Auto Copy ends the marking";
    }
}

// Hidden and control characters come out as spaces; without Auto Copy the
// text waits for Copy or Cut, and Cut blanks the cells.
TEST_F(Record, CutTakesTheMarkedTextAndBlanksIt)
{
    openSession(0);
    cuAutoCopy = false;
    putRow(0, "user: ");
    sessSelect(0);
    // Text with the OFF attribute is hidden and copies as spaces. The \x01 written at column 14
    // also copies as a space.
    cuPutText((const uint8_t*)"secret", 6, 0, 6, CU_ATTR_UNIX_OFF);
    cuPutText((const uint8_t*)"x\x01y", 3, 0, 13, CU_ATTR_UNIX_NORMAL);
    drag(0, 0, 0, 15);
    EXPECT_EQ(headlessClipboard(), "");
    EXPECT_TRUE(clipHasMarked());
    EXPECT_EQ(clipCut(), 0);
    // "user:" is followed by eight blanks: column 5, six hidden cells and the unwritten column 12.
    // Then x, the blank control cell, and y.
    EXPECT_EQ(headlessClipboard(), "user:        x y\r\n");
    EXPECT_FALSE(clipHasMarked());
    std::string row;
    for (int c = 0; c < 16; ++c) row += (char)cuScreenAt(0)->chars[c];
    EXPECT_EQ(row, std::string(16, ' '));
}

TEST_F(Record, CopyToFileWritesTheMarkedText)
{
    openSession(0);
    cuAutoCopy = false;
    putRow(1, "line one");
    putRow(2, "line two");
    drag(1, 0, 2, 7);
    const std::string path = dir + "/copy.txt";
    headlessSetFileAnswer(path);
    // Writes the marked rows 1 and 2 to the chosen file with CR LF line ends, and ends the
    // marking.
    EXPECT_EQ(clipCopyToFile(frame), 0);
    EXPECT_EQ(fileText(path), "line one\r\nline two\r\n");
    EXPECT_FALSE(clipHasMarked());
}

// ---- paste ----

TEST_F(Record, PastedLineEndsReachTheHostAsCarriageReturns)
{
    struct Case {
        const char* name;
        std::string clip;
        std::string host;
    };
    // The explicit length 17 keeps the NUL in the clipboard text. Only the text before it reaches
    // the host.
    const Case cases[] = {
        {"CrLf", "ls -l\r\npwd\r\n", "ls -l\rpwd\r"},
        {"LfAlone", "ls -l\npwd\n", "ls -l\rpwd\r"},
        {"EndsAtNul", std::string("date\r\n\0rm -rf x\r\n", 17), "date\r"},
    };
    auto host = openSession(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platClipboardSet(c.clip.data(), (int)c.clip.size());
        ASSERT_EQ(clipPaste(), 0);
        std::string got;
        ASSERT_TRUE(hostGets(host, c.host, &got)) << got;
        // Waits for the paste to finish and pumps a little more, so anything sent after the
        // expected text would show up in got.
        ASSERT_TRUE(pumpUntil([] { return !cuScreenAt(0)->paste; }));
        for (int i = 0; i < 10; ++i) platPump(2);
        got += received(host);
        EXPECT_EQ(got, c.host);
    }
}

// A slow host: it reads nothing for a while, then a little at a time, on a
// thread of its own as a real host would. The paste waits in the key queue
// and the channel, and every byte arrives in order.
TEST_F(Record, PasteToASlowHostLosesNothing)
{
    auto host = openSession(0);
    // Small socket buffers both ways, so the channel soon holds back writes.
    int small = 4096;
    setsockopt(host.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(korvexSocket(host.d), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string text;
    // At least 100000 bytes of CR LF lines. The host receives them with the LF removed.
    for (int i = 0; text.size() < 100000; ++i) text += "line " + std::to_string(i) + " of the pasted text\r\n";
    std::string expect = text;
    expect.erase(std::remove(expect.begin(), expect.end(), '\n'), expect.end());

    std::atomic<size_t> count{0};
    std::string got;
    // The reader waits 300 ms, then reads up to 512 bytes at a time with a 1 ms pause between
    // reads. It stops on a 20 s silence, an error or end of stream. count is shared atomically;
    // got is read only after the join.
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        char buf[512];
        while (count < expect.size()) {
            pollfd p{host.peer, POLLIN, 0};
            if (poll(&p, 1, 20000) != 1) break;
            const ssize_t n = recv(host.peer, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, (size_t)n);
            count += (size_t)n;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    platClipboardSet(text.data(), (int)text.size());
    ASSERT_EQ(clipPaste(), 0);
    EXPECT_TRUE(clipPasteRunning());
    const bool all = pumpUntil([&] { return count >= expect.size(); }, 60000);
    // Shuts the read side so a reader still blocked in poll or recv returns, before the join.
    shutdown(host.peer, SHUT_RD);
    reader.join();
    ASSERT_TRUE(all) << count;
    EXPECT_TRUE(got == expect) << "first difference at " << std::mismatch(got.begin(), got.end(), expect.begin()).first - got.begin();
    EXPECT_FALSE(clipPasteRunning());
}

// Text of several lines waits for the user's yes, asked once a paste; the
// question can turn itself off.
TEST_F(Record, SeveralLinesAreSentOnlyWhenTheUserAgrees)
{
    auto host = openSession(0);
    headlessSetUserPresent(true);
    int asked = 0;
    int32_t answer = PID_CANCEL;
    bool dontAsk = false;
    // Counts paste dialogs and sets the ask-off box to dontAsk. Every answer is taken from answer.
    headlessSetDialogPolicy([&](PDlgForm& d) {
        if (d.id == CLIP_DLG_PASTE) {
            ++asked;
            for (int i = 0; i < d.count; ++i)
                if (d.controls[i].id == CLIP_PASTE_ASK_OFF) d.controls[i].value = dontAsk ? 1 : 0;
        }
        return answer;
    });
    const std::string two = "cd /tmp\r\nls\r\n";
    platClipboardSet(two.data(), (int)two.size());
    // Cancel makes the paste fail, and nothing is sent.
    EXPECT_EQ(clipPaste(), -1);
    EXPECT_EQ(asked, 1);
    for (int i = 0; i < 10; ++i) platPump(2);
    EXPECT_EQ(received(host), "") << "refused: nothing sent";

    // One line (with its line end) is sent without a question.
    platClipboardSet("ls\r\n", 4);
    ASSERT_EQ(clipPaste(), 0);
    std::string got;
    ASSERT_TRUE(hostGets(host, "ls\r", &got));
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(pumpUntil([] { return !cuScreenAt(0)->paste; }));

    answer = PID_OK;
    dontAsk = true;
    platClipboardSet(two.data(), (int)two.size());
    ASSERT_EQ(clipPaste(), 0);
    got.clear();
    ASSERT_TRUE(hostGets(host, "cd /tmp\rls\r", &got)) << got;
    EXPECT_EQ(asked, 2);
    ASSERT_TRUE(pumpUntil([] { return !cuScreenAt(0)->paste; }));
    char v[8];
    // Ticking the box stores PasteConfirm as OFF.
    cfgGetString("Options", "PasteConfirm", "", v, sizeof v);
    EXPECT_STREQ(v, "OFF");
    // The clipboard still holds two lines, and no question is asked.
    ASSERT_EQ(clipPaste(), 0);
    EXPECT_EQ(asked, 2) << "turned off: not asked again";
}

TEST_F(Record, MiddleButtonPastesThePrimarySelection)
{
    auto host = openSession(0);
    putRow(5, "whoami");
    drag(5, 0, 5, 5);
    // Marking with Auto Copy fills the primary selection, which the middle button then pastes in
    // place of the clipboard.
    EXPECT_EQ(headlessSelection(), "whoami\r\n");
    platClipboardSet("not this", 8);
    platSend(cuScreenAt(0)->wnd, PM_MBUTTONDOWN, 0x10, 0);
    std::string got;
    ASSERT_TRUE(hostGets(host, "whoami\r", &got)) << got;
}

TEST_F(Record, PasteFromFileAndItsErrors)
{
    auto host = openSession(0);
    const std::string path = script("clip.txt", "uname -a\r\n");
    headlessSetFileAnswer(path);
    ASSERT_EQ(clipPasteFile(frame), 0);
    std::string got;
    ASSERT_TRUE(hostGets(host, "uname -a\r", &got)) << got;
    ASSERT_TRUE(pumpUntil([] { return !cuScreenAt(0)->paste; }));

    // An empty file gives "No data read". A missing file and a folder both give the open error.
    script("empty.txt", "");
    const std::pair<std::string, const char*> cases[] = {
        {dir + "/none.txt", "Error opening clip input file"},
        {dir + "/empty.txt", "No data read"},
        {dir, "Error opening clip input file"},
    };
    for (const auto& [file, message] : cases) {
        headlessClearBoxes();
        headlessSetFileAnswer(file);
        EXPECT_EQ(clipPasteFile(frame), -1) << file;
        EXPECT_EQ(boxTexts(), std::vector<std::string>{message});
    }
}

TEST_F(Record, TogglesAreStoredAsOnAndOff)
{
    // Each toggle flips its option, returns the new state and stores it as ON or OFF. The first
    // calls return false, so both options start on in this fixture.
    EXPECT_FALSE(clipToggleAutoCopy());
    EXPECT_FALSE(clipToggleIgnoreSpaces());
    char v[8];
    cfgGetString("Options", "AutoCopy", "", v, sizeof v);
    EXPECT_STREQ(v, "OFF");
    cfgGetString("Options", "ClipDeleteLeadSpaces", "", v, sizeof v);
    EXPECT_STREQ(v, "OFF");
    EXPECT_TRUE(clipToggleAutoCopy());
    cfgGetString("Options", "AutoCopy", "", v, sizeof v);
    EXPECT_STREQ(v, "ON");
}

}  // namespace
