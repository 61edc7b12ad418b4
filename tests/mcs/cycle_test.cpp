// The forms message cycle with the real forms engine, driven over a real
// MCS connection: forms painted from the host's formats, input typed into
// the session's key queue, and the replies the host gets back.
#include "msr_helpers.h"
#include "fmtout_helpers.h"

#include "mcs/mcskbd.h"
#include "mcs/mcsreq.h"
#include "term/uts.h"

#include <cstring>
#include <fstream>
#include <sstream>

using namespace msrtest;

namespace {

// Offsets into the reply's control block, read by the tests below: CB_DEPTH holds the overlay
// depth as one byte, CB_STATUS the termination code; P_CTLBLOCK and P_MSGAREA are the reply
// parameters they sit in.
constexpr int CB_DEPTH = 48;
constexpr int CB_STATUS = 85;
constexpr int P_CTLBLOCK = 2, P_MSGAREA = 3;

// Returns the low byte of each cell in one screen row. The row is stepped by bufCols, not Cols,
// and only Cols cells are read. The result is empty when the slot has no screen or the row is past
// its last one.
std::string rowText(int slot, int row)
{
    CuScreen* scr = cuScreenAt(slot);
    std::string s;
    for (int c = 0; scr && row < scr->Rows && c < scr->Cols; ++c)
        s += (char)(scr->chars[row * scr->bufCols + c] & 0xFF);
    return s;
}

// Ten fields of four positions, one a row, as the host peer's formats have.
std::string tenVariedFields(const std::string& fill)
{
    std::string text;
    // Each field is the fill character for that index, written twice, then "00". With fill "AB"
    // the text starts "AA00BB00AA00" and runs to 40 characters. With "Z" every field is "ZZ00".
    for (int i = 0; i < 10; ++i)
        text += fill.substr((size_t)i % fill.size(), 1) + fill.substr((size_t)i % fill.size(), 1) + "00";
    return text;
}

// Input goes through the session's key queue exactly as typed keys would, so the forms engine sees
// no difference from an operator.
class Cycle : public FormsChannelTest {
protected:
    // Selects session 0 before each batch, so the keys go to the forms session whichever session
    // was selected before.
    void type(std::initializer_list<int32_t> keys)
    {
        sessSelect(0);
        for (int32_t k : keys)
            sessKeyTyped(k);
    }
    // Each char is cast to uint8_t first, so bytes above 0x7F become key codes 0x80 to 0xFF rather
    // than negative numbers.
    void type(const std::string& text)
    {
        sessSelect(0);
        for (char c : text)
            sessKeyTyped((uint8_t)c);
    }
    // An ASSERT here returns only from this helper, so the calling test goes on after a failed
    // paint.
    void showForm(const std::string& name, const std::string& text)
    {
        Bytes r = exchange(formsRequest(dFmsgo, name, text, 0));
        ASSERT_EQ(funcOf(r), dFmsgo);
    }
};

TEST_F(Cycle, FormIsPaintedAndTheTypedFieldComesBackOnTransmit)
{
    showForm("CUST01", tenVariedFields("AB"));
    // Each field of four is painted on a row of its own, so row 1 holds the second field.
    EXPECT_EQ(rowText(0, 0).substr(0, 6), "F:AA00");
    EXPECT_EQ(rowText(0, 1).substr(0, 6), "F:BB00");

    // sendFrame does not wait for an answer. waitingFor holds the test until the session waits on
    // the input request, so the keys typed next are taken as input. The last argument is the
    // deadline; a 5 there expires once the clock moves on by 6000.
    host->sendFrame(formsRequest(dFmsgi, "CUST01", tenVariedFields("AB"), 30).bytes());
    waitingFor(dFmsgi);
    // Trace: WXYZ replaces AA00. Tab moves to the second field, and QQ replaces its BB, leaving
    // 00. The expected text then keeps one 0 and ends with a blank.
    type("WXYZ");
    EXPECT_TRUE(host->queueEmpty()) << "typing alone does not answer";
    type({MCSK_TAB});
    type("QQ");
    type({MCSK_TRANSMIT});
    Bytes reply;
    ASSERT_TRUE(host->next(&reply));
    EXPECT_EQ(funcOf(reply), dFmsgi);
    const std::string ma = paramString(reply, P_MSGAREA);
    // The length check comes first, so substr and indexing cannot run past a short reply.
    ASSERT_GE(ma.size(), (size_t)MA_TEXT + 8);
    // Transmission ends at the cursor: the cells after it come back blank.
    EXPECT_EQ(ma.substr(MA_TEXT, 8), "WXYZQQ0 ");
    // Transmit leaves both status bytes blank, where a function key writes its code into them, as
    // the parameterised test below shows.
    EXPECT_EQ(ma[MA_STATUS], ' ');
    EXPECT_EQ(paramString(reply, P_CTLBLOCK)[CB_STATUS], ' ');
    EXPECT_EQ(sessAt(0)->flags & CHF_MODE, CHF_IDLE);
}

// name labels the generated test, key is the code typed, and code is the termination character
// expected in both status bytes.
struct EndKey {
    const char* name;
    int32_t key;
    char code;
};

class CycleEndKeys : public Cycle, public ::testing::WithParamInterface<EndKey> {};

TEST_P(CycleEndKeys, EndInputWithTheirTerminationCode)
{
    showForm("CUST01", tenVariedFields("AB"));
    host->sendFrame(formsRequest(dFmsgi, "CUST01", tenVariedFields("AB"), 30).bytes());
    waitingFor(dFmsgi);
    type({GetParam().key});
    Bytes reply;
    ASSERT_TRUE(host->next(&reply));
    const std::string ma = paramString(reply, P_MSGAREA);
    ASSERT_GT(ma.size(), (size_t)MA_STATUS);
    EXPECT_EQ(ma[MA_STATUS], GetParam().code);
    EXPECT_EQ(paramString(reply, P_CTLBLOCK)[CB_STATUS], GetParam().code);
}

// F9 and F10 are built from F1 in steps of 0x100. Past '9' the expected codes go on in letters:
// F10 is 'A', F11 'B' and F12 'C'.
INSTANTIATE_TEST_SUITE_P(Keys, CycleEndKeys,
                         ::testing::Values(EndKey{"F1", MCSK_F1, '1'}, EndKey{"F9", MCSK_F1 + 8 * 0x100, '9'},
                                           EndKey{"F10", MCSK_F1 + 9 * 0x100, 'A'}, EndKey{"F11", MCSK_F11, 'B'},
                                           EndKey{"F12", MCSK_F12, 'C'}, EndKey{"ShiftF3", 0x5600, 'D'},
                                           EndKey{"ShiftF12", 0x8800, 'M'}, EndKey{"MsgKey", MCSK_MSGKEY, '0'},
                                           EndKey{"CtrlA", MCSK_CTRL_A, '$'}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Cycle, PreviewNamesTheFunctionKey)
{
    host->sendFrame(formsRequest(dFcmdPrvw, "CUST01", "", 30).bytes());
    waitingFor(dFcmdPrvw);
    type({MCSK_F12});
    Bytes reply;
    ASSERT_TRUE(host->next(&reply));
    EXPECT_EQ(funcOf(reply), dFcmdPrvw);
    // sKey keeps the previewed key, so the input request that follows can see it.
    EXPECT_EQ(sessAt(0)->term->msgAvail, 13) << "F#12";
    EXPECT_EQ(sessAt(0)->term->sKey, MCSK_F12) << "the key stays for the input that follows";
}

TEST_F(Cycle, InputNotEndedByTheDeadlineAnswersTimeOut)
{
    showForm("CUST01", tenVariedFields("AB"));
    host->sendFrame(formsRequest(dFmsgi, "CUST01", tenVariedFields("AB"), 5).bytes());
    waitingFor(dFmsgi);
    type("WX");
    // The clock is moved past the 5 given as the deadline. The reply then carries 'T' as its first
    // text byte and not the typed WX.
    headlessAdvanceClock(6000);
    Bytes reply;
    ASSERT_TRUE(host->next(&reply));
    EXPECT_EQ(funcOf(reply), dFmsgi);
    EXPECT_EQ(paramString(reply, P_MSGAREA)[MA_TEXT], 'T');
    EXPECT_EQ(sessAt(0)->flags & CHF_MODE, CHF_IDLE);
}

// Overlays nest up to the stack's depth; one more is shown plainly, and
// removing them gives back the screen under each.
TEST_F(Cycle, OverlaysStopAtFifteenAndComeOffInTurn)
{
    showForm("BASE", tenVariedFields("Z"));
    int depth = 0;
    // Sixteen overlays are pushed, and the depth is read from each reply. Only the last one
    // matters: the sixteenth is shown but leaves the depth at 15.
    for (int i = 0; i < 16; ++i) {
        Req r = formsRequest(dFmsgov, "OVL" + std::to_string(i), tenVariedFields("O"), 0);
        Bytes reply = exchange(r);
        ASSERT_EQ(funcOf(reply), dFmsgov);
        // Cast to uint8_t before widening, since char may be signed.
        depth = (uint8_t)paramString(reply, P_CTLBLOCK)[CB_DEPTH];
    }
    EXPECT_EQ(depth, 15);
    EXPECT_EQ(sessAt(0)->term->overlays, 15);
    Bytes reply;
    for (int i = 0; i < 15; ++i)
        reply = exchange(formsRequest(dFmsgrs, "", "", 0));
    EXPECT_EQ((uint8_t)paramString(reply, P_CTLBLOCK)[CB_DEPTH], 0);
    EXPECT_EQ(rowText(0, 0).substr(0, 6), "F:ZZ00") << "the base form is back";
}

TEST_F(Cycle, EraseAtDepthThreeClearsTheScreenAndTheStack)
{
    showForm("BASE", tenVariedFields("Z"));
    for (int i = 0; i < 3; ++i)
        exchange(formsRequest(dFmsgov, "OVL", tenVariedFields("O"), 0));
    ASSERT_EQ(sessAt(0)->term->overlays, 3);
    // Laid out like formsRequestWith's request: the 8-byte first parameter, a control block, a
    // blank message-area header with no text, three empty strings, a blank and the short 1.
    Bytes reply = exchange(Req(dFerase).str(std::string("\0\0\0!\0\0\0\0", 8)).str(controlBlock(0)).str(std::string(MA_TEXT, ' ')).str("").str("").str("").chr(' ').shrt(1));
    EXPECT_EQ(funcOf(reply), dFerase);
    EXPECT_EQ(sessAt(0)->term->overlays, 0);
    EXPECT_EQ(rowText(0, 0).find_first_not_of(' '), std::string::npos) << rowText(0, 0);
}

// A prompt ending in the yes/no marker shows the two answers, each a field
// of its own, and the line the operator typed comes back with its command
// image.
TEST_F(Cycle, PromptWithYesNoMarkerShowsTwoAnswerFields)
{
    Req r(dFprompt);
    // The request carries the int32 values 0 and 30, then the prompt text. Each backslash marks an
    // answer the row is expected to show as Yes or No.
    r.int32(0).int32(30).str("Delete the order? \\YES  \\NO  ");
    host->sendFrame(r.bytes());
    waitingFor(dFprompt);
    CuScreen* scr = cuScreenAt(0);
    McsTerminal* t = sessAt(0)->term;
    int row = -1;
    // The loop stops at the first row that holds the prompt, because row leaves -1 there.
    for (int i = 0; i < scr->Rows && row < 0; ++i)
        if (rowText(0, i).find("Delete the order?") != std::string::npos)
            row = i;
    ASSERT_GE(row, 0);
    const std::string line = rowText(0, row);
    EXPECT_NE(line.find("Yes"), std::string::npos) << line;
    EXPECT_NE(line.find("No"), std::string::npos) << line;
    int starts = 0;
    // The map is indexed with mcsNumCol as the row width, which is not the screen's bufCols used
    // by rowText.
    for (int c = 0; c < t->mcsNumCol; ++c)
        if ((t->map[(size_t)row * t->mcsNumCol + c] & UTS_KIND) == UTS_SOE)
            ++starts;
    EXPECT_EQ(starts, 2) << "an entry start before each answer";
}

TEST_F(Cycle, ListInThreeChunksWaitsForTheOperatorOnlyAfterTheLast)
{
    const std::string rows[3] = {"APPLES  ", "PEARS   ", "PLUMS   "};
    std::string ma(MA_TEXT, ' ');
    // Only the low length byte is set, so each chunk's text must stay under 256 bytes. sub is 0
    // for the first two chunks and 3 for the last, and only that last one is expected to leave the
    // session waiting.
    auto chunk = [&](const std::string& text, int sub) {
        std::string area = ma;
        area[MA_TEXTLEN] = 0;
        area[MA_TEXTLEN + 1] = (char)text.size();
        area += text;
        Req r(dFlist, sub);
        r.str(area);
        return r;
    };
    // The first request announces the list; its text is the title.
    std::string area = ma + "Fruit";
    // The length is two bytes, high byte first: 0 and 5 for "Fruit". The two int32 values after it
    // equal the number of chunks and the row width used below.
    area[MA_TEXTLEN] = 0;
    area[MA_TEXTLEN + 1] = 5;
    Req announce(dFlist);
    announce.str(area).int32(3).int32(8);
    Bytes reply = exchange(announce);
    EXPECT_EQ(funcOf(reply), dFlist);
    for (int i = 0; i < 2; ++i) {
        reply = exchange(chunk(rows[i] + "\n", 0));
        EXPECT_EQ(funcOf(reply), dFlist);
        EXPECT_FALSE(sessAt(0)->flags & CHF_WAITINPUT) << "chunk " << i;
    }
    host->sendFrame(chunk(rows[2] + "\n", 3).bytes());
    waitingFor(dFlist);
    const McsListData& list = sessAt(0)->term->list;
    // 27 is three rows of 8 characters, each with its newline.
    ASSERT_EQ(list.received, 27);
    EXPECT_EQ(std::string((const char*)list.bytes.get(), 27), "APPLES  \nPEARS   \nPLUMS   \n");
}

// An ask screen is laid over the form below the cursor, takes the answer
// and goes again, the form under it back as it was.
TEST_F(Cycle, AskScreenOverlaysTheFormAndGoesWithTheAnswer)
{
    showForm("BASE", tenVariedFields("Z"));
    Req ask(dFask);
    ask.str("Delete the order?").str("");
    host->sendFrame(ask.bytes());
    waitingFor(dFask);
    McsTerminal* t = sessAt(0)->term;
    ASSERT_EQ(t->overlays, 1);
    // The ask screen's format name is compared over all eight bytes, blank padding included.
    EXPECT_EQ(std::string(t->stack[1].fmtName, 8), "KX$ASK  ");
    EXPECT_EQ(t->stack[1].top, 3) << "three rows below the cursor";
    type("Y");
    type({MCSK_TRANSMIT});
    Bytes reply;
    ASSERT_TRUE(host->next(&reply));
    EXPECT_EQ(funcOf(reply), dFask);
    EXPECT_EQ(t->overlays, 0);
    // Row 3 is where the ask was laid (stack[1].top). Seeing the base form's field there shows the
    // screen under the overlay was given back.
    EXPECT_EQ(rowText(0, 3).substr(0, 6), "F:ZZ00") << "the form under the ask is back";
}

// A form's input ends what the host was printing: the job is closed, its
// output complete on the port, and the next print data starts a new one.
TEST_F(Cycle, InputRequestClosesTheHostsPrintJob)
{
    // The port file is created or emptied in its own scope, so the stream is closed before the
    // session writes to it. Its contents afterwards are exactly what the job printed.
    const std::string port = dir + "/lpt1.out";
    cfgSetString("Hosts", "Print Mode", "LPT1RAW");
    cfgSetString("Options", "LPT1", port.c_str());
    { std::ofstream(port).flush(); }
    host->sendFrame(Req(MSR_REQ_PRINTON).bytes());
    host->sendFrame(Req(MSR_REQ_PRINTDATA).str("LINE ONE\r\n").bytes());
    // hostPrint turns nonzero only once the print frames have been handled, so the input request
    // that ends the job comes after them.
    ASSERT_TRUE(pumpUntil([] { return sessAt(0)->hostPrint != 0; }));
    showForm("CUST01", tenVariedFields("AB"));
    host->sendFrame(formsRequest(dFmsgi, "CUST01", tenVariedFields("AB"), 30).bytes());
    waitingFor(dFmsgi);
    EXPECT_EQ(sessAt(0)->hostPrint, 0) << "the job ended with the input request";
    std::ifstream in(port);
    std::stringstream printed;
    printed << in.rdbuf();
    EXPECT_EQ(printed.str(), "LINE ONE\r\n");
}

TEST_F(Cycle, UnsolicitedMessagesWaitForTheOperatorAndAreShownInTurn)
{
    const std::string text = "\x1b" "e" "CALL THE OFFICE";
    // The message is stored, not shown. unsolShow then paints it, returns 1 and takes the count
    // back to 0.
    exchange(Req(dFunsolmsg).str("").str(text));
    McsTerminal* t = sessAt(0)->term;
    EXPECT_EQ(t->unsolCount, 1);
    EXPECT_EQ(mcsKbdOps().unsolCount(*t), 1);
    EXPECT_EQ(mcsKbdOps().unsolShow(*t), 1);
    EXPECT_EQ(t->unsolCount, 0);
    EXPECT_NE(rowText(0, 0).find("CALL THE OFFICE"), std::string::npos) << rowText(0, 0);
}

// ---- merged data read back, and input on every level of a stack ----

// A forms request whose control block names the sign style and decimal
// character, with no output position given.
Req formsRequestWith(int func, const std::string& fmt, const std::string& text, uint8_t sign, uint8_t decimal)
{
    // The control block starts from controlBlock(30). Alignment is cleared, sign and decimal are
    // set, and all four output-row bytes are zeroed.
    std::string cb = controlBlock(30);
    cb[CB_ALIGN] = 0;
    cb[CB_SIGN] = (char)sign;
    cb[CB_DECIMAL] = (char)decimal;
    cb[CB_OUTROW] = cb[CB_OUTROW + 1] = cb[CB_OUTROW + 2] = cb[CB_OUTROW + 3] = 0;
    std::string ma(MA_TEXT, ' ');
    // The format name overwrites the start of a blank header. Capacity and text length are both
    // the text size, high byte first: a 21-byte text gives 0 and 21. Sizes above 65535 would lose
    // their upper bits.
    ma.replace(0, fmt.size(), fmt);
    ma[MA_CAPACITY] = (char)(text.size() >> 8);
    ma[MA_CAPACITY + 1] = (char)text.size();
    ma[MA_TEXTLEN] = (char)(text.size() >> 8);
    ma[MA_TEXTLEN + 1] = (char)text.size();
    ma += text;
    Req r(func);
    r.str(std::string("\0\0\0!\0\0\0\0", 8)).str(cb).str(ma).str("").str("").str("").chr(' ').shrt(1);
    return r;
}

struct RoundTrip {
    const char* name;
    // rows is spliced into a format source, and option 0x000100 there makes every field be read
    // back.
    const char* rows;       // the format's rows; every field is read back (option 0x100)
    std::string text;       // the host's message data
    uint8_t sign = 0x70;
    uint8_t decimal = '.';
    const char* shown = ""; // a piece of the first row as painted ("" not checked)
};

class CycleRoundTrip : public Cycle, public ::testing::WithParamInterface<RoundTrip> {};

// The host's data painted and transmitted at once comes back as it went out,
// field for field: every field kind, masked fields between others, signs.
TEST_P(CycleRoundTrip, MergedDataIsReadBackUnchanged)
{
    // The format name is "R" plus the case name cut to eight characters: MASKPLAIN gives RMASKPLA.
    const RoundTrip& c = GetParam();
    const std::string fmtName = ("R" + std::string(c.name)).substr(0, 8);
    const std::vector<uint8_t> fmt =
        fmtout::compile("format " + fmtName + "\n  options 0x000100\n  cursor 1 1\n" + c.rows + "end\n", fmtName);
    ASSERT_FALSE(fmt.empty()) << "the simulator's format library compiles the format";
    host->setFormat(fmtName, fmt);
    // The same data is painted and then requested as input. Transmit comes with no keys typed, so
    // the reply must rebuild the host's text from the screen alone.
    Bytes r = exchange(formsRequestWith(dFmsgo, fmtName, c.text, c.sign, c.decimal));
    ASSERT_EQ(funcOf(r), dFmsgo);
    // An empty shown skips the check on the painted row.
    if (*c.shown) {
        EXPECT_NE(rowText(0, 0).find(c.shown), std::string::npos) << rowText(0, 0);
    }
    host->sendFrame(formsRequestWith(dFmsgi, fmtName, c.text, c.sign, c.decimal).bytes());
    waitingFor(dFmsgi);
    type({MCSK_TRANSMIT});
    Bytes reply;
    ASSERT_TRUE(host->next(&reply));
    ASSERT_EQ(funcOf(reply), dFmsgi);
    const std::string ma = paramString(reply, P_MSGAREA);
    ASSERT_GE(ma.size(), (size_t)MA_TEXT);
    // The reply's text length is read high byte first, as formsRequestWith writes it.
    const int len = ((uint8_t)ma[MA_TEXTLEN] << 8) | (uint8_t)ma[MA_TEXTLEN + 1];
    EXPECT_EQ(len, (int)c.text.size());
    EXPECT_EQ(ma.substr(MA_TEXT, c.text.size()), c.text) << "row 0: " << rowText(0, 0) << "\nrow 1: " << rowText(0, 1);
}

// In NUMERIC, the zero-suppressed field holds 00056 in the message but shows "   56". The
// read-back must put its zeros back. MASK96 uses sign style 96 in place of 0x70, and MASKCOMA uses
// ',' as the decimal character.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CycleRoundTrip,
    ::testing::Values(
        RoundTrip{"ALPHA",
                  "  row field alnumup 4 \" \" field alnum 4 \" \" field alpha 4\n"
                  "  row field rup 4 \" \" field right 4 \" \" field ralpha 4\n",
                  "ABCDab cWXYZ  UP rgt  RA"},
        RoundTrip{"NUMERIC", "  row field numleft 5 \" \" field num 5 \" \" field numz 5 \" \" field numzl 5\n",
                  "00123012340005600789", 0x70, '.', "00123 01234    56 789"},
        // Masked fields take their digits from the message, not their
        // screen length: the fields after them keep their places.
        RoundTrip{"MASKMID",
                  "  row field alnum 3 \" \" field mask 10 mask=ZZ,ZZ9.99- digits=7 \" \" field alnum 2\n"
                  "  row field mask 7 mask=-ZZ9.99 digits=5 \" \" field num 4\n",
                  "ABC000125pXY0250p0042", 0x70, '.', "ABC     12.50- XY"},
        RoundTrip{"MASK96",
                  "  row field mask 8 mask=(ZZ9.99) digits=5 \" \" field mask 8 mask=ZZ9.99CR digits=5 \" \" "
                  "field mask 8 mask=ZZ9.99DB digits=5 \" \" field alnum 1\n",
                  "0012}1234J00050Z", 96, '.', "  (1.20) 123.41CR   0.50   Z"},
        RoundTrip{"MASKPLAIN",
                  "  row field mask 10 mask=$ZZ,ZZ9.99 digits=7 \" \" field mask 8 mask=99/99/99 digits=6 \" \" "
                  "field mask 3 mask=ZZ9 digits=3 \" \" field alnum 2\n",
                  "123456712312600701", 0x70, '.', "$12,345.67 12/31/26   7 01"},
        RoundTrip{"MASKCOMA", "  row field alnum 1 field mask 10 mask=ZZ,ZZ9.99- digits=7 field alnum 1\n",
                  "A123456vB", 0x70, ',', "A12.345,66-B"}),
    [](const auto& i) { return std::string(i.param.name); });

// One level of a stack: its format and data, and what the operator types
// into its first field.
struct Level {
    // firstRow serves both as the format's firstrow and as the cursor row. The cursor stands at
    // column 3, after the two-character label.
    const char* name;
    const char* rows;
    std::string data;
    int firstRow;
};

// Input is read back with the format of the level it is typed on, after
// overlays were pushed over it and taken off again.
TEST_F(Cycle, InputOnEveryLevelOfAStackIsReadBackWithThatLevelsFormat)
{
    const Level levels[] = {
        {"SBASE", "  row \"B:\" field alnum 6\n  row \"B:\" field alnum 6\n", "BASE01BASE02", 1},
        {"SOV1", "  row \"1:\" field alnum 3\n", "ab1", 5},
        {"SOV2", "  row \"2:\" field alnum 2 \" \" field alnum 2\n", "c2d2", 8},
        {"SOV3", "  row \"3:\" field alnum 5\n", "LEVEL", 11},
    };
    for (const Level& l : levels) {
        const std::string lib = std::string("format ") + l.name + "\n  options 0x000100\n  firstrow " +
                                std::to_string(l.firstRow) + "\n  cursor " + std::to_string(l.firstRow) + " 3\n" +
                                l.rows + "end\n";
        const std::vector<uint8_t> fmt = fmtout::compile(lib, l.name);
        ASSERT_FALSE(fmt.empty()) << l.name;
        host->setFormat(l.name, fmt);
    }
    // Input on the level on top: typed into the first field where the
    // cursor stands (the field's start at first, after what was typed
    // there when the level comes back), the rest as the host sent it.
    std::string screen[4];
    // screen holds the text each level should return, and at is where the next typing lands in it.
    // After "AA" and later "Y" on the base, BASE01BASE02 becomes AABASE... then AAYE01BASE02.
    size_t at[4] = {};
    for (int i = 0; i < 4; ++i)
        screen[i] = levels[i].data;
    auto input = [&](int level, const std::string& typed) {
        const Level& l = levels[level];
        host->sendFrame(formsRequestWith(dFmsgi, l.name, l.data, 0x70, '.').bytes());
        waitingFor(dFmsgi);
        type(typed);
        type({MCSK_TRANSMIT});
        screen[level].replace(at[level], typed.size(), typed);
        at[level] += typed.size();
        Bytes reply;
        ASSERT_TRUE(host->next(&reply));
        ASSERT_EQ(funcOf(reply), dFmsgi);
        const std::string ma = paramString(reply, P_MSGAREA);
        ASSERT_GE(ma.size(), (size_t)MA_TEXT);
        const int len = ((uint8_t)ma[MA_TEXTLEN] << 8) | (uint8_t)ma[MA_TEXTLEN + 1];
        EXPECT_EQ(len, (int)screen[level].size()) << l.name << " at depth " << (int)sessAt(0)->term->overlays;
        EXPECT_EQ(ma.substr(MA_TEXT, screen[level].size()), screen[level])
            << l.name << " at depth " << (int)sessAt(0)->term->overlays;
    };
    // The order is: paint the base and give it input; push three overlays with an X on each; then
    // restore one at a time and type a Y on each level uncovered. Each level keeps its earlier
    // typing in screen and at.
    ASSERT_EQ(funcOf(exchange(formsRequestWith(dFmsgo, levels[0].name, levels[0].data, 0x70, '.'))), dFmsgo);
    input(0, "AA");
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(funcOf(exchange(formsRequestWith(dFmsgov, levels[i].name, levels[i].data, 0x70, '.'))), dFmsgov);
        ASSERT_EQ(sessAt(0)->term->overlays, i);
        input(i, "X");
    }
    for (int i = 2; i >= 0; --i) {
        ASSERT_EQ(funcOf(exchange(formsRequestWith(dFmsgrs, "", "", 0x70, '.'))), dFmsgrs);
        ASSERT_EQ(sessAt(0)->term->overlays, i);
        input(i, "Y");
    }
}

// ---- the command image ----

struct Image {
    // slots is eight 8-byte slots, options 8 bytes, and chars at most 80, checked with blank
    // padding.
    const char* text;
    const char* slots;      // 64 characters
    const char* options;    // 8
    const char* chars;      // up to 80, blank padded
};

class CmdImage : public ::testing::TestWithParam<Image> {};

TEST_P(CmdImage, SplitsTheLineIntoSlotsOptionsAndCharacters)
{
    const Image& c = GetParam();
    // The area is filled with 0xEE, so a byte the call leaves unwritten cannot pass the blank and
    // zero checks.
    std::vector<uint8_t> ma(MCS_MSGAREA_SIZE, 0xEE);
    mcsCmdImage((const uint8_t*)c.text, (int)std::strlen(c.text), ma.data());
    EXPECT_EQ((ma[MA_TEXTLEN] << 8) | ma[MA_TEXTLEN + 1], MCS_CMDIMAGE_TEXT);
    std::string line((const char*)ma.data() + MA_TEXT, 80);
    EXPECT_EQ(line.substr(0, std::strlen(c.text)), c.text);
    // After the 80-byte copy of the line come 64 slot bytes, 8 option bytes and 80 characters.
    // Bytes 152 to 255 of the block must be zero.
    const char* block = (const char*)ma.data() + MA_TEXT + 80;
    EXPECT_EQ(std::string(block, 64), c.slots);
    EXPECT_EQ(std::string(block + 64, 8), c.options);
    std::string chars = std::string(c.chars) + std::string(80 - std::strlen(c.chars), ' ');
    EXPECT_EQ(std::string(block + 72, 80), chars);
    for (int i = 152; i < 256; ++i)
        ASSERT_EQ(block[i], 0) << "byte " << i;
}

// SLOTS only joins its eight string literals into one 64-character literal, and B8 is one empty
// slot.
#define SLOTS(a, b, c, d, e, f, g, h) a b c d e f g h
#define B8 "        "

// In the first line, ",ab" after the command word becomes the options AB, 42 fills a slot as
// 00000042, and the slash splits abc/de into ABC and DE. The characters keep their case, without
// the command word or the blanks. Nine numbers fill only eight slots, but all nine digits stay in
// the characters.
INSTANTIATE_TEST_SUITE_P(
    Lines, CmdImage,
    ::testing::Values(
        Image{"RUN,ab 42 abc/de", SLOTS("00000042", "ABC     ", "DE      ", B8, B8, B8, B8, B8), "AB      ",
              "42abc/de"},
        Image{"", SLOTS(B8, B8, B8, B8, B8, B8, B8, B8), B8, ""},
        Image{"   ;", SLOTS(B8, B8, B8, B8, B8, B8, B8, B8), B8, ""},
        Image{"COPY \"a b\",x", SLOTS("A B     ", "        ", "X       ", B8, B8, B8, B8, B8), B8, "a bx"},
        Image{"GO abcdefghij", SLOTS("ABCDEFGH", "IJ      ", B8, B8, B8, B8, B8, B8), B8, "abcdefghiij"},
        Image{"SET k=v", SLOTS("K       ", "V       ", B8, B8, B8, B8, B8, B8), B8, "k=v"},
        Image{"./prog x", SLOTS(".       ", "PROG    ", "X       ", B8, B8, B8, B8, B8), B8, "./progx"},
        Image{"X 1 2 3 4 5 6 7 8 9", SLOTS("00000001", "00000002", "00000003", "00000004", "00000005", "00000006",
                                          "00000007", "00000008"),
              B8, "123456789"},
        Image{"Q 12345678", SLOTS("12345678", B8, B8, B8, B8, B8, B8, B8), B8, "12345678"}),
    [](const auto& i) { return "case" + std::to_string(i.index); });

} // namespace
