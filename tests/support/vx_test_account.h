// Programs a test runs under the uid of another account (setpriv). That account reaches a
// file only through folders it may search: a build below a folder of mode 0700 (a clone in
// root's home, or in any new user's) is out of its reach, and the program would not even
// load ("error while loading shared libraries"). `OtherAccount` gives the account a path
// it reaches for each program, shared library or folder the test names: the original when
// the account reaches it, otherwise a hard link (a copy where a link would not do) in a
// temporary folder that only root and the account's group may read (and only root
// change), removed with the object. A program's and a library's own libraries, as the
// dynamic loader finds them (ldd), come along into that folder's lib/, which the wrapper
// puts on LD_LIBRARY_PATH.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace vxtest {

class OtherAccount {
  public:
    // The account of that name (its uid and primary group).
    explicit OtherAccount(const std::string& name) {
        const passwd* pw = getpwnam(name.c_str());
        if (!pw) {
            why_ = "no account " + name;
            return;
        }
        init(pw->pw_uid, pw->pw_gid);
    }
    OtherAccount(uid_t uid, gid_t gid) { init(uid, gid); }
    OtherAccount(const OtherAccount&) = delete;
    OtherAccount& operator=(const OtherAccount&) = delete;
    ~OtherAccount() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    // False (with the reason in why()) when the account or its folder could not be had, or
    // a path could not be made reachable.
    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    uid_t uid() const { return uid_; }
    // The folder of the libraries linked or copied for the account.
    std::string lib_dir() const { return dir_ + "/lib"; }
    gid_t gid() const { return gid_; }

    // What runs a program as the account: its uid, its group, no other groups, and the
    // folder of the libraries linked or copied for it first on the library path.
    std::vector<std::string> wrapper() const {
        return {"setpriv", "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_), "--clear-groups",
                "env", "LD_LIBRARY_PATH=" + dir_ + "/lib"};
    }

    // Whether a process of the account may open `path` with `mode` (R_OK, X_OK...): asked
    // of the kernel by a child process under the account's ids.
    bool reaches(const std::string& path, int mode = R_OK) const {
        pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            bool as = setgroups(0, nullptr) == 0 && setresgid(gid_, gid_, gid_) == 0 && setresuid(uid_, uid_, uid_) == 0;
            _exit(as && access(path.c_str(), mode) == 0 ? 0 : 1);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // A path of a program (or a shared library) that the account can load: the original
    // when the account reaches it and every library the loader finds for it; otherwise
    // the program in the account's folder, with those libraries beside it in lib/.
    std::string program(const std::string& path) {
        bool whole = reaches(path, R_OK | X_OK);
        for (const std::string& lib : libraries(path))
            if (!reaches(lib)) {
                whole = false;
                place(lib, "lib");
            }
        return whole ? path : place(path, is_library(path) ? "lib" : "bin");
    }

    // A folder (class files, data) the account can read: the original or a copy.
    std::string folder(const std::string& path) {
        if (reaches(path, R_OK | X_OK)) return path;
        std::filesystem::path to = std::filesystem::path(dir_) / "files" / std::to_string(++copies_);
        std::error_code ec;
        std::filesystem::create_directories(to.parent_path(), ec);
        if (!ec) std::filesystem::copy(path, to, std::filesystem::copy_options::recursive, ec);
        if (ec) fail("cannot copy " + path + ": " + ec.message());
        open_to_group(dir_ + "/files");
        for (auto it = std::filesystem::recursive_directory_iterator(to, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (!it->is_symlink()) open_to_group(it->path().string());
        return to.string();
    }

    // The shared libraries the dynamic loader finds for a program or a library, by path.
    static std::vector<std::string> libraries(const std::string& path) {
        std::vector<std::string> out;
        std::string quoted = "'";
        for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        quoted += "'";
        FILE* f = popen(("ldd " + quoted + " 2>/dev/null").c_str(), "r");
        if (!f) return out;
        char line[4096];
        while (std::fgets(line, sizeof line, f)) {
            // "\tlibx.so.1 => /path/libx.so.1 (0x...)"
            std::string l = line;
            auto arrow = l.find(" => /");
            if (arrow == std::string::npos) continue;
            auto start = arrow + 4, end = l.find(" (", start);
            out.push_back(l.substr(start, end == std::string::npos ? std::string::npos : end - start));
        }
        pclose(f);
        return out;
    }

  private:
    void init(uid_t uid, gid_t gid) {
        uid_ = uid;
        gid_ = gid;
        const char* tmp = std::getenv("TMPDIR");
        std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/vx_accountXXXXXX";
        if (!mkdtemp(t.data())) {
            why_ = "cannot make a temporary folder in " + t;
            return;
        }
        dir_ = t;
        for (const char* sub : {"", "/bin", "/lib"}) {
            mkdir((dir_ + sub).c_str(), 0700);
            open_to_group(dir_ + sub);
        }
        if (!reaches(dir_ + "/lib", R_OK | X_OK)) fail("the account cannot reach its temporary folder " + dir_);
    }
    static bool is_library(const std::string& path) {
        return std::filesystem::path(path).filename().string().find(".so") != std::string::npos;
    }
    // A file or folder made here becomes readable (and, as its owner has it, runnable or
    // searchable) by the account's group, which the account's processes run with.
    void open_to_group(const std::string& path) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) return fail("cannot read " + path);
        mode_t mode = (st.st_mode & 07777) | S_IRGRP | ((st.st_mode & S_IXUSR) ? S_IXGRP : 0);
        if (chown(path.c_str(), static_cast<uid_t>(-1), gid_) != 0 || chmod(path.c_str(), mode) != 0)
            if (geteuid() == 0) fail("cannot open " + path + " to the account's group");
    }
    // A hard link to the file in the folder's `sub`, under the file's own name (a copy when
    // the file is on another file system or closed to the account); that path.
    std::string place(const std::string& path, const char* sub) {
        std::string to = dir_ + "/" + sub + "/" + std::filesystem::path(path).filename().string();
        if (!placed_.insert(to).second) return to;
        std::error_code ec;
        std::string real = std::filesystem::canonical(path, ec).string();
        if (ec) real = path;
        if (link(real.c_str(), to.c_str()) == 0 && reaches(to)) return to;
        // A file closed to others (made under umask 077) is copied and opened to the group.
        std::filesystem::remove(to, ec);
        std::filesystem::copy_file(real, to, ec);
        if (ec) fail("cannot copy " + path + " for the account");
        open_to_group(to);
        return to;
    }
    void fail(const std::string& why) {
        if (why_.empty()) why_ = why;
    }

    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::string dir_, why_;
    std::set<std::string> placed_;
    int copies_ = 0;
};

// Whether a test goes on with its part under the account: when the account's paths could
// not be made, the part is left out with the reason on the output, except under CI (the
// CI variable set), where that fails the test.
inline bool account_ready(const OtherAccount& account, const char* part) {
    if (account.ok()) return true;
    if (std::getenv("CI")) {
        ADD_FAILURE() << part << ": " << account.why();
    } else {
        std::printf("%s is left out: %s\n", part, account.why().c_str());
    }
    return false;
}

}  // namespace vxtest
