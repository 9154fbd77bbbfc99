// The folder of a server's own file, made when only its last level is missing.
#include "util/FileFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Works on the folder part of a file name, which is what stands before its last slash.
// make_file_folder() creates one level at most, while file_folder_writable() finds its answer by
// creating and removing a real file. Both put the folder and the system's reason in why when they
// return false, and leave why untouched on success.
bool make_file_folder(const std::string& file, mode_t mode, std::string& why) {
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos || slash == 0) return true;  // the working folder, or "/"
    const std::string folder = file.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        why = folder + ": " + std::strerror(ENOTDIR);
        return false;
    }
    // EEXIST counts as success because another process may have made the folder since the stat().
    if (errno == ENOENT && (::mkdir(folder.c_str(), mode) == 0 || errno == EEXIST)) return true;
    why = folder + ": " + std::strerror(errno);
    return false;
}

bool file_folder_writable(const std::string& file, std::string& why) {
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    std::string probe = folder + "/.vx-write-probe-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        why = folder + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}
