// The module-set rule of the build (vx_mdr_module_files) as a project uses it: a small
// project made with the tree's helpers and the built vx_mdr_asn1, one target per row, each
// built on its own. A set that misses a standard fails its build naming the file; one
// whose standards only hold what the API does not model builds and says what it left out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

constexpr const char kMacroInstances[] =
    "Ops DEFINITIONS ::= BEGIN\n"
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
        {"macro instances only", "X.711.asn", [this](const fs::path& p) { write(p, kMacroInstances); }, true,
         {"X.711.asn: 2 assignments left out, which the API does not model"}, "Ops"},
        {"X.711 as published", "X.711.asn", nullptr, true,
         {"X.711.asn: 34 assignments left out, which the API does not model"}, "CMIP-1"},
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
        const std::string first = i == 0 ? "" : (std_dir / "X.501-1988.asn").string() + " ";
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
        if (!r.builds) EXPECT_NE(out.find(standards[i].string()), std::string::npos) << out;
        const fs::path made = build / ("modules" + std::to_string(i));
        EXPECT_EQ(fs::exists(made / ".made"), r.builds) << out;
        if (r.written) EXPECT_TRUE(fs::is_regular_file(made / r.written)) << out;
        // A set that built holds X.501 beside the row's modules.
        if (r.builds && i > 0) EXPECT_TRUE(fs::is_regular_file(made / "InformationFramework")) << out;
    }
}

}  // namespace
