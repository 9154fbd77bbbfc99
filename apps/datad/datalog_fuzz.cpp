// Any bytes as an existing data log, handed to both writers with a record of the input's
// choosing: no crash; a file without a well-formed header is refused and left as it was;
// after a write the header still reads (six strings, the end offset within the record
// area) and the file stays within its maximum.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "datad_debug.h"
#include "datad_files.h"

namespace {

std::string path() {
    static std::string p;
    if (p.empty()) {
        char tmpl[] = "/tmp/datalog_fuzz_XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) abort();
        close(fd);
        p = tmpl;
        dc_debug_switch(false);
        atexit([] { unlink(p.c_str()); });
    }
    return p;
}

std::string content(const std::string& p) {
    std::string out;
    FILE* f = fopen(p.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    fclose(f);
    return out;
}

void check(const std::string& p, DatalogResult r, const std::string& before) {
    const std::string after = content(p);
    if (r == DatalogResult::refused && after != before) abort();
    if (r != DatalogResult::written) return;
    int fd = open(p.c_str(), O_RDONLY);
    if (fd < 0) abort();
    DatalogHeader h;
    const bool ok = dc_read_datalog_header(fd, after.size(), h);
    close(fd);
    if (!ok || after.size() > h.max + 1) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::string p = path();
    // First byte: the record's length; second: which writer.
    const size_t len = data[0];
    const bool wrap = data[1] & 1;
    std::string record = "Logging Time : " + std::string(len, 'x') + "\n";
    const std::string file(reinterpret_cast<const char*>(data + 2), size - 2);
    FILE* f = fopen(p.c_str(), "wb");
    if (!f) abort();
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
    for (int round = 0; round < 3; ++round) {
        const std::string before = content(p);
        DatalogResult r = wrap ? dc_log_data_with_wraping(p.c_str(), record.c_str())
                               : dc_log_data_without_wraping(p.c_str(), record.c_str());
        check(p, r, before);
    }
    return 0;
}
