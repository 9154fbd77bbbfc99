// The folder of a server's own file, made when only its last level is missing.
#include "util/FileFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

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
    if (errno == ENOENT && (::mkdir(folder.c_str(), mode) == 0 || errno == EEXIST)) return true;
    why = folder + ": " + std::strerror(errno);
    return false;
}
