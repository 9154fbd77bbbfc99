// Report-log and data-log files.
#include "datad_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "datad_debug.h"

namespace {

const char kReportFirstLine[] = "#REPORTLOG-1\n";
const char kMarker[] = "-DON'T MODIFY THIS FILE\n";
constexpr size_t kFieldWidth = 20;
constexpr size_t kMaxDigits = 20;
// The header is read whole: at most 20 digits of maximum size and the fixed strings.
constexpr size_t kHeaderReadSize = kMaxDigits + 68;
constexpr size_t kChunk = 4096;

// Opens an existing file; only a regular file is accepted. -1 when there is none or it
// is of another kind (errno ENOENT for a missing file).
int open_existing(const char* file, int flags) {
    int fd = ::open(file, flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl != -1) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

int create_new(const char* file) {
    return ::open(file, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC | O_SYNC, 0664);
}

bool write_at(int fd, const char* data, size_t n, off_t at) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, data, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
    return true;
}

// `count` blanks followed by a NUL.
bool write_filler(int fd, off_t at, unsigned long count) {
    std::vector<char> blanks(std::min<unsigned long>(count, kChunk), ' ');
    while (count > 0) {
        size_t n = std::min<unsigned long>(count, blanks.size());
        if (!write_at(fd, blanks.data(), n, at)) return false;
        at += static_cast<off_t>(n);
        count -= n;
    }
    return write_at(fd, "", 1, at);
}

// The end-offset field: the number, its NUL, blanks over the rest of the 20 bytes, so
// that a shorter number leaves no digits of the former one.
bool write_end_field(int fd, size_t field_pos, unsigned long end) {
    char field[kFieldWidth];
    std::memset(field, ' ', sizeof field);
    int n = std::snprintf(field, sizeof field, "%lu", end);
    if (n < 0 || static_cast<size_t>(n) >= sizeof field) return false;
    field[n] = '\0';
    if (!write_at(fd, field, sizeof field, static_cast<off_t>(field_pos))) {
        datacollection_debug.print("File write error.\n");
        return false;
    }
    return true;
}

bool file_size(int fd, unsigned long& size) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    size = static_cast<unsigned long>(st.st_size);
    return true;
}

bool all_of(const std::string& s, char c) {
    return s.find_first_not_of(c) == std::string::npos;
}

bool decimal(const std::string& s, unsigned long& v) {
    if (s.empty() || s.size() > kMaxDigits || s.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    v = std::strtoul(s.c_str(), nullptr, 10);
    return errno == 0;
}

// Opens a data log for the writers: a regular file with a good header.
int open_data_log(const char* file, DatalogHeader& h, unsigned long& size) {
    // Synchronous from the open: Linux's F_SETFL cannot switch O_SYNC on afterwards.
    int fd = open_existing(file, O_RDWR | O_SYNC);
    if (fd < 0) {
        datacollection_debug.print("Can't open file %s.\n", file);
        return -1;
    }
    set_sync_mode(fd);
    if (!file_size(fd, size) || !dc_read_datalog_header(fd, size, h)) {
        datacollection_debug.print("File read failed.\n");
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

char has_visible_char(const char* text) {
    for (const char* p = text; p && *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\n') return 1;
    return 0;
}

void set_sync_mode(int fd) {
    int fl = fd < 0 ? -1 : fcntl(fd, F_GETFL);
    if (fl == -1) {
        datacollection_debug.print("set_sync_mode: Can't get file descriptor.\n");
        return;
    }
    if (fcntl(fd, F_SETFL, fl | O_SYNC) == -1) datacollection_debug.print("set_sync_mode: Can't set sync mode.\n");
}

bool dc_read_datalog_header(int fd, unsigned long size, DatalogHeader& h) {
    char buf[kHeaderReadSize];
    ssize_t got = ::pread(fd, buf, sizeof buf, 0);
    if (got <= 0) return false;
    std::vector<std::string> s;
    size_t at = 0;
    while (s.size() < 6) {
        const void* nul = std::memchr(buf + at, '\0', static_cast<size_t>(got) - at);
        if (!nul) return false;
        size_t end = static_cast<size_t>(static_cast<const char*>(nul) - buf);
        s.emplace_back(buf + at, end - at);
        at = end + 1;
        if (at >= static_cast<size_t>(got) && s.size() < 6) return false;
    }
    const size_t n = s[0].size();
    if (!decimal(s[0], h.max) || s[1] != std::string(15, ' ')) return false;
    h.mode = s[2];
    if (!((h.mode == "a" && s[3] == "   ") || (h.mode == "r+" && s[3] == "  "))) return false;
    const std::string& tail = s[5];
    const size_t marker_len = sizeof kMarker - 1;
    if (!decimal(s[4], h.end) || tail.size() < marker_len || tail.compare(tail.size() - marker_len, marker_len, kMarker) != 0 ||
        !all_of(tail.substr(0, tail.size() - marker_len), ' ') || s[4].size() + 1 + tail.size() + 1 != kFieldWidth + marker_len + 1)
        return false;
    h.mode_pos = n + 17;
    h.field_pos = n + 23;
    h.first = n + 68;
    // The records lie between the first record position and the maximum (with the filler's
    // NUL just after it), and within the file.
    return at == h.first && h.end >= h.first && h.end <= h.max + 1 && h.end <= size;
}

bool dc_create_data_log(const char* file, unsigned long max) {
    int fd = create_new(file);
    if (fd < 0) {
        if (errno == EEXIST) return true;
        datacollection_debug.print("Can't open data log file.\n");
        return false;
    }
    std::string header = std::to_string(max);
    header += '\0';
    header += std::string(15, ' ') + '\0' + "a" + '\0' + "   " + '\0';
    const size_t field_pos = header.size();
    header += std::string(kFieldWidth, ' ') + kMarker + '\0';
    bool ok = write_at(fd, header.data(), header.size(), 0) && write_end_field(fd, field_pos, header.size());
    if (!ok) datacollection_debug.print("File write error.\n");
    ::close(fd);
    return ok;
}

DatalogResult dc_log_data_without_wraping(const char* file, RWCString record) {
    if (!file || !*file) return DatalogResult::failed;
    DatalogHeader h;
    unsigned long size = 0;
    int fd = open_data_log(file, h, size);
    if (fd < 0) return DatalogResult::refused;
    DatalogResult result = DatalogResult::dropped;
    if (h.mode != "a") {
        // A ring cannot be appended to: its end offset is not the end of the file.
        datacollection_debug.print("Data log %s wraps: record dropped.\n", file);
        ::close(fd);
        return result;
    }
    // The record goes at the end of the file, and the end offset follows the file.
    unsigned long end = size;
    if (size + record.length() < h.max) {
        if (!write_at(fd, record.data(), record.length() + 1, static_cast<off_t>(end))) {
            datacollection_debug.print("File write error.\n");
            ::close(fd);
            return DatalogResult::failed;
        }
        end += record.length() + 1;
        result = DatalogResult::written;
    }
    if (!write_end_field(fd, h.field_pos, end)) result = DatalogResult::failed;
    ::close(fd);
    return result;
}

DatalogResult dc_log_data_with_wraping(const char* file, RWCString record) {
    if (!file || !*file || record.length() == 0) return DatalogResult::dropped;
    const unsigned long len = record.length();
    DatalogHeader h;
    unsigned long size = 0;
    int fd = open_data_log(file, h, size);
    if (fd < 0) return DatalogResult::refused;
    auto fail = [&](const char* what) {
        datacollection_debug.print("%s", what);
        ::close(fd);
        return DatalogResult::failed;
    };
    if (h.first + len + 1 > h.max) {
        datacollection_debug.print("Can't store a big record : file is small .\n");
        ::close(fd);
        return DatalogResult::dropped;
    }
    unsigned long end = h.end;
    bool just_wrapped = false;
    if (h.mode == "a") {
        if (end + len + 1 <= h.max) {
            if (!write_at(fd, record.data(), len + 1, static_cast<off_t>(end))) return fail("File write error.\n");
            if (!write_end_field(fd, h.field_pos, end + len + 1)) return fail("");
            ::close(fd);
            return DatalogResult::written;
        }
        if (end <= h.max && !write_filler(fd, static_cast<off_t>(end), h.max - end)) return fail("File write error.\n");
        end = h.first;
        just_wrapped = true;
    }
    if (just_wrapped && !write_at(fd, "r+", 3, static_cast<off_t>(h.mode_pos))) return fail("File write error.\n");
    if (end + len + 1 > h.max) {
        if (end <= h.max && !write_filler(fd, static_cast<off_t>(end), h.max - end)) return fail("File write error.\n");
        end = h.first;
    }
    // Whether the new record ends where an older string ended: then the string after it
    // is whole (a record or filler), not a leftover, and is kept.
    const off_t a = static_cast<off_t>(end + len + 1);
    char before_a = '\0';
    if (::pread(fd, &before_a, 1, a - 1) != 1) before_a = 'x';
    if (!write_end_field(fd, h.field_pos, end + len + 1)) return fail("");
    if (!write_at(fd, record.data(), len + 1, static_cast<off_t>(end))) return fail("File write error.\n");
    if (before_a == '\0') {
        ::close(fd);
        return DatalogResult::written;
    }
    // The older record the new one overwrote in part: its leftover is blanked when it
    // still shows text, and ended with a newline. Read in chunks: only its length and
    // whether it has a visible character matter.
    off_t b = a;
    bool visible = false;
    char chunk[kChunk];
    for (;;) {
        ssize_t got = ::pread(fd, chunk, sizeof chunk, b);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail("File read error.\n");
        if (got == 0) break;
        const char* nul = static_cast<const char*>(std::memchr(chunk, '\0', static_cast<size_t>(got)));
        size_t n = nul ? static_cast<size_t>(nul - chunk) : static_cast<size_t>(got);
        if (!visible) {
            std::string piece(chunk, n);
            visible = has_visible_char(piece.c_str());
        }
        b += static_cast<off_t>(n);
        if (nul) {
            b += 1;
            break;
        }
    }
    if (visible) {
        const unsigned long span = static_cast<unsigned long>(b - a);
        bool ok;
        if (span >= 3)
            ok = write_filler(fd, a, span - 3) && write_at(fd, "\n", 2, a + static_cast<off_t>(span - 2));
        else
            ok = write_filler(fd, a, span - 1);
        if (!ok) return fail("File write error.\n");
    }
    ::close(fd);
    return DatalogResult::written;
}

bool dc_start_report_log(const char* file) {
    int fd = open_existing(file, O_RDWR | O_APPEND);
    if (fd < 0 && errno == ENOENT) fd = ::open(file, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0664);
    if (fd < 0) {
        datacollection_debug.print("File open error.\n");
        return false;
    }
    unsigned long size = 0;
    bool ok = file_size(fd, size);
    if (ok && size == 0) {
        ok = write_at(fd, kReportFirstLine, sizeof kReportFirstLine - 1, 0);
        if (!ok) datacollection_debug.print("File write error.\n");
    } else if (ok) {
        char head[sizeof kReportFirstLine - 1];
        ok = ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
             std::memcmp(head, kReportFirstLine, sizeof head) == 0;
        if (!ok) datacollection_debug.print("File open error.\n");
    }
    ::close(fd);
    return ok;
}

ReportResult dc_append_report_line(const char* file, const RWCString& line, unsigned long max) {
    int fd = open_existing(file, O_WRONLY | O_APPEND);
    if (fd < 0) {
        datacollection_debug.print("File open error.\n");
        return ReportResult::failed;
    }
    unsigned long size = 0;
    if (!file_size(fd, size)) {
        ::close(fd);
        datacollection_debug.print("File open error.\n");
        return ReportResult::failed;
    }
    if (size + line.length() > max) {
        ::close(fd);
        return ReportResult::full;
    }
    const char* p = line.data();
    size_t left = line.length();
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            ::close(fd);
            datacollection_debug.print("File write error.\n");
            return ReportResult::failed;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    ::close(fd);
    return ReportResult::written;
}
