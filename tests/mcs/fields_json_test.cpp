// The fields of a painted form as JSON (korvex --fields): a format of every
// kind of field painted with a message, and what a scripted run reads back.
#include "mcs/fmtout_helpers.h"
#include "term/uts_rig.h"

#include "mcs/mcsfields.h"
#include "mcs/mcsfmt.h"

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh 24 by 80 rig with the format clock fixed; TearDown undoes both in reverse
// order.
class FieldsJson : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(utsrig::open(rig, 24, 80));
        mcsFmtSetClock(fmtout::fixedClock);
    }
    void TearDown() override {
        // Clears the clock set in SetUp so it does not carry into later tests.
        mcsFmtSetClock(nullptr);
        utsrig::close(rig);
    }
    // Compiles format T from the library text, lays the message text over a message area padded
    // with fill, gives blank areas A, B and C, and paints; the result is mcsFmtOut's, or -1 when
    // nothing compiled.
    int paint(const std::string& library, const std::string& text, char fill) {
        const std::vector<uint8_t> fmt = fmtout::compile(library, "T");
        EXPECT_FALSE(fmt.empty());
        if (fmt.empty()) return -1;
        const std::vector<uint8_t> ma = fmtout::messageArea("T", text, ' ', fill);
        std::vector<uint8_t> a(MCS_AREAA_SIZE, ' '), b(MCS_AREAB_SIZE, ' '), c(MCS_AREAC_SIZE, ' ');
        McsFmtOutArgs args;
        args.msgArea = ma;
        args.format = fmt;
        args.areaA = a;
        args.areaB = b;
        args.areaC = c;
        args.bottom = rig.rows - 1;
        args.right = rig.cols - 1;
        // The expected masked values depend on these: with them, 000001250 edits through ZZ,ZZ9.99
        // to 12.50.
        rig.fs->decimalChar = '.';
        rig.fs->currencyChar = '$';
        return mcsFmtOut(*rig.fs, args);
    }
    utsrig::Rig rig;
};

TEST_F(FieldsJson, EveryKindWithPositionProtectionAndShownValue) {
    const std::string lib =
        "format T\n"
        "  row \"Name (\" field alpha 6 \") Code (\" field alnumup 3 \")\"\n"
        "  row \"Qty  (\" field num 4 \") Price (\" field mask 9 mask=\"ZZ,ZZ9.99\" \")\"\n"
        "  row \"Total(\" field mask 9 mask=\"ZZ,ZZ9.99\" prot \")\"\n"
        "end\n";
    // The text splits by field length: "SMITH " (6), "A1 " (3), "0012" (4), "000001250" (9),
    // "000012345" (9). Blanks and suppressed zeros show as the '_' fill in unprotected fields but
    // as spaces in the protected total.
    ASSERT_EQ(paint(lib, "SMITH A1 0012000001250000012345", '_'), 0);
    EXPECT_EQ(mcsFieldsJson(*rig.fs),
              "[{\"row\":1,\"column\":7,\"length\":6,\"protected\":false,\"kind\":\"alphabetic\",\"value\":\"SMITH_\"},"
              "{\"row\":1,\"column\":21,\"length\":3,\"protected\":false,\"kind\":\"any\",\"value\":\"A1_\"},"
              "{\"row\":2,\"column\":7,\"length\":4,\"protected\":false,\"kind\":\"numeric\",\"value\":\"0012\"},"
              "{\"row\":2,\"column\":20,\"length\":9,\"protected\":false,\"kind\":\"masked\",\"value\":\"____12.50\"},"
              "{\"row\":3,\"column\":7,\"length\":9,\"protected\":true,\"kind\":\"masked\",\"value\":\"   123.45\"}]");
}

TEST_F(FieldsJson, QuotesAndBytesAreEscaped) {
    ASSERT_EQ(paint("format T\n  row field alnum 4\nend\n", "a\"\\\xe9", ' '), 0);
    EXPECT_EQ(mcsFieldsJson(*rig.fs),
              "[{\"row\":1,\"column\":1,\"length\":4,\"protected\":false,\"kind\":\"any\",\"value\":\"a\\\"\\\\\\u00e9\"}]");
}

TEST_F(FieldsJson, NoFormIsAnEmptyArray) {
    McsFormsState empty;
    EXPECT_EQ(mcsFieldsJson(empty), "[]");
}

}  // namespace
