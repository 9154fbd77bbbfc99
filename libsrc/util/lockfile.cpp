// Lock files.
#include "util/LockFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include "pmi/Config.h"
#include "util/ShutdownManager.h"

LockFile::LockFile(const char* path, char auto_unlock) : auto_unlock_(auto_unlock) {
    std::string p = path ? path : "";
    if (!p.empty() && p[0] != '/') {
        if (const char* rt = Installation::theInstallationObject.getenv("VX_RUNTIME"))
            p = std::string(rt) + "/data/" + p;
    }
    path_ = p;
}

int LockFile::lock() {
    // One step: a name that is taken (by a file, a link or anything else) is refused,
    // and a symbolic link planted under the name is never followed.
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    char stamp[64] = "";
    time_t now = time(nullptr);
    if (!ctime_r(&now, stamp)) std::strcpy(stamp, "\n");
    std::string text = "pid=" + std::to_string(getpid()) + ", locked " + stamp + "\n";
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            ::unlink(path_.c_str());
            errno = e;
            return -1;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
    if (auto_unlock_) {
        ShutdownManager::register_callback(
            Callback(&LockFile::auto_unlock, const_cast<char*>(strdup(path_.c_str()))),
            "LockFile", 99);
        ShutdownManager::add_abort_unlink(path_.c_str());
    }
    return 0;
}

int LockFile::unlock() {
    ShutdownManager::remove_abort_unlink(path_.c_str());
    return ::unlink(path_.c_str());
}

bool LockFile::exists() const {
    struct stat st;
    return ::stat(path_.c_str(), &st) == 0;
}

void LockFile::auto_unlock(void* path, void*) {
    const char* p = static_cast<const char*>(path);
    if (!p) return;
    ShutdownManager::remove_abort_unlink(p);
    if (::unlink(p) != 0)
        std::cerr << "LockFile::auto_unlock(): Can't delete lock file \"" << p << "\" ("
                  << std::strerror(errno) << ")" << std::endl;
    // The callback runs once, and the copy lock() made for it is its own.
    std::free(path);
}
