// The help file's topics, and the help object's failures, without a display.
#include "xthelp/XtHelp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <fstream>

namespace {

// Feeds the parser byte strings held in memory, then drives one XtHelp object against a help file
// written to a temporary directory. No widget is ever created, so the second test judges the
// object by its return codes, its message text and the record of what it would have shown.
TEST(HelpFile, ParsesTopicsAndRefusesMalformedFiles) {
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        std::map<int, std::string> topics;
    };
    // The NUL case passes its length, 7, because a plain literal would end at the NUL and lose the
    // byte under test. The last case is 4 MiB of text plus the three bytes of its topic line.
    const Case cases[] = {
        {"two topics, preamble ignored", "preamble\n@10\nLogin\nmore\n@400\nFiles\n", true,
         {{10, "Login\nmore\n"}, {400, "Files\n"}}},
        {"topic line with blanks after the number", "@7  \r\nx\n", true, {{7, "x\n"}}},
        {"last line without a newline", "@1\nend", true, {{1, "end\n"}}},
        {"no topic", "just text\n", false, {}},
        {"number missing", "@\nx\n", false, {}},
        {"letters after the number", "@12a\nx\n", false, {}},
        {"number of ten digits", "@1234567890\nx\n", false, {}},
        {"reserved negative topic", "@-1\nx\n", false, {}},
        {"topic given twice", "@1\na\n@1\nb\n", false, {}},
        {"NUL byte", std::string("@1\na\0b\n", 7), false, {}},
        {"over 4 MiB", "@1\n" + std::string(4u << 20, 'x'), false, {}},
    };
    for (const auto& c : cases) {
        std::map<int, std::string> topics;
        std::string error;
        EXPECT_EQ(xthelp_parse(c.bytes, topics, error), c.ok) << c.name;
        // Compared for refused input too: the duplicate case expects an empty map although its
        // first topic 1 is well formed.
        EXPECT_EQ(topics, c.topics) << c.name;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.name;
        }
    }
}

TEST(HelpObject, FindsTheFileOnTheHelpPathAndRecordsWhatItShows) {
    auto dir = std::filesystem::temp_directory_path() / ("xthelp_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "vx_help.hlp") << "@400\nChoosing a file\n@10\nLogging in\n";
    // The missing first directory makes the search go on to the second entry.
    std::string path = "/nonexistent:" + dir.string();
    setenv("VX_HELP_PATH", path.c_str(), 1);
    xthelp_clear_record();

    XtHelp help;
    EXPECT_EQ(help.showHelpOnTopic(400), -1);  // no file yet
    EXPECT_EQ(help.setHelpFile("missing.hlp"), -1);
    EXPECT_NE(std::string(help.getMessage()).find("missing.hlp"), std::string::npos);
    ASSERT_EQ(help.setHelpFile("vx_help.hlp"), 0);
    EXPECT_EQ(help.showHelpOnTopic(400), 0);  // no widget: recorded, not shown
    EXPECT_EQ(help.showHelpOnTopic(999), -1);
    // The index is in ascending topic order, whereas the file has 400 before 10.
    EXPECT_EQ(help.topic_text(kXtHelpIndexTopic), "10  Logging in\n400  Choosing a file\n");
    EXPECT_FALSE(help.topic_text(kXtHelpUsingHelpTopic).empty());
    EXPECT_EQ(help.initialize(nullptr), -1);

    const auto& rec = xthelp_recorded();
    // One entry for each setHelpFile and showHelpOnTopic call; topic_text and the failed
    // initialize add none.
    ASSERT_EQ(rec.size(), 5u);
    EXPECT_EQ(rec[0], "fail no help file set");
    EXPECT_EQ(rec[2], "file " + (dir / "vx_help.hlp").string());
    EXPECT_EQ(rec[3], "topic 400");
    EXPECT_EQ(rec[4], "fail no help topic 999");
    unsetenv("VX_HELP_PATH");
    std::filesystem::remove_all(dir);
}

}  // namespace
