// Printing through a private cupsd: the printer list as lpstat gives it, and jobs that land
// in the queue's file, as text and through the PostScript converter.
#include <gtest/gtest.h>

#include <fstream>

#include "apptk/Lpstat.h"
#include "apptk/PrinterObject.h"
#include "apptk/PrivateCups.h"
#include "apptk/Spawn.h"

namespace {

using apptk_testing::PrivateCups;
using apptk_testing::ScopedEnv;
namespace fs = std::filesystem;

class PrintCups : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        cups_ = new PrivateCups;
        if (!cups_->ok()) return;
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
        lang.unset();
        cups_->clear_output("vxother");
        PrinterObjectFile job(doc.c_str());
        job.set_print_type(kPrintText);
        job.set_printer("vxother");
        job.set_title("it's a $(title)");
        ASSERT_EQ(job.print_to_printer(nullptr), 1) << (get_error_message() ? get_error_message() : "");
        EXPECT_EQ(cups_->wait_for_output("vxother", std::chrono::seconds(30)), "cell one\tcell two\n");
    }
    {
        lang.set("de_DE");
        converter.unset();  // enscript -p -
        cups_->clear_output("vxtest");
        PrinterObjectFile job(doc.c_str());
        job.set_print_type(kPrintText);
        job.set_printer("default");
        ASSERT_EQ(job.print_to_printer(nullptr), 1) << (get_error_message() ? get_error_message() : "");
        std::string ps = cups_->wait_for_output("vxtest", std::chrono::seconds(30));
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

}  // namespace
