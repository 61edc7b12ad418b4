// The language maps: the locale decides the workstation language, the
// "Lang" section may carry a user map, and built-in maps are written back.
#include "support/kvxtest.h"
#include "ui/keyboard.h"
#include "common/profile.h"
#include "plat/headless/headless.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Each test gets its own scratch folder named after it, holding the korvex.ini the profile calls
// use. The locale variables are process-wide and read by kbIntlFromLocale, so they are cleared
// both before and after.
class LangMaps : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = kvxtest::scratchDir(std::string("LangMaps_") + info->name());
        cfgSetFile((dir + "/korvex.ini").c_str());
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        unsetenv("LANG");
    }
    void TearDown() override
    {
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        unsetenv("LANG");
    }
    static std::string get(const char* key)
    {
        char v[64];
        cfgGetString("Lang", key, "<none>", v, sizeof v);
        return v;
    }
    std::string dir;
};

// found is 1 only for a known language; "C" and ja_JP give empty strings and the number 0. The
// number belongs to the locale as a whole: de_CH and it_CH both give 12, while de_DE and de_AT
// give 6.
TEST_F(LangMaps, LocaleGivesLanguageAndCountry)
{
    struct Case {
        const char* var;
        const char* value;
        const char* language;
        const char* country;
        int number;
    };
    const Case cases[] = {
        {"LANG", "de_DE.UTF-8", "deu", "Germany", 6},
        {"LANG", "de_CH.UTF-8", "des", "Switzerland", 12},
        {"LANG", "de_AT", "dea", "Austria", 6},
        {"LANG", "fr_CA.UTF-8", "frc", "Canada", 2},
        {"LANG", "fr_FR@euro", "fra", "France", 5},
        {"LANG", "it_CH.UTF-8", "ita", "Switzerland", 12},
        {"LANG", "en_GB.UTF-8", "eng", "United Kingdom", 1},
        {"LANG", "en_US.UTF-8", "enu", "United States", 0},
        {"LC_MESSAGES", "sv_SE.UTF-8", "sve", "Sweden", 11},
        {"LC_ALL", "nb_NO.UTF-8", "nor", "Norway", 8},
        {"LANG", "C", "", "", 0},
        {"LANG", "ja_JP.UTF-8", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setenv(c.var, c.value, 1);
        char lang[16], country[64];
        int found = kbIntlFromLocale(lang, sizeof lang, country, sizeof country);
        EXPECT_EQ(found, *c.language ? 1 : 0);
        EXPECT_STREQ(lang, c.language);
        EXPECT_STREQ(country, c.country);
        // A load writes the language it chose back to the file. Removing that key before each load
        // makes the number come from this case's locale, not the previous case's name.
        cfgSetString("Lang", "Language", nullptr);
        ASSERT_EQ(kbLoadLangMaps(), 0);
        EXPECT_EQ(kbLanguageCode(), c.number);
        // Unset so a case setting LC_ALL or LC_MESSAGES does not outrank the LANG of the cases
        // after it.
        unsetenv(c.var);
    }
}

TEST_F(LangMaps, LcAllWinsOverLcMessagesAndLang)
{
    setenv("LANG", "fr_FR.UTF-8", 1);
    setenv("LC_MESSAGES", "da_DK.UTF-8", 1);
    char lang[16], country[64];
    kbIntlFromLocale(lang, sizeof lang, country, sizeof country);
    EXPECT_STREQ(lang, "dan");
    setenv("LC_ALL", "fi_FI.UTF-8", 1);
    kbIntlFromLocale(lang, sizeof lang, country, sizeof country);
    EXPECT_STREQ(lang, "fin");
}

TEST_F(LangMaps, GermanLocaleWritesTheLangSection)
{
    setenv("LANG", "de_DE.UTF-8", 1);
    ASSERT_EQ(kbLoadLangMaps(), 0);
    EXPECT_EQ(kbLanguageCode(), 6);
    EXPECT_EQ(get("Language"), "deu");
    // The count is written with two digits. Each Map key holds a "from,to" pair in decimal, for
    // example "91,196" for '['.
    EXPECT_EQ(get("Maps"), "08");
    const char* want[] = {"64,167", "91,196", "92,214", "93,220", "123,228", "124,246", "125,252", "126,223"};
    for (int i = 0; i < 8; ++i) {
        char key[16];
        snprintf(key, sizeof key, "Map%03d", i);
        EXPECT_EQ(get(key), want[i]) << key;
    }
    // There are exactly eight German pairs; nothing is written past Map007.
    EXPECT_EQ(get("Map008"), "<none>");
    // The loaded map agrees with the written keys: '[' is 91 and maps to 196 (0xC4), as Map001
    // says.
    EXPECT_EQ(LangUNIXToWin('['), 0xC4);
    EXPECT_EQ(LangUNIXToWin('~'), 0xDF);
    EXPECT_EQ(LangUNIXToWin('#'), '#');
    EXPECT_EQ(LangWinToUNIX(0xFC), '}');
    // Values outside the map, including ones above a byte, come back unchanged.
    EXPECT_EQ(LangWinToUNIX(0x1234), 0x1234);
}

// A named language without a map count takes its built-in map, written
// back over old keys; the locale does not change a named language.
TEST_F(LangMaps, BuiltInMapReplacesOldKeysAndFollowsTheName)
{
    cfgSetString("Lang", "Language", "eng");
    // Twelve stale pairs, more than the built-in English map has.
    for (int i = 0; i < 12; ++i) {
        char key[16];
        snprintf(key, sizeof key, "Map%03d", i);
        cfgSetString("Lang", key, "1,2");
    }
    setenv("LANG", "fr_FR", 1);
    ASSERT_EQ(kbLoadLangMaps(), 0);
    // The name "eng" decides, not the French locale.
    EXPECT_EQ(kbLanguageCode(), 1);
    EXPECT_EQ(get("Language"), "eng");
    EXPECT_EQ(get("Maps"), "01");
    EXPECT_EQ(get("Map000"), "35,163");   // # shows as the pound sign
    // Every old key past the single built-in pair is removed, up to Map011.
    EXPECT_EQ(get("Map001"), "<none>");
    EXPECT_EQ(get("Map011"), "<none>");
    // US English changes nothing: no map keys at all.
    cfgSetString("Lang", "Language", nullptr);
    setenv("LANG", "en_US", 1);
    ASSERT_EQ(kbLoadLangMaps(), 0);
    EXPECT_EQ(get("Language"), "enu");
    EXPECT_EQ(get("Maps"), "<none>");
    EXPECT_EQ(get("Map000"), "<none>");
}

// A configured language and its map keys are the user's: a locale that
// suggests another language (or none, as C.UTF-8) changes neither the
// language nor the file, and the keys as written make the map.
TEST_F(LangMaps, ConfiguredLanguageAndItsMapsAreKept)
{
    // The user's own three pairs; the built-in German map would also map '{'.
    const std::string file = "[Lang]\nLanguage=deu\nMaps=03\nMap000=91,196\nMap001=92,214\nMap002=126,223\n";
    std::ofstream(dir + "/korvex.ini") << file;
    cfgSetFile((dir + "/korvex.ini").c_str());
    for (const char* locale : {"C.UTF-8", "fr_FR.UTF-8"}) {
        setenv("LANG", locale, 1);
        ASSERT_EQ(kbLoadLangMaps(), 0);
        EXPECT_EQ(kbLanguageCode(), 6) << locale;
        EXPECT_EQ(LangUNIXToWin('['), 196) << locale;
        EXPECT_EQ(LangUNIXToWin('~'), 223) << locale;
        EXPECT_EQ(LangUNIXToWin('{'), '{') << "the user's map, not the built-in one";
        const std::vector<uint8_t> now = kvxtest::readFile(dir + "/korvex.ini");
        // The file is compared byte for byte: loading writes nothing back for a configured
        // language.
        EXPECT_EQ(std::string(now.begin(), now.end()), file) << locale;
    }
}

// Writing the built-in map back on a full disk is reported once, as every
// other failed setting is, and leaves the file as it was.
TEST_F(LangMaps, FailedWriteBackIsReportedOnce)
{
    headlessReset();
    headlessEchoBoxes(false);
    // The 300-character comment line makes the file longer than the 32-byte size limit below, so
    // any rewrite of the file fails.
    const std::string file = "; " + std::string(300, 'x') + "\n[Options]\nPort=1\n";
    std::ofstream(dir + "/korvex.ini") << file;
    cfgSetFile((dir + "/korvex.ini").c_str());
    setenv("LANG", "de_DE", 1);
    {
        // The limit holds only for the load inside this scope.
        kvxtest::FileSizeLimit full(32);
        ASSERT_EQ(kbLoadLangMaps(), 0);
    }
    // The built-in map is still used even though saving it failed.
    EXPECT_EQ(kbLanguageCode(), 6);
    const std::vector<uint8_t> now = kvxtest::readFile(dir + "/korvex.ini");
    EXPECT_EQ(std::string(now.begin(), now.end()), file);
    ASSERT_EQ(headlessBoxes().size(), 1u);
    // rfind(..., 0) == 0 checks that the message text starts with this prefix; the error code
    // after it varies.
    EXPECT_EQ(headlessBoxes()[0].text.rfind("Saving 'Lang' in '" + dir + "/korvex.ini' failed with error ", 0), 0u)
        << headlessBoxes()[0].text;
}

TEST_F(LangMaps, UserMapOfAnUnknownLanguage)
{
    setenv("LANG", "de_DE", 1);
    cfgSetString("Lang", "Language", "xyz");
    // A single-digit count is accepted too; only pairs up to that count are read.
    cfgSetString("Lang", "Maps", "1");
    cfgSetString("Lang", "Map000", "91,196");
    cfgSetString("Lang", "Map001", "92,200");   // beyond the count: ignored
    ASSERT_EQ(kbLoadLangMaps(), 0);
    // A language the program does not know gives the number 0, though LANG names German.
    EXPECT_EQ(kbLanguageCode(), 0);
    EXPECT_EQ(LangUNIXToWin('['), 196);
    EXPECT_EQ(LangWinToUNIX(196), '[');
    EXPECT_EQ(LangUNIXToWin('\\'), '\\');
    EXPECT_EQ(get("Language"), "xyz") << "nothing written back";
    EXPECT_EQ(get("Maps"), "1");
}

TEST_F(LangMaps, BadUserEntriesAndCountsFallBack)
{
    cfgSetString("Lang", "Language", "xyz");
    cfgSetString("Lang", "Maps", "3");
    // Three rejected entries: a value above a byte, a pair without a second number, and a negative
    // value. None of them enters the map.
    cfgSetString("Lang", "Map000", "300,1");
    cfgSetString("Lang", "Map001", "65");
    cfgSetString("Lang", "Map002", "66,-1");
    ASSERT_EQ(kbLoadLangMaps(), 0);
    for (int c : {65, 66, 44})
        EXPECT_EQ(LangUNIXToWin(c), c);
    // A count above 100 uses the built-in map and writes it back.
    setenv("LANG", "de_DE", 1);
    cfgSetString("Lang", "Maps", "101");
    ASSERT_EQ(kbLoadLangMaps(), 0);
    EXPECT_EQ(kbLanguageCode(), 6);
    // Here the locale decides: the unknown name xyz is replaced by deu.
    EXPECT_EQ(get("Language"), "deu");
}

TEST(OemToAnsi, NationalCharactersOfCodePage437)
{
    // Pairs of (OEM code, expected result); 0x41 checks that a plain ASCII letter passes
    // unchanged.
    const std::pair<int, int> cases[] = {{0x15, 0xA7}, {0x8E, 0xC4}, {0x99, 0xD6}, {0x9A, 0xDC}, {0x84, 0xE4},
                                         {0xE1, 0xDF}, {0x9C, 0xA3}, {0xF8, 0xB0}, {0x9F, 0x83}, {0x41, 0x41}};
    for (auto [oem, ansi] : cases)
        EXPECT_EQ(kbOemToAnsi((uint8_t)oem), ansi) << oem;
}

}  // namespace
