// The whole-field check and the leave-field check on a session screen.
#include "core/cuscr_fixture.h"
#include "mcs/mask_helpers.h"
#include "mcs/mcsfmt.h"

#include <string>

using namespace masktest;

namespace {

// Fixture for one 24 by 80 grid, selected and given a forms state of the same size, with '_' as
// the forms fill character so that blank positions show in the expected screens, as in "_12.50-".
class MaskScreen : public CuScreenTest {
protected:
    void SetUp() override
    {
        CuScreenTest::SetUp();
        openGrid(0, 24, 80);
        ASSERT_EQ(cuSelect(0), 0);
        ASSERT_EQ(mcsinit(fs, 24, 80), 0);
        fs.fillChar = '_';
    }

    // Field 1 at row 2, column 10, its cells numeric edit cells.
    McsField& field(const std::string& mask, const std::string& text)
    {
        // Field 1 is rebuilt on every call, so each test starts from its own mask and text. The
        // map cells are indexed row-major over the 80 columns opened in SetUp, and each is marked
        // 0x0003. The leave check test contrasts this with 0x0203. The cursor is set to column 12,
        // the field's third cell.
        McsField& f = fs.mcsFields[1];
        f = makeField(fs, mask, (int)text.size());
        f.row = 2;
        f.col = 10;
        f.flags |= MCSF_MODIFIED;
        cuPutText((const uint8_t*)text.data(), (int)text.size(), 2, 10, CU_ATTR_MCS_NORMAL);
        for (size_t i = 0; i < text.size(); ++i) fs.map[2 * 80 + 10 + i] = 0x0003;
        fs.fieldIndex = 1;
        fs.mcsRow = 2;
        fs.mcsCol = 12;
        return f;
    }

    // Reads back len cells of row 2 from column 10. The '?' prefill would show in the result if
    // cuGetText wrote fewer cells.
    std::string screen(int len)
    {
        std::string s((size_t)len, '?');
        cuGetText((uint8_t*)s.data(), len, 2, 10);
        return s;
    }

    McsFormsState fs;
};

TEST_F(MaskScreen, ReformatRewritesTheFieldOnTheScreen)
{
    const McsField& f = field("ZZ9.99-", "-12.5__");
    char msg[MCS_MSG_SIZE] = "";
    // Without reformat, a valid field keeps its typed form on screen. Only the call with reformat
    // set rewrites the cells, moving the sign to the trailing position and padding the decimals.
    EXPECT_EQ(mcsCheckMask(mcsEditCtxOf(fs, false, 0), &f, msg, sizeof msg, false), 0);
    EXPECT_EQ(screen(7), "-12.5__");
    EXPECT_EQ(mcsCheckMask(mcsEditCtxOf(fs, false, 0), &f, msg, sizeof msg, true), 0);
    EXPECT_EQ(screen(7), "_12.50-");
}

TEST_F(MaskScreen, TwoSignsStayAtLeaveButPassAtTransmit)
{
    const McsField& f = field("ZZ9.99-", "-12.5-_");
    char msg[MCS_MSG_SIZE] = "";
    // The leave check finds the field through fs.fieldIndex and the cursor set by field(), not
    // through a field pointer. It refuses the second sign and leaves the screen as typed. The
    // transmit check then accepts the same text and rewrites it.
    EXPECT_EQ(mcsLeaveFieldCheck(fs, mcsEditCtxOf(fs, false, 0), msg, sizeof msg), MCS_CHECK_REFUSED);
    EXPECT_STREQ(msg, "Extra Sign!");
    EXPECT_EQ(screen(7), "-12.5-_");
    EXPECT_EQ(mcsCheckMask(mcsEditCtxOf(fs, false, 0), &f, msg, sizeof msg, true), 0);
    EXPECT_EQ(screen(7), "_12.50-");
}

TEST_F(MaskScreen, LeaveCheckOnlyInNumericEditCells)
{
    field("ZZ9.99-", "-12.5-_");
    char msg[MCS_MSG_SIZE] = "";
    const McsEditCtx ctx = mcsEditCtxOf(fs, false, 0);
    // The cell under the cursor is changed, so the leave check's decision follows the cursor's
    // cell code.
    fs.map[2 * 80 + 12] = 0x0203;           // right-justified: a plain numeric cell
    EXPECT_EQ(mcsLeaveFieldCheck(fs, ctx, msg, sizeof msg), 0);
    fs.map[2 * 80 + 12] = 0x0003;
    fs.fieldIndex = 0;                      // not in a field of the table
    EXPECT_EQ(mcsLeaveFieldCheck(fs, ctx, msg, sizeof msg), 0);
    fs.fieldIndex = 1;
    fs.mcsFields[1].flags &= ~MCSF_MODIFIED;  // untouched fields pass
    EXPECT_EQ(mcsLeaveFieldCheck(fs, ctx, msg, sizeof msg), 0);
    fs.mcsFields[1].flags |= MCSF_MODIFIED;
    EXPECT_EQ(mcsLeaveFieldCheck(fs, ctx, msg, sizeof msg), MCS_CHECK_REFUSED);
}

TEST_F(MaskScreen, PlainNumericFieldPadsWithZerosOrFill)
{
    // A field with no mask has a length but no decimal places. With zeroSup 0 the value is padded
    // with zeros, "__42" to "0042". With zeroSup 4 every position may be suppressed, so "7   "
    // becomes the fill character three times before the 7.
    McsField& f = field("", "__42");
    char msg[MCS_MSG_SIZE] = "";
    EXPECT_EQ(mcsCheckMask(mcsEditCtxOf(fs, false, 0), &f, msg, sizeof msg, true), 0);
    EXPECT_EQ(screen(4), "0042");
    f.zeroSup = 4;
    cuPutText((const uint8_t*)"7   ", 4, 2, 10, CU_ATTR_MCS_NORMAL);
    EXPECT_EQ(mcsCheckMask(mcsEditCtxOf(fs, false, 0), &f, msg, sizeof msg, true), 0);
    EXPECT_EQ(screen(4), "___7");
}

TEST_F(MaskScreen, DecimalCommaFromTheFormsState)
{
    // The decimal character is set on the forms state, and mcsEditCtxOf carries it into the check.
    // With ',' as the decimal character, '.' becomes the thousands separator: "1234,5" is written
    // as "1.234,50".
    fs.decimalChar = ',';
    const McsField& f = field("Z,ZZ9.99", "1234,5__");
    char msg[MCS_MSG_SIZE] = "";
    EXPECT_EQ(mcsCheckMask(mcsEditCtxOf(fs, false, 0), &f, msg, sizeof msg, true), 0);
    EXPECT_EQ(screen(8), "1.234,50");
}

}  // namespace
