/*
 * Tests a packed message buffer made of a 24-byte header, which holds the parameter count (Prm)
 * and payload length, followed by parameters that each start with a four-byte head (a 16-bit
 * length, then a 16-bit type) and then their data. sampleBuffer builds one reply using every
 * append call, and the read and dump tests all walk that same buffer, while Raw spells out
 * expected or deliberately broken bytes by hand. Each parameter's offset follows from the sizes of
 * the parameters before it. A read of the wrong type or past Prm returns a fixed failure value,
 * and LogCapture checks the log lines and dumps it produces.
 */
#include "common/arc/packbuf.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "arc_helpers.h"

using arctest::count;
using arctest::LogCapture;
using arctest::Raw;
using arctest::testName;

namespace {

// A reply as the handler builds it: every append type once.
std::vector<std::uint8_t> sampleBuffer(std::array<std::uint8_t, 128>& room) {
  // 2, 1, 3 and 4*4096 show up in the dump as P2, Pri=1, Q3 and Seg=4, and the trailing 5 shows as
  // Sub=5; 21 is the kind the dump names dFmsgo.
  EXPECT_EQ(bufInit(room, 2, 1, 3, 4 * 4096, 21, 5), 0);
  // Stored as 16 bits, 0xFFFE reads back as -2, which the read and dump cases expect.
  EXPECT_EQ(bufAddShort(room, static_cast<std::int16_t>(0xFFFE)), 0);
  EXPECT_EQ(bufAddInt(room, 0x12345678), 0);
  EXPECT_EQ(bufAddChar(room, 'x'), 0);
  // A length of -1 stores "ab" as three bytes.
  EXPECT_EQ(bufAddString(room, "ab", -1), 0);
  EXPECT_EQ(bufAddString(room, "hello", 5), 0);
  // getBufSize is header plus payload, so the vector holds exactly the built bytes and none of the
  // unused room.
  return {room.begin(), room.begin() + getBufSize(room)};
}

TEST(PackBufBuild, WireBytes) {
  std::array<std::uint8_t, 128> room{};
  const std::vector<std::uint8_t> got = sampleBuffer(room);
  // The payload length 35 is each parameter's four-byte head plus its data: Short 2, Int 4, Char
  // 1, "ab" with its NUL 3, "hello" 5.
  Raw want = Raw::header(21, 5, 5, 6 + 8 + 5 + 7 + 9, 1, 2, 3, 4 * 4096);
  // Fixed-size types carry length 0; the type codes used are 1 Short, 2 Int, 0 Char and 3 String.
  want.u16(0).u16(1).u16(0xFFFE);
  want.u16(0).u16(2).u32(0x12345678);
  want.u16(0).u16(0).byte('x');
  // A negative length takes the terminating NUL too.
  want.u16(3).u16(3).text("ab").byte(0);
  want.u16(5).u16(3).text("hello");
  EXPECT_EQ(got, want.bytes);
  // 24 + 35 = 59, since the header takes 24 bytes.
  EXPECT_EQ(getBufSize(got), 24 + 35);
}

TEST(PackBufBuild, RefusesWhatDoesNotFit) {
  std::array<std::uint8_t, 40> room{};
  ASSERT_EQ(bufInit(room, 0, 0, 0, 0, 21, 0), 0);
  // Header 24 plus head 4 plus 10 bytes of data leaves 2 of the 40 bytes free.
  ASSERT_EQ(bufAddString(room, "0123456789", 10), 0); // 24 + 14 = 38
  const std::array<std::uint8_t, 40> before = room;
  // An Int needs 8 bytes and a Char 5, so both are refused, and the buffer must be left byte for
  // byte as it was.
  EXPECT_EQ(bufAddInt(room, 7), PACK_EROOM);
  EXPECT_EQ(bufAddChar(room, 'a'), PACK_EROOM);
  EXPECT_EQ(room, before);

  std::vector<std::uint8_t> big(40000);
  ASSERT_EQ(bufInit(big, 0, 0, 0, 0, 21, 0), 0);
  // The wire length is signed 16-bit.
  EXPECT_EQ(bufAddString(big, big.data(), 32768), PACK_ELENGTH);
  // After this call the payload is 4 + 32763 = 32767, the largest length the field can hold, so
  // the Char's 5 bytes are refused by the length field even though the 40000-byte vector has
  // space.
  EXPECT_EQ(bufAddString(big, big.data(), 32767 - 4), 0);
  EXPECT_EQ(bufAddChar(big, 'a'), PACK_EROOM);

  std::array<std::uint8_t, 10> tiny{};
  // Ten bytes cannot hold even the 24-byte header.
  EXPECT_EQ(bufInit(tiny, 0, 0, 0, 0, 21, 0), PACK_EROOM);

  // A header whose payload length is -1 makes the buffer unfit for appending, even with room
  // behind it.
  std::vector<std::uint8_t> negative = Raw::header(21, 0, 0, -1).bytes;
  negative.resize(64);
  EXPECT_EQ(bufAddChar(negative, 'a'), PACK_EBADBUF);
}

struct ReadCase {
  const char* what;
  int (*read)(std::span<const std::uint8_t>);
  int expected;
};

// Reading a Short as an Int sign-extends to -2, reading an Int as a Short keeps only the low 16
// bits, number 0 reads like 1, and bufParamLen gives the data size or -1 past Prm.
const ReadCase kReads[] = {
    {"Short 0xFFFE as Int", [](std::span<const std::uint8_t> b) { return static_cast<int>(bufGetInt(b, 1)); }, -2},
    {"Short", [](std::span<const std::uint8_t> b) { return static_cast<int>(bufGetShort(b, 1)); }, -2},
    {"Int", [](std::span<const std::uint8_t> b) { return static_cast<int>(bufGetInt(b, 2)); }, 0x12345678},
    {"Int as Short: low 16 bits", [](std::span<const std::uint8_t> b) { return static_cast<int>(bufGetShort(b, 2)); },
     0x5678},
    {"Char", [](std::span<const std::uint8_t> b) { return bufGetChar(b, 3); }, 'x'},
    {"n 0 is the first", [](std::span<const std::uint8_t> b) { return static_cast<int>(bufGetShort(b, 0)); }, -2},
    {"len Short", [](std::span<const std::uint8_t> b) { return bufParamLen(b, 1); }, 2},
    {"len Int", [](std::span<const std::uint8_t> b) { return bufParamLen(b, 2); }, 4},
    {"len Char", [](std::span<const std::uint8_t> b) { return bufParamLen(b, 3); }, 1},
    {"len String", [](std::span<const std::uint8_t> b) { return bufParamLen(b, 5); }, 5},
    {"len missing", [](std::span<const std::uint8_t> b) { return bufParamLen(b, 6); }, -1},
};

TEST(PackBufRead, Values) {
  std::array<std::uint8_t, 128> room{};
  const std::vector<std::uint8_t> buf = sampleBuffer(room);
  for (const ReadCase& c : kReads) EXPECT_EQ(c.read(buf), c.expected) << c.what;

  // The pointer goes to the data inside the buffer; "hello" was stored without a NUL, hence the
  // explicit length of 5.
  const std::uint8_t* s = bufGetString(buf, 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s), 5), "hello");
  // 24 + 6 + 8 + 5 is where parameter 4's head starts, so bufFindParam points at the head, not at
  // the data.
  EXPECT_EQ(bufFindParam(buf, 4), buf.data() + 24 + 6 + 8 + 5);

  std::array<std::uint8_t, 3> small{};
  // The copy stops at the destination's size and returns the count copied, here 3, with no NUL
  // added.
  EXPECT_EQ(bufCopyString(buf, 5, small), 3);
  EXPECT_EQ(std::string(small.begin(), small.end()), "hel");
  std::array<std::uint8_t, 16> large{};
  // For "ab" the stored NUL is copied as an ordinary byte, giving 3.
  EXPECT_EQ(bufCopyString(buf, 4, large), 3);
  EXPECT_EQ(std::memcmp(large.data(), "ab\0", 3), 0);
}

struct FailCase {
  const char* what;
  int (*read)(std::span<const std::uint8_t>);
  int failure;
};

// Failure values by reader: 0xFF for Char, -1 for Int and Short, nullptr for String and 0 for a
// copy, including a copy into an empty destination.
const FailCase kFailures[] = {
    {"Char of a Short", [](std::span<const std::uint8_t> b) { return bufGetChar(b, 1); }, 0xFF},
    {"Int of a Char", [](std::span<const std::uint8_t> b) { return static_cast<int>(bufGetInt(b, 3)); }, -1},
    {"Short of a String", [](std::span<const std::uint8_t> b) { return static_cast<int>(bufGetShort(b, 5)); }, -1},
    {"String of an Int",
     [](std::span<const std::uint8_t> b) { return bufGetString(b, 2) == nullptr ? -1 : 0; }, -1},
    {"copy of a Char",
     [](std::span<const std::uint8_t> b) {
       std::array<std::uint8_t, 8> d{};
       return bufCopyString(b, 3, d);
     },
     0},
    {"copy into nothing", [](std::span<const std::uint8_t> b) { return bufCopyString(b, 5, {}); }, 0},
};

TEST(PackBufRead, InsistFailuresLogAndDump) {
  std::array<std::uint8_t, 128> room{};
  const std::vector<std::uint8_t> buf = sampleBuffer(room);
  for (const FailCase& c : kFailures) {
    // A capture per case lets each case show exactly one insist line of its own.
    LogCapture log(testName());
    EXPECT_EQ(c.read(buf), c.failure) << c.what;
    const std::string text = log.text();
    EXPECT_EQ(count(text, "ERROR: insist failed at "), 1) << c.what;
    EXPECT_NE(text.find(" of packbuf.cpp\n"), std::string::npos) << c.what;
    EXPECT_NE(text.find("Dump dFmsgo     buffer P2 Pri=1 Q3 Seg=4 Sub=5 Prm=5\n"), std::string::npos) << c.what;
  }
}

// A parameter beyond Prm: finding it only says so; a reader also fails its
// insist check and dumps the buffer, as for a parameter of the wrong type.
TEST(PackBufRead, WantParamBeyondPrm) {
  // Two parameters, an Int of 9 and a Char, with 8 + 5 = 13 bytes of payload; kind 22 is dumped as
  // dFmsgi.
  std::vector<std::uint8_t> buf = Raw::header(22, 0, 2, 11).u16(0).u16(2).u32(9).u16(0).u16(0).byte('a').bytes;
  {
    LogCapture log(testName());
    // Finding alone logs only "Want param" with the source location, with no insist failure and no
    // dump.
    EXPECT_EQ(bufFindParam(buf, 3), nullptr);
    EXPECT_EQ(bufParamLen(buf, 3), -1);
    const std::string text = log.text();
    EXPECT_EQ(count(text, " Want param 3 of only 2\n"), 1);
    EXPECT_NE(text.find("packbuf.cpp:"), std::string::npos);
    EXPECT_EQ(text.find("insist"), std::string::npos);
    EXPECT_EQ(text.find("Dump "), std::string::npos);
  }
  std::array<std::uint8_t, 8> dest{};
  // std::function lets the lambdas capture buf and dest by reference; each reader must log "Want
  // param", fail insist and dump.
  const struct {
    const char* what;
    std::function<int()> read;
    int failure;
  } readers[] = {
      {"bufGetInt", [&] { return bufGetInt(buf, 3); }, -1},
      {"bufGetShort", [&] { return static_cast<int>(bufGetShort(buf, 3)); }, -1},
      {"bufGetChar", [&] { return bufGetChar(buf, 3); }, 0xFF},
      {"bufGetString", [&] { return bufGetString(buf, 3) ? 1 : 0; }, 0},
      {"bufCopyString", [&] { return bufCopyString(buf, 3, dest); }, 0},
  };
  for (const auto& r : readers) {
    LogCapture log(testName());
    EXPECT_EQ(r.read(), r.failure) << r.what;
    const std::string text = log.text();
    EXPECT_EQ(count(text, " Want param 3 of only 2\n"), 1) << r.what;
    EXPECT_EQ(count(text, "ERROR: insist failed at "), 1) << r.what;
    EXPECT_NE(text.find(" of packbuf.cpp\n"), std::string::npos) << r.what;
    EXPECT_NE(text.find("Dump dFmsgi     buffer P"), std::string::npos) << r.what;
  }
  // A valid read of parameter 1 logs no error, which ties the earlier errors to asking past Prm.
  LogCapture log(testName());
  EXPECT_EQ(bufGetInt(buf, 1), 9);
  EXPECT_EQ(log.text().find("ERROR"), std::string::npos);
}

TEST(PackBufRead, NegativeLenMeansNoParameters) {
  // Prm says 1, but len 0xFFFF (negative) wins.
  std::vector<std::uint8_t> buf = Raw::header(21, 0, 1, 0xFFFF).u16(0).u16(0).byte('a').bytes;
  LogCapture log(testName(), "t");
  EXPECT_EQ(bufParamLen(buf, 1), -1);
  EXPECT_EQ(bufGetChar(buf, 1), 0xFF);
  // A negative length counts as no payload, so the size is the header alone.
  EXPECT_EQ(getBufSize(buf), 24);
  dumpbuf(buf);
  const std::string text = log.text();
  EXPECT_NE(text.find("Want param 1 of only 0\n"), std::string::npos);
  EXPECT_NE(text.find("dumpbuf: len is -1 so assume 0 prms\n"), std::string::npos);
  // The dump assumes zero parameters, so the Char is never shown.
  EXPECT_EQ(text.find(" Char "), std::string::npos);
}

TEST(PackBufSize, HeaderOnlyAndBadTypes) {
  EXPECT_EQ(getBufSize(Raw::header(21, 0, 0, 0).bytes), 24);

  // Parameter 2 has type 7, which is not a known type; getBufSize then falls back to 24 and logs
  // all 38 bytes as ZENBUF.
  std::vector<std::uint8_t> bad = Raw::header(21, 0, 2, 10).u16(0).u16(1).u16(7).u16(0).u16(7).u32(0).bytes;
  LogCapture log(testName());
  EXPECT_EQ(getBufSize(bad), 24);
  EXPECT_EQ(bufParamLen(bad, 2), -1);
  const std::string text = log.text();
  EXPECT_NE(text.find("ERROR:  2 Bad type 7 (0x7)\n"), std::string::npos);
  EXPECT_NE(text.find("---- getBufSize ZENBUF len=38 "), std::string::npos);
}

// Heads that claim more than arrived: nothing is read past the buffer.
TEST(PackBufBounds, TruncatedParameters) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    int n; // the parameter that lies outside
  };
  // Per case: a 100-byte string with 3 bytes present, a length of 0x8000 that reads negative, Prm
  // 3 with one Char, half a head, an Int head with 2 data bytes, and a 6-byte header.
  const Case cases[] = {
      {"string longer than the buffer", Raw::header(21, 0, 1, 104).u16(100).u16(3).text("abc").bytes, 1},
      {"negative string length", Raw::header(21, 0, 1, 4).u16(0x8000).u16(3).bytes, 1},
      {"Prm beyond the bytes", Raw::header(21, 0, 3, 5).u16(0).u16(0).byte('a').bytes, 2},
      {"half a head", Raw::header(21, 0, 1, 4).u16(0).bytes, 1},
      {"Int cut short", Raw::header(21, 0, 1, 8).u16(0).u16(2).u16(1).bytes, 1},
      {"short header", Raw{}.u32(1).u16(2).bytes, 1},
  };
  for (const Case& c : cases) {
    LogCapture log(testName());
    // Exact-size heap copies, so a read past the end is caught by the sanitizers.
    std::vector<std::uint8_t> buf(c.bytes);
    // Every case falls back to the header size of 24, including the 6-byte buffer.
    EXPECT_EQ(getBufSize(buf), 24) << c.what;
    EXPECT_EQ(bufGetString(buf, c.n), nullptr) << c.what;
    EXPECT_EQ(bufGetInt(buf, c.n), -1) << c.what;
    EXPECT_EQ(bufParamLen(buf, c.n), -1) << c.what;
    dumpbuf(buf);
    // Each broken buffer must leave some log text, from the reads or from the dump.
    EXPECT_FALSE(log.text().empty()) << c.what;
  }
}

TEST(PackBufDump, Lines) {
  std::array<std::uint8_t, 128> room{};
  const std::vector<std::uint8_t> buf = sampleBuffer(room);
  LogCapture log(testName());
  dumpbuf(buf);
  const std::string text = log.text();
  // String data follows on hex lines, so only the start of each "----" line is matched.
  for (const char* line : {"Dump dFmsgo     buffer P2 Pri=1 Q3 Seg=4 Sub=5 Prm=5\n", " 1 Short -2\n",
                           " 2 Int   305419896   (0x12345678)\n", " 3 Char  'x' x78\n", "----  4 String len=3 ",
                           "----  5 String len=5 ", "End of dump dFmsgo     buffer\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(PackBufDump, ThirteenParametersAreShownRaw) {
  // Thirteen Char parameters of 5 bytes each make 65 bytes of payload; the padding to 256 bytes
  // keeps the raw listing in bounds.
  Raw r = Raw::header(21, 0, 13, 13 * 5);
  for (int i = 0; i < 13; ++i) r.u16(0).u16(0).byte('A' + i);
  std::vector<std::uint8_t> buf = r.bytes;
  buf.resize(256, 0x20);
  LogCapture log(testName());
  dumpbuf(buf);
  const std::string text = log.text();
  EXPECT_NE(text.find("Dump dFmsgo     buffer P0 Pri=0 Q0 Seg=0 Sub=0 Prm=13\n"), std::string::npos);
  // With 13 parameters no parameter lines and no closing line appear, only the raw ZENBUF block.
  EXPECT_NE(text.find("---- ZENBUF len=200 "), std::string::npos);
  EXPECT_EQ(text.find(" Char "), std::string::npos);
  EXPECT_EQ(text.find("End of dump"), std::string::npos);
}

TEST(PackBufDump, UnprintableCharBadTypeAndOneParameter) {
  LogCapture log(testName());
  // A negative kind is dumped in upper case, and the unprintable 0x07 shows as '.'.
  dumpbuf(Raw::header(-21, 0, 1, 5).u16(0).u16(0).byte(0x07).bytes);
  // Seg -8191 / 4096 truncates to -1; the second parameter has type 9, and len=33 is the 24 + 5 +
  // 4 bytes actually present, not the header's 10.
  dumpbuf(Raw::header(203, 0, 2, 10, 0, 0, 0, -8191).u16(0).u16(0).byte('a').u16(0).u16(9).bytes);
  const std::string text = log.text();
  EXPECT_NE(text.find("Dump DFMSGO     buffer"), std::string::npos);
  EXPECT_NE(text.find(" 1 Char  '.' x07\n"), std::string::npos);
  // One parameter shown: no closing line.
  EXPECT_EQ(text.find("End of dump DFMSGO"), std::string::npos);
  // Seg / 4096 rounds toward zero.
  EXPECT_NE(text.find("Dump dF#203     buffer P0 Pri=0 Q0 Seg=-1 Sub=0 Prm=2\n"), std::string::npos);
  EXPECT_NE(text.find("ERROR:  2 Bad type 9 (0x9)\n"), std::string::npos);
  EXPECT_NE(text.find("---- Dump ZENBUF len=33 "), std::string::npos);
  EXPECT_EQ(text.find("End of dump dF#203"), std::string::npos);
}

TEST(PackBufDump, TextSinkHasNoTimeStamps) {
  std::array<std::uint8_t, 128> room{};
  const std::vector<std::uint8_t> buf = sampleBuffer(room);
  std::string out;
  // The text sink writes the same lines as the log without time stamps, so the whole output can be
  // compared; string data is shown as hex in groups of four bytes with its characters in quotes
  // and '.' for the NUL.
  dumpbufText(buf, out);
  const std::string want =
      "Dump dFmsgo     buffer P2 Pri=1 Q3 Seg=4 Sub=5 Prm=5\n"
      " 1 Short -2\n"
      " 2 Int   305419896   (0x12345678)\n"
      " 3 Char  'x' x78\n"
      "----  4 String len=3  ----\n"
      " 000000 : 616200                                                'ab.'\n"
      "\n"
      "----  5 String len=5  ----\n"
      " 000000 : 68656C6C 6F                                           'hello'\n"
      "\n"
      "End of dump dFmsgo     buffer\n";
  EXPECT_EQ(out, want);
}

} // namespace
