// Test support of the print path: a temporary folder put first on PATH holding fake
// lp, lpstat and text converter programs that record their argument vectors (one
// argument per NUL-ended field), what lp read on its input, and the LANG they saw.
//
//   FakeSpooler fake;                              // PATH now starts with fake.dir()
//   job.print_to_printer(nullptr);
//   EXPECT_EQ(fake.argv("lp"), (Args{"lp", "-s", "-c", "-n1", file}));
//
// The environment (PATH, LANG, VX_PRINT_CONVERTER) is restored when it goes.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace apptk_testing {

using Args = std::vector<std::string>;

class ScopedEnv {
  public:
    explicit ScopedEnv(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
    }
    ~ScopedEnv() {
        if (old_) setenv(name_.c_str(), old_->c_str(), 1);
        else unsetenv(name_.c_str());
    }
    void set(const std::string& v) { setenv(name_.c_str(), v.c_str(), 1); }
    void unset() { unsetenv(name_.c_str()); }

  private:
    std::string name_;
    std::optional<std::string> old_;
};

class FakeSpooler {
  public:
    FakeSpooler() : path_("PATH"), lang_("LANG"), lc_all_("LC_ALL"), converter_("VX_PRINT_CONVERTER") {
        char tmpl[] = "/tmp/vx_fake_spooler_XXXXXX";
        dir_ = mkdtemp(tmpl);
        // Each fake records argv as NUL-ended fields and the LANG it saw; lp also keeps its
        // input and exits with the status in lp.status, when that file exists.
        write_program("lp",
                      "for a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > \"$D/lp.argv\"\n"
                      "printf '%s' \"$LANG\" > \"$D/lp.lang\"\n"
                      "cat > \"$D/lp.stdin\"\n"
                      "[ -f \"$D/lp.status\" ] && exit \"$(cat \"$D/lp.status\")\"\n"
                      "exit 0\n");
        write_program("lpstat",
                      "for a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done >> \"$D/lpstat.argv\"\n"
                      "printf '%s' \"$LANG\" > \"$D/lpstat.lang\"\n"
                      "case \"$1\" in -d) cat \"$D/lpstat-d.out\" 2>/dev/null;; -v) cat \"$D/lpstat-v.out\" 2>/dev/null;; esac\n"
                      "exit 0\n");
        write_program("fakeconv",
                      "for a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > \"$D/fakeconv.argv\"\n"
                      "printf 'CONVERTED\\n'\n"
                      "for a in \"$@\"; do last=\"$a\"; done\n"
                      "cat \"$last\"\n");
        const char* old = std::getenv("PATH");
        path_.set(dir_.string() + ":" + (old ? old : "/usr/bin:/bin"));
        lc_all_.unset();
        converter_.set("fakeconv -p -");
    }
    ~FakeSpooler() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    FakeSpooler(const FakeSpooler&) = delete;
    FakeSpooler& operator=(const FakeSpooler&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    ScopedEnv& lang() { return lang_; }
    ScopedEnv& converter() { return converter_; }

    // The recorded argv of a fake (argv[0] as its base name); empty when it did not run.
    Args argv(const std::string& program) const {
        Args out;
        std::string all = read(program + ".argv");
        size_t from = 0;
        while (from < all.size()) {
            size_t nul = all.find('\0', from);
            if (nul == std::string::npos) break;
            out.push_back(all.substr(from, nul - from));
            from = nul + 1;
        }
        if (!out.empty()) out[0] = std::filesystem::path(out[0]).filename().string();
        return out;
    }
    std::string read(const std::string& name) const {
        std::ifstream f(dir_ / name, std::ios::binary);
        std::ostringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    // Forgets what the fakes recorded.
    void reset() const {
        for (const char* f : {"lp.argv", "lp.lang", "lp.stdin", "lp.status", "lpstat.argv", "lpstat.lang",
                              "fakeconv.argv"}) {
            std::error_code ec;
            std::filesystem::remove(dir_ / f, ec);
        }
    }

  private:
    void write_program(const std::string& name, const std::string& body) {
        auto p = dir_ / name;
        std::ofstream(p) << "#!/bin/sh\nD='" << dir_.string() << "'\n" << body;
        chmod(p.c_str(), 0755);
    }

    std::filesystem::path dir_;
    ScopedEnv path_, lang_, lc_all_, converter_;
};

}  // namespace apptk_testing
