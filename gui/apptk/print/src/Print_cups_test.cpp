// Printing through a private cupsd: the printer list as lpstat gives it, and jobs that land
// in the queue's file, as text and through the PostScript converter; a table widget (on an
// Xvfb of the program's own) printed as the kit's PostScript page and as text.
#include <gtest/gtest.h>

#include <fstream>

#include "apptk/Lpstat.h"
#include "apptk/PrinterObject.h"
#include "apptk/PrivateCups.h"
#include "apptk/Spawn.h"
#include "apptk/XvfbSession.h"
#include "xrt/Table.h"

#include <X11/Shell.h>

namespace {

using apptk_testing::PrivateCups;
using apptk_testing::ScopedEnv;
namespace fs = std::filesystem;

// The private server and its two queues serve the whole suite: vxtest is the default and vxother
// is not. Tests clear a queue's output before printing to it.
class PrintCups : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        cups_ = new PrivateCups;
        if (!cups_->ok()) return;
        // The result is kept and not asserted here, so SetUp can skip when the server is
        // unavailable but fail when the server runs and a queue could not be added.
        queues_ok_ = cups_->add_queue("vxtest", true) && cups_->add_queue("vxother", false);
    }
    static void TearDownTestSuite() {
        delete cups_;
        cups_ = nullptr;
    }
    void SetUp() override {
        if (!cups_->ok()) GTEST_SKIP() << cups_->why();
        ASSERT_TRUE(queues_ok_);
    }
    static PrivateCups* cups_;
    static bool queues_ok_;
};

PrivateCups* PrintCups::cups_ = nullptr;
bool PrintCups::queues_ok_ = false;

TEST_F(PrintCups, FindPrintersListsTheDefaultFirst) {
    ScopedEnv lang("LANG");
    // lpstat translates its wording by locale; the default and the names must come out the same
    // under a German one.
    lang.set("de_DE.UTF-8");
    auto list = apptk::find_printers();
    EXPECT_EQ(list.default_printer, "vxtest");
    EXPECT_EQ(list.names(), (std::vector<std::string>{"vxtest", "vxother"}));
}

TEST_F(PrintCups, AFileLandsInTheQueueAsTextAndThroughTheConverter) {
    fs::path doc = cups_->dir() / "doc.txt";
    std::ofstream(doc) << "cell one\tcell two\n";
    ScopedEnv lang("LANG"), converter("VX_PRINT_CONVERTER");
    {
        // With LANG unset no converter is used, so the file reaches lp as it stands and its tab
        // survives.
        lang.unset();
        // Clears earlier output, so the wait below cannot be satisfied by a previous job.
        cups_->clear_output("vxother");
        PrinterObjectFile job(doc.c_str());
        job.set_print_type(kPrintText);
        job.set_printer("vxother");
        // The quote and the $( ) would matter to a shell; the title travels as one element of lp's
        // argument vector.
        job.set_title("it's a $(title)");
        ASSERT_EQ(job.print_to_printer(nullptr), 1) << (get_error_message() ? get_error_message() : "");
        EXPECT_EQ(cups_->wait_for_output("vxother", std::chrono::seconds(30)), "cell one\tcell two\n");
    }
    {
        // de_DE is not among the languages printed directly, so this job takes the converter path.
        lang.set("de_DE");
        converter.unset();  // enscript -p -
        cups_->clear_output("vxtest");
        PrinterObjectFile job(doc.c_str());
        job.set_print_type(kPrintText);
        // The name "default" removes the -d option, and lp then picks the default queue, vxtest.
        job.set_printer("default");
        ASSERT_EQ(job.print_to_printer(nullptr), 1) << (get_error_message() ? get_error_message() : "");
        std::string ps = cups_->wait_for_output("vxtest", std::chrono::seconds(30));
        // rfind from position 0 can match just at the start, which makes this a test for the
        // prefix.
        EXPECT_EQ(ps.rfind("%!PS", 0), 0u) << ps.substr(0, 40);
        // Ghostscript reads the page back as text.
        fs::path got = cups_->dir() / "page.ps";
        std::ofstream(got, std::ios::binary) << ps;
        auto text = apptk::spawn_capture({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=txtwrite",
                                          "-sOutputFile=-", got.string()});
        ASSERT_TRUE(text.exited && text.status == 0) << "gs";
        EXPECT_NE(text.out.find("cell one"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("cell two"), std::string::npos) << text.out;
    }
}

// The caller owns the returned string and releases it with XmStringFree.
XmString xm(const char* s) { return XmStringCreateLocalized(const_cast<char*>(s)); }

TEST_F(PrintCups, ATableLandsAsPostScriptAndAsText) {
    apptk_testing::Xvfb x("640x480x24");
    if (!x.ok()) GTEST_SKIP() << "no Xvfb";
    XtToolkitInitialize();
    XtAppContext app = XtCreateApplicationContext();
    int argc = 0;
    Display* d = XtOpenDisplay(app, x.display().c_str(), "print_cups_test", "PrintCupsTest", nullptr, 0, &argc,
                               nullptr);
    ASSERT_NE(d, nullptr);
    Widget shell = XtVaAppCreateShell("print", "Print", applicationShellWidgetClass, d, nullptr);
    Widget table = XtVaCreateManagedWidget("al_table", xtXrtTableWidgetClass, shell, XmNxrtTblNumRows, 3,
                                           XmNxrtTblNumColumns, 3, nullptr);
    // The null entry is left unset in the table, to show how an empty cell prints.
    const char* texts[3][3] = {{"Name", "Value", "Unit"}, {"cpu", nullptr, "%"}, {"disk space", "a b", "GB"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            if (!texts[r][c]) continue;
            XmString v = xm(texts[r][c]);
            XtVaSetValues(table, XmNxrtTblContext, XrtTblSetContext(r, c), XmNxrtTblCellValueContext, v, nullptr);
            XmStringFree(v);
        }
    XtRealizeWidget(shell);
    ScopedEnv lang("LANG");
    lang.unset();

    cups_->clear_output("vxother");
    PrinterObjectTable text_job(table);
    text_job.set_print_type(kPrintText);
    text_job.set_printer("vxother");
    ASSERT_EQ(text_job.print_to_printer(nullptr), 1) << (get_error_message() ? get_error_message() : "");
    // A tab follows each cell, the last one included, so the empty middle cell of the second row
    // gives "cpu", two tabs, "%" and a tab. Text containing a space is put in quotes.
    EXPECT_EQ(cups_->wait_for_output("vxother", std::chrono::seconds(30)),
              "Name\tValue\tUnit\t\ncpu\t\t%\t\n\"disk space\"\t\"a b\"\tGB\t\n");
    // A written temporary file outlives its job object, so it has to be removed explicitly.
    text_job.remove_file();

    cups_->clear_output("vxtest");
    PrinterObjectTable ps_job(table);
    // PostScript goes to lp without the converter whatever LANG says, and as no printer is set the
    // job lands in the default queue.
    ps_job.set_print_type(kPrintPostScript);
    ps_job.set_title("Attributes");
    ASSERT_EQ(ps_job.print_to_printer(nullptr), 1) << (get_error_message() ? get_error_message() : "");
    std::string ps = cups_->wait_for_output("vxtest", std::chrono::seconds(30));
    EXPECT_EQ(ps.rfind("%!PS", 0), 0u) << ps.substr(0, 40);
    fs::path got = cups_->dir() / "table.ps";
    std::ofstream(got, std::ios::binary) << ps;
    auto page = apptk::spawn_capture({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=txtwrite",
                                      "-sOutputFile=-", got.string()});
    ASSERT_TRUE(page.exited && page.status == 0) << "gs";
    // Looks for separate words instead of the whole page, since the spacing of the extracted text
    // depends on the page layout.
    for (const char* cell : {"Name", "cpu", "disk space", "GB"})
        EXPECT_NE(page.out.find(cell), std::string::npos) << cell << " in " << page.out;
    ps_job.remove_file();

    // A job without a table fails while writing its own file, before the destination is touched.
    PrinterObjectTable none;
    none.set_print_type(kPrintText);
    EXPECT_EQ(none.print_to_file((cups_->dir() / "x.txt").c_str()), 0);
    EXPECT_STREQ(get_error_message(), "Table is NULL.");
    none.remove_file();

    // Widgets go first, then the connection, then the context; the server x is local and ends
    // after them.
    XtDestroyWidget(shell);
    XtCloseDisplay(d);
    XtDestroyApplicationContext(app);
}

}  // namespace
