// A file whose presence marks a state: a running process, a server not yet ready.
//
// lock() creates the file in one step (it fails when anything already has the name,
// a symbolic link included, which is never followed) and writes who holds it. With
// auto-unlock the file is removed at shutdown: by the shutdown manager's callbacks,
// and by its abort handler, which runs in signal context and only unlinks.
#pragma once

#include <string>

class LockFile {
  public:
    // A path that does not begin with "/" is placed under the runtime data folder
    // (VX_RUNTIME followed by "/data/"); when VX_RUNTIME is unset it stays as given.
    // Constructing creates nothing.
    LockFile(const char* path, char auto_unlock);

    // Creates the file with mode 0644 and writes "pid=<pid>, locked <ctime>\n". 0 on
    // success; -1 with errno set (EEXIST when the name is taken).
    int lock();
    // Removes the file; the result of unlink (a missing file is -1 with ENOENT).
    int unlock();
    // True when the path names an existing file.
    bool exists() const;
    const char* path() const { return path_.c_str(); }

    // The shutdown callback of an auto-unlock lock file: removes the file named by the
    // first argument, a malloc'd copy of the path that the call frees (the shutdown
    // manager runs each callback once); a failure is reported on standard error.
    static void auto_unlock(void* path, void*);

  private:
    std::string path_;
    char auto_unlock_;
};
