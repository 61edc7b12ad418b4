// UTS input as a host asks for it over a real MCS connection: the option
// bits of its UTS input request reach the transmission, all of them.
#include "msr_helpers.h"

#include "mcs/mcskbd.h"

using namespace msrtest;

namespace {

constexpr int P_MSGAREA = 3;

class UtsInput : public FormsChannelTest {
protected:
    void utsOut(const std::string& stream)
    {
        Bytes reply = exchange(Req(dFutsoutraw).str(controlBlock(0)).str(stream));
        ASSERT_EQ(funcOf(reply), dFutsoutraw);
    }
    // A UTS input request with the option as the host packs it; the
    // operator transmits; the text the host gets.
    std::string transmitWith(const Req& request)
    {
        host->sendFrame(request.bytes());
        waitingFor(dFutsin);
        sessSelect(0);
        sessKeyTyped(MCSK_TRANSMIT);
        Bytes reply;
        EXPECT_TRUE(host->next(&reply));
        EXPECT_EQ(funcOf(reply), dFutsin);
        const std::string ma = paramString(reply, P_MSGAREA);
        if (ma.size() < (size_t)MA_TEXT)
            return "<no message area>";
        const size_t n = (size_t)((uint8_t)ma[MA_TEXTLEN] << 8 | (uint8_t)ma[MA_TEXTLEN + 1]);
        return ma.substr(MA_TEXT, n);
    }
};

TEST_F(UtsInput, EveryOptionBitOfTheRequestShapesTheTransmission)
{
    struct Case {
        const char* what;
        uint32_t option;
        std::string sent;
    };
    const std::string text = "o'brien";
    const Case cases[] = {
        {"plain", 0, std::string("\x1b\x0b\x22\x20\0\x0f\x1e", 7) + text},
        {"edited and upshifted", 0x80000200u, "O'BRIEN"},
        {"EBCDIC", 0x100, std::string("\x27\x0b\x7f\x40\0\x0f\x1e", 7) + text},
        {"DICE", 0x1000, std::string("\x10\x01\x03\x01\x1e", 5) + text},
        {"no start sequence, upshifted", 0x80000010u, "O'BRIEN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        utsOut("\x1b" "e\x1bM\x1b\x0b\x22\x20" + std::string("\0\x0f", 2) + "\x1e" + text);
        EXPECT_EQ(transmitWith(Req(dFutsin).int32(0).int32(30).int32((int32_t)c.option).shrt(0)), c.sent);
    }
    // A host that packs the option as one Char still has its low bits.
    utsOut("\x1b" "e\x1bM\x1b\x0b\x22\x20" + std::string("\0\x0f", 2) + "\x1e" + text);
    EXPECT_EQ(transmitWith(Req(dFutsin).int32(0).int32(30).chr(0x10).shrt(0)), text);
}

} // namespace
