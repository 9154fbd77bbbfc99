// The folder a server's own file (its log, its data) lives in.
#pragma once

#include <sys/types.h>

#include <string>

// Makes the folder that holds `file` when it is missing and its own parent exists (one
// level, with `mode`): a runtime folder's "data" or "debug" comes back by itself, a
// mistyped path deeper down does not. True when the folder is there; false with `why`,
// "<folder>: <the system's reason>", when it is missing and could not be made, or is no
// folder.
bool make_file_folder(const std::string& file, mode_t mode, std::string& why);

// Whether this process can make files in the folder that holds `file`, tried by making
// one there and removing it (a read-only file system, a folder of another account, an
// access-control list: the kernel's answer, whatever the cause). True when it can; false
// with `why`, "<folder>: <the system's reason>".
bool file_folder_writable(const std::string& file, std::string& why);
