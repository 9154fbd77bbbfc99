// Fuzz target of the pageable-classes list reader: any bytes as the list file. Nothing may
// crash, and what it gives back keeps its bounds: at most the table's entries, each a
// class OID of printable characters within the name's length, and notes naming lines of
// the file in order.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zuz_startup.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// One in-memory file, reused for every input.
int file() {
    static int fd = memfd_create("zuz_pageable_fuzz", 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = file();
    if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
    if (size && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::vector<ZuzPageableNote> notes;
    std::vector<ZuzPageable> got = zuz_read_pageable(path.c_str(), notes);

    int lines = 0;
    for (size_t i = 0; i < size; ++i) lines += data[i] == '\n';
    if (size && data[size - 1] != '\n') ++lines;
    check(got.size() <= kZuzPageableMax);
    check(got.size() <= static_cast<size_t>(lines));
    for (const ZuzPageable& p : got) {
        check(!p.oid.empty() && p.oid.size() <= kZuzPageableName);
        for (char c : p.oid) check(c != ' ' && c != '\t' && c != '\0' && c != '\n');
    }
    int last = 0;
    for (const ZuzPageableNote& n : notes) {
        check(n.line >= last && n.line >= 1 && n.line <= lines);
        last = n.line;
        check(n.kind == ZuzPageableNote::NEGATIVE_COUNT ? n.count < 0 : !n.reason.empty());
    }
    return 0;
}
