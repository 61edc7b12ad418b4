// What the automation keeps in the configuration: macro texts come back
// from the file exactly as they were saved, and settings that cannot be
// written are reported.
#include "auto_fixture.h"

#include "auto/clip.h"
#include "common/profile.h"
#include "plat/headless/headless.h"
#include "support/kvxtest.h"

namespace {

using autotest::AutoTest;

std::string fileText(const std::string& path)
{
    const std::vector<uint8_t> b = kvxtest::readFile(path);
    return std::string(b.begin(), b.end());
}

// Quotes and blanks around a macro text survive the save and the next
// start: what the host gets is what was typed into the Macro Manager.
TEST_F(AutoTest, MacroTextsPlayAsSavedAfterARestart)
{
    struct Case {
        int slot;
        const char* text;
    };
    const Case cases[] = {
        {MAC_SLOT_BUTTON1, "\"hi\""},
        {MAC_SLOT_BUTTON1 + 1, "  ls  "},
        {MAC_SLOT_F1, "\"quoted\" and a blank "},
        {MAC_SLOT_F1 + 1, "plain"},
    };
    for (const Case& c : cases) macSetText(c.slot, c.text);
    ASSERT_EQ(macSave(), 0);
    macReset();   // a new start: the table comes from the file
    ASSERT_EQ(macLoad(), 4);
    auto host = openSession(0);
    for (const Case& c : cases) {
        ASSERT_NE(macroText(c.slot), nullptr);
        EXPECT_STREQ(macroText(c.slot), c.text);
        received(host);
        ASSERT_EQ(macroRun(c.slot), 0);
        ASSERT_TRUE(pumpUntil([] { return !macroRunning(); }));
        std::string got;
        ASSERT_TRUE(hostGets(host, c.text, &got)) << got;
        EXPECT_EQ(got, c.text);
    }
    EXPECT_NE(fileText(dir + "/korvex.ini").find("Key02=plain\n"), std::string::npos) << "plain texts stay plain";
}

// A macro save on a full disk is reported once and leaves the file whole.
TEST_F(AutoTest, FailedMacroSaveIsReportedAndKeepsTheFile)
{
    std::ofstream(dir + "/korvex.ini") << "; site\n[Macros]\nButton01=old\n" << std::string(200, ';') << "\n";
    ASSERT_EQ(macLoad(), 1);
    macSetText(MAC_SLOT_BUTTON1, "new");
    macSetText(MAC_SLOT_F1, "more");
    const std::string before = fileText(dir + "/korvex.ini");
    headlessClearBoxes();
    {
        kvxtest::FileSizeLimit full(64);
        EXPECT_EQ(macSave(), -1);
    }
    EXPECT_EQ(fileText(dir + "/korvex.ini"), before);
    ASSERT_EQ(headlessBoxes().size(), 1u);
    EXPECT_EQ(headlessBoxes()[0].text.rfind("Saving 'Macros' in '" + dir + "/korvex.ini' failed with error ", 0), 0u)
        << headlessBoxes()[0].text;
}

// A save is one write of the file: on a disk with room for a few more
// bytes but not for the whole section, nothing of it goes in, rather than
// the first keys without the rest.
TEST_F(AutoTest, AMacroSaveGoesInWholeOrNotAtAll)
{
    std::ofstream(dir + "/korvex.ini") << "; site\n[Macros]\nButton01=old\n";
    ASSERT_EQ(macLoad(), 1);
    const std::string before = fileText(dir + "/korvex.ini");
    for (int slot = 0; slot < MAC_SLOTS; ++slot) macSetText(slot, "a macro text of some length");
    headlessClearBoxes();
    {
        kvxtest::FileSizeLimit nearlyFull(long(before.size()) + 60);
        EXPECT_EQ(macSave(), -1);
    }
    EXPECT_EQ(fileText(dir + "/korvex.ini"), before);
    EXPECT_EQ(headlessBoxes().size(), 1u);
    ASSERT_EQ(macSave(), 0);
    macReset();
    EXPECT_EQ(macLoad(), MAC_SLOTS);
}

// The clipboard's options are settings like any other: a write that fails
// is reported.
TEST_F(AutoTest, FailedClipboardOptionWriteIsReported)
{
    std::ofstream(dir + "/korvex.ini") << "; site\n[Options]\nAutoCopy=ON\n" << std::string(200, ';') << "\n";
    const std::string before = fileText(dir + "/korvex.ini");
    headlessClearBoxes();
    {
        kvxtest::FileSizeLimit full(64);
        clipToggleAutoCopy();
        clipToggleIgnoreSpaces();
    }
    EXPECT_EQ(fileText(dir + "/korvex.ini"), before);
    ASSERT_EQ(headlessBoxes().size(), 2u);
    for (const HeadlessBox& b : headlessBoxes())
        EXPECT_EQ(b.text.rfind("Saving 'Options' in '" + dir + "/korvex.ini' failed with error ", 0), 0u) << b.text;
    clipToggleAutoCopy();
    clipToggleIgnoreSpaces();
}

} // namespace
