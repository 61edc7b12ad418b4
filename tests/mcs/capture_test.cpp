// Capturing a forms session's block-mode output to a file, as text and
// raw, with the real forms engine on a called-back session.
#include "msr_helpers.h"

#include "auto/rec.h"

#include <fstream>
#include <sstream>

using namespace msrtest;

namespace {

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Capture : public FormsChannelTest {
protected:
    void SetUp() override
    {
        FormsChannelTest::SetUp();
        cuSetFocusScreen(cuScreenAt(0));
    }
    void TearDown() override
    {
        recReset();
        FormsChannelTest::TearDown();
    }
    // The host's UTS output, answered before the next one goes.
    void utsOutput(const std::string& stream)
    {
        host->sendFrame(Req(dFutsoutraw).str(controlBlock(0)).str(stream).bytes());
        Bytes reply;
        ASSERT_TRUE(host->next(&reply));
        ASSERT_EQ(funcOf(reply), dFutsoutraw);
    }
    std::string start(bool raw)
    {
        const std::string path = dir + (raw ? "/raw.cap" : "/text.cap");
        headlessSetFileAnswer(path);
        EXPECT_EQ(recCapture(frame, raw), 0);
        EXPECT_NE(cuScreenAt(0)->captureFile, nullptr);
        return path;
    }
};

const std::string kFirst = "\x1b" "eHELLO";
const std::string kSecond = " AGAIN";

TEST_F(Capture, RawCaptureKeepsEveryBlockAsSent)
{
    const std::string path = start(true);
    utsOutput(kFirst);
    utsOutput(kSecond);
    EXPECT_EQ(recCapture(frame, true), 0);
    EXPECT_EQ(cuScreenAt(0)->captureFile, nullptr);
    utsOutput("\x1b" "eNOT KEPT");
    EXPECT_EQ(fileText(path), kFirst + kSecond);
}

// Each block adds the text from the last start-of-entry (here the screen's
// start) up to the cursor, its last line ended like the others, so that
// the next block's text starts a line of its own.
TEST_F(Capture, TextCaptureWritesTheScreenTextUpToTheCursor)
{
    const std::string path = start(false);
    utsOutput(kFirst);
    utsOutput(kSecond);
    EXPECT_EQ(recCapture(frame, false), 0);
    EXPECT_EQ(fileText(path), "HELLO\r\n" "HELLO AGAIN\r\n");
}

TEST_F(Capture, ConsecutiveBlocksOfTextKeepTheirLines)
{
    const std::string path = start(false);
    utsOutput("\x1b" "eFIRST LINE\rSECOND LINE");
    utsOutput("\x1b" "eTHIRD");
    EXPECT_EQ(recCapture(frame, false), 0);
    EXPECT_EQ(fileText(path), "FIRST LINE\r\nSECOND LINE\r\nTHIRD\r\n");
}

// Only one capture at a time; an old file is replaced; closing the session
// ends the capture with everything written.
TEST_F(Capture, OneCaptureAtATimeEndingWithTheSession)
{
    std::ofstream(dir + "/raw.cap") << "old contents";
    const std::string path = start(true);
    headlessSetFileAnswer(dir + "/other.cap");
    EXPECT_EQ(recCapture(frame, false), -1) << "raw capture is on";
    EXPECT_EQ(cuScreenAt(0)->captureText, 0);
    utsOutput(kFirst);
    sessClose(0);
    EXPECT_EQ(fileText(path), kFirst);
}

}  // namespace
