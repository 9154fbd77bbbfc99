// The module-set rule of the build (vx_mdr_module_files) as a project uses it: a small
// project made with the tree's helpers and the built vx_mdr_asn1, one target per row, each
// built on its own. A set that misses a standard, or holds one with a fault inside an
// assignment, fails its build naming the file (and the assignment and its line); one whose
// standards only hold what the API does not model builds and says what it left out, kind
// by kind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs a shell command; its output (both streams) and exit status.
std::string run(const std::string& cmd, int& status) {
    std::string out;
    status = -1;
    FILE* f = popen((cmd + " 2>&1").c_str(), "r");
    if (!f) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    const int w = pclose(f);
    status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    return out;
}

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

struct ModuleSetRule : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        char tmpl[] = "/tmp/mdr_module_set_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    void write(const fs::path& p, const std::string& text) const { std::ofstream(p, std::ios::binary) << text; }
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files of a folder and their bytes.
std::map<std::string, std::string> folder_files(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = slurp(e.path());
    return out;
}

// A published standard's text with `from` (which it must hold) replaced by `to`.
std::string edited(const std::string& file, const std::string& from, const std::string& to) {
    std::string text = slurp(fs::path(VX_STANDARDS) / file);
    const size_t at = text.find(from);
    if (at == std::string::npos) return "-- " + from + " is not in " + file + "\n";
    return text.replace(at, from.size(), to);
}

constexpr const char kMacroInstances[] =
    "Ops DEFINITIONS ::= BEGIN\n"
    "IMPORTS OPERATION, ERROR FROM Remote-Operation-Notation;\n"
    "m-Get OPERATION\n"
    "    ARGUMENT INTEGER\n"
    "    ::= 3\n"
    "noSuchThing ERROR\n"
    "    PARAMETER INTEGER\n"
    "    ::= 1\n"
    "Count ::= INTEGER\n"
    "END\n";

constexpr const char kRefusedImports[] =
    "Broken DEFINITIONS ::= BEGIN\n"
    "IMPORTS Name FROM ;\n"
    "Count ::= INTEGER\n"
    "END\n";

TEST_F(ModuleSetRule, ASetThatMissesAStandardFailsItsBuildNamingTheFile) {
    const fs::path std_dir(VX_STANDARDS);
    const struct {
        const char* what;
        const char* file;                                 // the row's standard, in the row's folder
        std::function<void(const fs::path&)> make;        // how it is made there (null: the published one)
        bool builds;
        std::vector<std::string> said;                    // in the build's output
        const char* written;                              // a module file the row's folder holds
        const char* twin = nullptr;                       // a row whose module files these equal
    } rows[] = {
        {"a standard that cannot be read", "X.501-1988.asn",
         // The process's own memory at address 0: a regular file whose read fails, for root too.
         [](const fs::path& p) { fs::create_symlink("/proc/self/mem", p); }, false,
         {"X.501-1988.asn: cannot read: Input/output error"}, nullptr},
        {"a standard that is missing", "X.711.asn", [](const fs::path&) {}, false, {"X.711.asn"}, nullptr},
        {"a folder in place of a standard", "X.711.asn", [](const fs::path& p) { fs::create_directory(p); }, false,
         {"X.711.asn: a folder, not a file"}, nullptr},
        {"a standard that holds no module", "X.227.asn",
         [this](const fs::path& p) { write(p, "-- ACSE-1 was here\n"); }, false,
         {"X.227.asn: holds no module definition"}, nullptr},
        {"a module the parser refuses, beside one it takes", "X.721.asn",
         [this](const fs::path& p) { write(p, std::string(kRefusedImports) + kMacroInstances); }, false,
         {"X.721.asn: module Broken (line 1) not converted: line 2 near \";\": expected a module name"}, nullptr},
        // A fault inside an assignment: the module would lack a type the standard defines.
        {"a misspelt keyword inside an assignment", "X.721.asn",
         [this](const fs::path& p) {
             write(p, edited("X.721.asn", "\nAlarmInfo ::= SEQUENCE {", "\nAlarmInfo ::= SEQENCE {"));
         },
         false,
         {"X.721.asn: assignment AlarmInfo of module Notification-ASN1Module (line 412) not converted",
          "SEQENCE is neither defined nor imported"},
         nullptr},
        {"an extra comma inside an assignment", "X.721.asn",
         [this](const fs::path& p) {
             const std::string severity = "perceivedSeverity PerceivedSeverity,";  // in AlarmInfo
             write(p, edited("X.721.asn", severity, severity + ","));
         },
         false,
         {"X.721.asn: assignment AlarmInfo of module Notification-ASN1Module (line 412) not converted: "
          "line 415 near \",\""},
         nullptr},
        {"a missing brace inside an assignment", "X.721.asn",
         [this](const fs::path& p) {
             write(p, edited("X.721.asn", "AdditionalInformation OPTIONAL }\nAttributeValueChangeInfo",
                             "AdditionalInformation OPTIONAL\nAttributeValueChangeInfo"));
         },
         false,
         {"X.721.asn: assignment AlarmInfo of module Notification-ASN1Module (line 412) not converted: line 427 near "
          "\"AttributeValueChangeInfo ::= SEQUENCE {\": expected \"}\""},
         nullptr},
        {"nesting past the parser's limit inside an assignment", "X.721.asn",
         [this](const fs::path& p) {
             std::string deep;
             for (int i = 0; i < 300; ++i) deep += "SEQUENCE { a ";
             deep += "INTEGER";
             for (int i = 0; i < 300; ++i) deep += " }";
             const std::string alarm_info = "\nAlarmInfo ::= SEQUENCE {";
             write(p, edited("X.721.asn", alarm_info, alarm_info + " deep " + deep + ","));
         },
         false,
         {"X.721.asn: assignment AlarmInfo of module Notification-ASN1Module (line 412) not converted",
          "nesting too deep"},
         nullptr},
        {"macro instances only", "X.711.asn", [this](const fs::path& p) { write(p, kMacroInstances); }, true,
         {"X.711.asn: 2 left out: 2 macro instances, which the API does not model (-v lists them)"}, "Ops"},
        {"X.711 as published", "X.711.asn", nullptr, true,
         {"X.711.asn: 34 left out: 32 macro instances, which the API does not model; 1 assignment in "
          "information-object notation, which the API does not model; 1 second module of a name, the first is kept"},
         "CMIP-1"},
        {"X.721 as published", "X.721.asn", nullptr, true,
         {"X.721.asn: 2 left out: 2 pieces of text between the modules, holding no assignment"},
         "Notification-ASN1Module"},
        {"X.227 as published", "X.227.asn", nullptr, true,
         {"X.227.asn: 3 left out: 3 assignments in information-object notation, which the API does not model"},
         "ACSE-1"},
        {"X.501 as published", "X.501-1988.asn", nullptr, true, {}, "InformationFramework"},
        // Its module of access-control definitions comes in two parts, joined into one.
        {"X.741 as published", "X.741.asn", nullptr, true, {}, "AccessControlDefinitions"},
        {"X.721 with CR-only line ends", "X.721.asn",
         [this](const fs::path& p) {
             std::string text = slurp(fs::path(VX_STANDARDS) / "X.721.asn");
             std::replace(text.begin(), text.end(), '\n', '\r');
             write(p, text);
         },
         true, {"X.721.asn: 2 left out: 2 pieces of text between the modules"}, "Notification-ASN1Module",
         "X.721 as published"},
        // Each second copy is read again on its own text, never from there to the file's end.
        {"a module repeated 2,000 times", "X.501-1988.asn",
         [this](const fs::path& p) {
             const std::string one = slurp(fs::path(VX_STANDARDS) / "X.501-1988.asn");
             std::string text;
             for (int i = 0; i < 2000; ++i) text += one;
             write(p, text);
         },
         true, {"X.501-1988.asn: 1999 left out: 1999 second modules of a name, the first is kept"},
         "InformationFramework"},
    };
    // One project: X.501 as published, then the row's standard, per row.
    std::string lists = "cmake_minimum_required(VERSION 3.20)\nproject(module_set_rule NONE)\ninclude(" +
                        std::string(VX_CMAKE_HELPERS) + ")\nadd_executable(vx_mdr_asn1 IMPORTED)\n" +
                        "set_target_properties(vx_mdr_asn1 PROPERTIES IMPORTED_LOCATION " + VX_MDR_ASN1_TOOL + ")\n";
    std::vector<fs::path> standards;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const fs::path src = dir / ("row" + std::to_string(i));
        fs::create_directories(src);
        standards.push_back(rows[i].make ? src / rows[i].file : std_dir / rows[i].file);
        if (rows[i].make) rows[i].make(standards.back());
        const bool x501 = std::string(rows[i].file) == "X.501-1988.asn";
        const std::string first = x501 ? "" : (std_dir / "X.501-1988.asn").string() + " ";
        lists += "vx_mdr_module_files(row" + std::to_string(i) + " ${CMAKE_BINARY_DIR}/modules" + std::to_string(i) +
                 " \"Row " + std::to_string(i) + "\" " + first + standards.back().string() + ")\n";
    }
    write(dir / "CMakeLists.txt", lists);
    int status = -1;
    const fs::path build = dir / "build";
    std::string out = run(std::string(VX_CMAKE) + " -G Ninja -DCMAKE_MAKE_PROGRAM=" + quoted(VX_MAKE_PROGRAM) +
                              " -S " + quoted(dir.string()) + " -B " + quoted(build.string()),
                          status);
    ASSERT_EQ(status, 0) << out;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(r.what);
        out = run(std::string(VX_CMAKE) + " --build " + quoted(build.string()) + " --target row" + std::to_string(i),
                  status);
        EXPECT_EQ(status == 0, r.builds) << out;
        for (const std::string& s : r.said) EXPECT_NE(out.find(s), std::string::npos) << out;
        if (!r.builds) {
            EXPECT_NE(out.find(standards[i].string()), std::string::npos) << out;
        }
        const fs::path made = build / ("modules" + std::to_string(i));
        EXPECT_EQ(fs::exists(made / ".made"), r.builds) << out;
        if (r.written) {
            EXPECT_TRUE(fs::is_regular_file(made / r.written)) << out;
        }
        // A set that built holds X.501 beside the row's modules.
        if (r.builds && i > 0) {
            EXPECT_TRUE(fs::is_regular_file(made / "InformationFramework")) << out;
        }
    }
    for (size_t i = 0; i < std::size(rows); ++i) {
        if (!rows[i].twin) continue;
        SCOPED_TRACE(rows[i].what);
        size_t t = 0;
        while (t < std::size(rows) && std::string(rows[t].what) != rows[i].twin) ++t;
        ASSERT_LT(t, std::size(rows));
        EXPECT_EQ(folder_files(build / ("modules" + std::to_string(i))),
                  folder_files(build / ("modules" + std::to_string(t))));
    }
}

}  // namespace
