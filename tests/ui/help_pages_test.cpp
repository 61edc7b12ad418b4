// The help pages the Help menu and the dialogs open: every link between
// them leads to a page, the topics the dialogs name have a page, and the
// German and French folders hold the same pages as the English one.
#include "ui/uiframe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path helpDir(const char* language)
{
    const char* src = std::getenv("KVX_SOURCE_DIR");
    return fs::path(src ? src : ".") / "docs" / "help" / (std::string("kvx32") + language);
}

std::set<std::string> pages(const fs::path& dir)
{
    std::set<std::string> out;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".html")
                out.insert(e.path().filename().string());
    return out;
}

std::string slurp(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(HelpPages, LinksLeadToPagesAndEveryTopicHasOne)
{
    fs::path en = helpDir("en");
    std::set<std::string> have = pages(en);
    ASSERT_FALSE(have.empty()) << en;
    // Contents, index and the pages the Help menu and the dialogs open.
    for (const char* p : {"contents.html", "index.html", "sessions.html", "keys.html", "options.html", "forms.html",
                          "transfers.html", "printing.html", "macros.html"})
        EXPECT_TRUE(have.count(p)) << p;
    for (const std::string& page : have) {
        std::string text = slurp(en / page);
        EXPECT_NE(text.find("<title>"), std::string::npos) << page;
        for (size_t at = text.find("href=\""); at != std::string::npos; at = text.find("href=\"", at + 1)) {
            size_t end = text.find('"', at + 6);
            std::string target = text.substr(at + 6, end - at - 6);
            target = target.substr(0, target.find('#'));
            EXPECT_TRUE(have.count(target)) << page << " links to " << target;
        }
    }
}

TEST(HelpPages, TranslationsHoldTheSamePages)
{
    std::set<std::string> en = pages(helpDir("en"));
    for (const char* lang : {"de", "fr"})
        EXPECT_EQ(pages(helpDir(lang)), en) << lang;
}

// Alt with a letter reaches the host unless the program takes it: the keys
// page (every language) and the README name each letter the program takes,
// the session keys, and the Transmit key, which nothing else on the screen
// names.
TEST(HelpPages, KeysTablesListTransmitAndTheProgramsAltKeys)
{
    const char* src = std::getenv("KVX_SOURCE_DIR");
    std::vector<std::pair<std::string, std::string>> docs = {
        {"README.md", slurp(fs::path(src ? src : ".") / "README.md")}};
    for (const char* lang : {"en", "de", "fr"})
        docs.emplace_back(std::string("keys.html ") + lang, slurp(helpDir(lang) / "keys.html"));
    std::vector<std::string> keys = {"Transmit", "Ctrl+]", "Scroll Lock", "Alt+F1", "Alt+1", "Alt+=", "Alt+-"};
    int count = 0;
    const UiAccel* table = uiAccelTable(&count);
    for (int i = 0; i < count; ++i)
        if ((table[i].flags & UI_ACC_ALT) && !(table[i].flags & UI_ACC_CHAR) && table[i].key >= 'A' && table[i].key <= 'Z')
            keys.push_back(std::string("Alt+") + (char)table[i].key);
    ASSERT_GT(keys.size(), 10u);
    for (const auto& [name, text] : docs) {
        ASSERT_FALSE(text.empty()) << name;
        for (const std::string& key : keys)
            EXPECT_NE(text.find(key), std::string::npos) << name << " does not list " << key;
    }
}

} // namespace
