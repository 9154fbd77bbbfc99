// Print jobs against fake lp, lpstat and converter programs first on PATH: the argument
// vectors lp gets, the language rule, hostile printer names and titles, the kept file when
// the converter is missing, the in-process copy, and the table's text export.
#include "apptk/PrinterObject.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <regex>

#include "apptk/FakeSpooler.h"
#include "apptk/Lpstat.h"

using apptk::parse_lpstat_default;
using apptk::parse_lpstat_devices;

namespace {

using apptk_testing::Args;
using apptk_testing::FakeSpooler;
namespace fs = std::filesystem;

// A job over a file of known text, in a folder of the test's own (also the working
// directory, so that anything a command line ran would show there).
class PrintJob : public ::testing::Test {
  protected:
    // The old working directory is read before the switch so that TearDown can go back. Clearing
    // the message keeps an earlier test's failure text from being taken for this one's. The fake
    // programs are already on PATH, as fake_ is built with the fixture.
    void SetUp() override {
        char tmpl[] = "/tmp/vx_print_test_XXXXXX";
        work_ = mkdtemp(tmpl);
        old_cwd_ = fs::current_path();
        fs::current_path(work_);
        doc_ = (work_ / "report.txt").string();
        std::ofstream(doc_) << "alpha\tbeta\n";
        set_error_message(nullptr);
    }
    // Leaves the folder before deleting it, so the process never stands in a removed directory and
    // the next test can read its working directory.
    void TearDown() override {
        fs::current_path(old_cwd_);
        fs::remove_all(work_);
    }
    // The files in the working folder besides the document.
    std::vector<std::string> strays() const {
        // Returns bare file names: a command such as "touch pwned" run from here would show up as
        // "pwned".
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(work_))
            if (e.path() != doc_) out.push_back(e.path().filename().string());
        return out;
    }

    FakeSpooler fake_;
    fs::path work_, old_cwd_;
    std::string doc_;
};

// Each case compares the whole argument vector, so an extra, missing or split argument fails it.
// "printer and title" must give lp -s -c -n3 -d vxtest -t "Weekly report" and then the document,
// with the title as one argument. The name "default", a null printer and an empty or null title
// add no option.
TEST_F(PrintJob, LpGetsOneArgumentPerOptionWithoutAShell) {
    struct Case {
        const char* name;
        int copies;
        const char* printer;
        const char* title;
        Args want_options;  // between "-n<copies>" and the file
    } cases[] = {
        {"the default printer and no title", 1, "default", "", {}},
        {"no printer set", 2, nullptr, nullptr, {}},
        {"printer and title", 3, "vxtest", "Weekly report", {"-d", "vxtest", "-t", "Weekly report"}},
        {"command substitution stays text", 1, "$(touch pwned)", "$(touch pwned2)",
         {"-d", "$(touch pwned)", "-t", "$(touch pwned2)"}},
        {"backticks, quotes and blanks stay one argument", 1, "a `touch bt` b", "it's \"quoted\"; touch semi",
         {"-d", "a `touch bt` b", "-t", "it's \"quoted\"; touch semi"}},
        {"a printer name like an option stays the option's value", 1, "-h", "-o",
         {"-d", "-h", "-t", "-o"}},
    };
    fake_.lang().unset();
    for (const auto& c : cases) {
        // Without this, a case in which lp never ran would be compared with the vector of the case
        // before.
        fake_.reset();
        PrinterObjectFile job(doc_.c_str());
        job.set_print_type(kPrintPostScript);
        job.set_copies(c.copies);
        job.set_printer(c.printer);
        job.set_title(c.title);
        EXPECT_EQ(job.print_to_printer(nullptr), 1) << c.name;
        Args want{"lp", "-s", "-c", "-n" + std::to_string(c.copies)};
        want.insert(want.end(), c.want_options.begin(), c.want_options.end());
        want.push_back(doc_);
        EXPECT_EQ(fake_.argv("lp"), want) << c.name;
    }
    // Had a shell seen the names or titles, the touch commands in them would have left pwned,
    // pwned2, bt or semi in the working folder.
    EXPECT_TRUE(strays().empty()) << "nothing of a name or title ran";
}

// Text goes straight to lp when LANG is unset or is exactly C, en_US or en_UK. The match is on the
// whole value, so en_US.UTF-8 is converted like de_DE. PostScript skips the converter even under
// de_DE.
TEST_F(PrintJob, TheLanguageDecidesWhetherTextGoesThroughTheConverter) {
    struct Case {
        const char* name;
        const char* lang;  // null: unset
        int type;
        bool converted;
    } cases[] = {
        {"LANG unset", nullptr, kPrintText, false},
        {"C", "C", kPrintText, false},
        {"en_US", "en_US", kPrintText, false},
        {"en_UK", "en_UK", kPrintText, false},
        {"another language", "de_DE", kPrintText, true},
        {"a longer name of English", "en_US.UTF-8", kPrintText, true},
        {"PostScript under another language", "de_DE", kPrintPostScript, false},
    };
    for (const auto& c : cases) {
        fake_.reset();
        if (c.lang) fake_.lang().set(c.lang);
        else fake_.lang().unset();
        PrinterObjectFile job(doc_.c_str());
        job.set_print_type(c.type);
        job.set_printer("vxtest");
        ASSERT_EQ(job.print_to_printer(nullptr), 1) << c.name;
        if (c.converted) {
            // The converter setting "fakeconv -p -" is split at its blanks and the document is
            // added as the last argument.
            EXPECT_EQ(fake_.argv("fakeconv"), (Args{"fakeconv", "-p", "-", doc_})) << c.name;
            // No file name at the end: lp must read the converter's output from its standard
            // input.
            EXPECT_EQ(fake_.argv("lp"), (Args{"lp", "-s", "-c", "-n1", "-d", "vxtest"})) << c.name;
            // The fake converter prints CONVERTED and then its last argument's content, so this
            // text proves that the two programs were joined by the pipe and that lp read to the
            // end.
            EXPECT_EQ(fake_.read("lp.stdin"), "CONVERTED\nalpha\tbeta\n") << c.name;
        } else {
            EXPECT_TRUE(fake_.argv("fakeconv").empty()) << c.name;
            EXPECT_EQ(fake_.argv("lp"), (Args{"lp", "-s", "-c", "-n1", "-d", "vxtest", doc_})) << c.name;
        }
    }
}

// Each block provokes one failure and checks both the 0 result and the message left behind. The
// blocks share fake_ and the working folder, so each one clears what could disturb the next.
TEST_F(PrintJob, FailuresLeaveTheirTextAndNeverReportSuccess) {
    fake_.lang().unset();
    {
        PrinterObjectFile job;
        EXPECT_EQ(job.print_to_printer(nullptr), 0);
        EXPECT_STREQ(get_error_message(), "_filename is NULL.");
    }
    {
        // The fake lp exits with the number in this file, so lp starts and reads its input but
        // reports failure.
        fake_.write("lp.status", "1");
        PrinterObjectFile job(doc_.c_str());
        EXPECT_EQ(job.print_to_printer(nullptr), 0);
        EXPECT_STREQ(get_error_message(), "Print failed.");
    }
    {
        // Also removes lp.status, which would otherwise make later lp runs fail.
        fake_.reset();
        PrinterObjectFile job(doc_.c_str());
        EXPECT_EQ(job.print_to_file((work_ / "no-such-dir" / "out.txt").c_str()), 0);
        EXPECT_STREQ(get_error_message(), "The file you specify is not writable.");
        // The same job object is used again after its failure, so a bad destination must not spoil
        // a later attempt.
        EXPECT_EQ(job.print_to_file((work_ / "copy.txt").c_str()), 1);
        std::ifstream f(work_ / "copy.txt");
        // The extra parentheses keep this from being parsed as a function declaration.
        std::string got((std::istreambuf_iterator<char>(f)), {});
        EXPECT_EQ(got, "alpha\tbeta\n");
        fs::remove(work_ / "copy.txt");
    }
    {
        PrinterObjectFile job((work_ / "missing.txt").c_str());
        EXPECT_EQ(job.print_to_file((work_ / "copy.txt").c_str()), 0);
        EXPECT_STREQ(get_error_message(), "Temporary file is not readable.");
        // fs::remove accepts a file that does not exist, so this works whether or not the failed
        // copy created its destination.
        fs::remove(work_ / "copy.txt");
    }
}

// A table job whose writer puts fixed text into the job's temporary file.
class TextJob : public PrinterObjectBase {
  public:
    int create_ps_file() override { return write("%!PS\n"); }
    int create_text_file() override { return write("one\ttwo\n"); }

  private:
    // Opens the job's file anew on each call and reports a short write as kFailed. The member
    // hides the system call of the same name, hence the :: below.
    int write(const char* text) {
        int fd = open_for_writing();
        if (fd < 0) return kFailed;
        ssize_t n = ::write(fd, text, std::strlen(text));
        close(fd);
        return n == static_cast<ssize_t>(std::strlen(text)) ? kOk : kFailed;
    }
};

// The converter cannot be found, so the job must move its output to a fresh name and give that
// name in the message. The test takes the name out of the message and reads the file there, which
// proves that the user can find the output again.
TEST_F(PrintJob, AMissingConverterKeepsTheOutputUnderANameTheMessageGives) {
    fake_.lang().set("de_DE");
    fake_.converter().set("/nonexistent/conv -p -");
    TextJob job;
    ASSERT_TRUE(job.file());
    std::string temporary = *job.file();
    struct stat st;
    ASSERT_EQ(stat(temporary.c_str(), &st), 0);
    // The file exists before anything is printed, and only its owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(temporary.rfind("/tmp/vx_", 0), 0u);

    EXPECT_EQ(job.print_to_printer(nullptr), 0);
    std::smatch m;
    // Building a std::string from a null pointer is undefined, so a missing message becomes an
    // empty text, which then fails the match.
    std::string msg = get_error_message() ? get_error_message() : "";
    ASSERT_TRUE(std::regex_match(msg, m, std::regex("Unable to run /nonexistent/conv\\.\n"
                                                    "The output has been saved to (/tmp/vx_[A-Za-z0-9]{6})")))
        << msg;
    std::string kept = m[1];
    EXPECT_NE(kept, temporary);
    std::ifstream f(kept);
    std::string got((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(got, "one\ttwo\n");
    EXPECT_TRUE(fake_.argv("lp").empty()) << "nothing was printed";
    EXPECT_NE(stat(temporary.c_str(), &st), 0) << "the output moved";
    // The kept file lies in /tmp, outside work_, so TearDown would not remove it.
    fs::remove(kept);
}

// Covers both ends of the file's life: a job that goes out of scope unused deletes its
// placeholder, and a job whose file was removed makes it again on the next print.
TEST_F(PrintJob, TheTemporaryFileIsRemadeAfterRemovalAndGoesWhenNeverWritten) {
    fake_.lang().unset();
    std::string placeholder;
    {
        TextJob unused;
        placeholder = *unused.file();
        EXPECT_TRUE(fs::exists(placeholder));
    }
    EXPECT_FALSE(fs::exists(placeholder)) << "an unused job leaves nothing in /tmp";

    TextJob job;
    // PostScript makes the job call create_ps_file, which the "%!PS" content checked below
    // confirms.
    job.set_print_type(kPrintPostScript);
    ASSERT_EQ(job.print_to_printer(nullptr), 1);
    job.remove_file();
    EXPECT_FALSE(fs::exists(*job.file()));
    ASSERT_EQ(job.print_to_printer(nullptr), 1) << "a second attempt after remove_file";
    // lp must be given the name that file() reports after the remake, not one that no longer
    // exists.
    EXPECT_EQ(fake_.argv("lp").back(), *job.file());
    std::ifstream f(*job.file());
    std::string got((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(got, "%!PS\n");
    job.remove_file();
}

// Each field, the last one included, ends in a tab and each row in a newline, so three empty cells
// give three tabs. A blank or tab inside a cell puts the whole cell in quotes with the tab left as
// it is. An unreadable cell gives a pair of quotes, which tells it from an empty one.
TEST(TableText, EmptyCellsKeepTheirFieldAndBlanksOrTabsAreQuoted) {
    using K = TableCell::Kind;
    std::vector<std::vector<TableCell>> rows = {
        {{K::Text, "Name"}, {K::Text, "Value"}, {K::Text, "Unit"}},
        {{K::Text, "cpu"}, {K::Empty, ""}, {K::Text, "%"}},
        {{K::Text, "disk space"}, {K::Text, "a\tb"}, {K::Unreadable, ""}},
        {{K::Empty, ""}, {K::Empty, ""}, {K::Empty, ""}},
    };
    EXPECT_EQ(table_text(rows),
              "Name\tValue\tUnit\t\n"
              "cpu\t\t%\t\n"
              "\"disk space\"\t\"a\tb\"\t\"\"\t\n"
              "\t\t\t\n");
    EXPECT_EQ(table_text({}), "");
}

TEST(Lpstat, ListingsAsTheSpoolerWritesThem) {
    EXPECT_EQ(parse_lpstat_default("system default destination: vxtest\n"), "vxtest");
    EXPECT_EQ(parse_lpstat_default("no system default destination\n"), std::nullopt);
    EXPECT_EQ(parse_lpstat_default(""), std::nullopt);
    // A line with the right words but no name gives no default rather than an empty name.
    EXPECT_EQ(parse_lpstat_default("system default destination:\n"), std::nullopt);
    // A message line ahead of the listing is passed over.
    EXPECT_EQ(parse_lpstat_default("lpstat: No destinations added.\nsystem default destination: a\n"), "a");

    // Of seven lines, three names remain, sorted. The second vxtest is dropped as a duplicate,
    // "for :" has no name, and beta has no colon right after it. Tabs, repeated blanks and a
    // carriage return at the line's end do no harm.
    EXPECT_EQ(parse_lpstat_devices("device for vxtest: file:///tmp/x\n"
                                   "device for alpha: ipp://h/printers/alpha\r\n"
                                   "device for : nothing\n"
                                   "device for beta file:///no-colon\n"
                                   "some other line\n"
                                   "\tdevice   for   gamma:   socket://h:9100\n"
                                   "device for vxtest: again\n"),
              (std::vector<std::string>{"alpha", "gamma", "vxtest"}));
    EXPECT_TRUE(parse_lpstat_devices("").empty());
    std::string many;
    for (int i = 0; i < 5000; ++i) many += "device for p" + std::to_string(i) + ": file:///dev/null\n";
    // 5000 different names go in, and the list must stop at exactly kMaxPrinters.
    EXPECT_EQ(parse_lpstat_devices(many).size(), apptk::kMaxPrinters);
}

// The parsers look for English wording, so lpstat must see LANG as C even though the caller runs
// in German. The default printer comes first and the others follow in sorted order: vxtest, alpha,
// zeta.
TEST_F(PrintJob, FindPrintersRunsLpstatInTheCLanguage) {
    fake_.lang().set("de_DE.UTF-8");
    fake_.write("lpstat-d.out", "system default destination: vxtest\n");
    fake_.write("lpstat-v.out", "device for zeta: file:///dev/null\ndevice for vxtest: file:///dev/null\n"
                                "device for alpha: file:///dev/null\n");
    auto list = apptk::find_printers();
    EXPECT_EQ(list.names(), (std::vector<std::string>{"vxtest", "alpha", "zeta"}));
    EXPECT_EQ(fake_.read("lpstat.lang"), "C");
    EXPECT_TRUE(list.default_listed && list.devices_listed);
}

}  // namespace
