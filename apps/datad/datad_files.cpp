// Report-log and data-log files.
#include "datad_files.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "datad_debug.h"
#include "util/FileFolder.h"

namespace {

const char kReportFirstLine[] = "#REPORTLOG-1\n";
const char kMarker[] = "-DON'T MODIFY THIS FILE\n";
constexpr size_t kFieldWidth = 20;
constexpr size_t kMaxDigits = 20;
// The header is read whole: at most 20 digits of maximum size and the fixed strings.
constexpr size_t kHeaderReadSize = kMaxDigits + 68;
constexpr size_t kChunk = 4096;
constexpr size_t kFillChunk = 1 << 16;  // blanks written at a time
constexpr mode_t kFileMode = 0664;
constexpr mode_t kFolderMode = 0775;

bool folder_set = false;
std::string folder_setting;

// A directory descriptor, closed with its owner.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Where a name lies: the folder that holds it (open) and its last component.
struct Placed {
    Fd dir;
    std::string leaf;
};

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string c = path.substr(at, slash - at);
        if (!c.empty() && c != ".") out.push_back(c);
        at = slash + 1;
    }
    return out;
}

// Opens the folder, making it when only its last level is missing (as every server makes
// its own folders: a mistyped path deeper down is refused, not made); -1 with errno.
int open_folder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) return -1;
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Finds where the name lies below the folder, through no symbolic link; false with the
// reason when it may not be written.
bool place(const char* file, Placed& p, std::string& why) {
    const std::string folder = dc_log_folder();
    if (!file || !*file) {
        why = "no file name";
        return false;
    }
    if (folder.empty()) {
        why = "no folder for the collector's files (VX_DATAD_DATA_DIR or VX_RUNTIME)";
        return false;
    }
    const std::string name = file;
    std::vector<std::string> parts = components(name);
    for (const std::string& c : parts)
        if (c == "..") {
            why = "a name may not climb out with \"..\"";
            return false;
        }
    if (name[0] == '/') {
        const std::vector<std::string> base = components(folder);
        if (folder[0] != '/' || parts.size() <= base.size() || !std::equal(base.begin(), base.end(), parts.begin())) {
            why = "outside the folder " + folder;
            return false;
        }
        parts.erase(parts.begin(), parts.begin() + static_cast<long>(base.size()));
    }
    if (parts.empty()) {
        why = "names the folder itself";
        return false;
    }
    p.dir.fd = open_folder(folder);
    if (p.dir.fd < 0) {
        why = "the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        int next = ::openat(p.dir.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            why = parts[i] + ": " + (errno == ELOOP || errno == ENOTDIR ? "not a folder (or a symbolic link)" : std::strerror(errno));
            return false;
        }
        ::close(p.dir.fd);
        p.dir.fd = next;
    }
    p.leaf = parts.back();
    return true;
}

// Opens an existing file below the folder; only a regular file of one link is accepted,
// never through a symbolic link. -1 when there is none or it is of another kind (errno ENOENT
// for a missing file).
int open_existing(const Placed& p, int flags) {
    int fd = ::openat(p.dir.fd, p.leaf.c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
        // A second link may lie outside the folder: writing would reach that file too.
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl != -1) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

int create_new(const Placed& p, int flags) {
    return ::openat(p.dir.fd, p.leaf.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, kFileMode);
}

bool write_at(int fd, const char* data, size_t n, off_t at) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, data, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w == 0) errno = EIO;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
    return true;
}

// Cuts the file back to `size` octets: what a failed or unfinished write left.
bool cut(int fd, off_t size) {
    while (::ftruncate(fd, size) != 0)
        if (errno != EINTR) return false;
    return true;
}

// `count` blanks followed by a NUL, where no reader looks (past the end offset of a
// log that has not wrapped): written in pieces.
bool write_filler(int fd, off_t at, unsigned long count) {
    std::vector<char> blanks(std::min<unsigned long>(count, kFillChunk), ' ');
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
        const int e = errno;
        datacollection_debug.print("File write error.\n");
        errno = e;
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

// The header of a new data log; with `blank_field` as it stood before its end offset
// was filled in (how an earlier version of the writer wrote it, in two steps).
std::string header_of(unsigned long max, bool blank_field = false) {
    std::string h = std::to_string(max);
    h += '\0';
    h += std::string(15, ' ') + '\0' + "a" + '\0' + "   " + '\0';
    std::string field = blank_field ? std::string() : std::to_string(h.size() + kFieldWidth + sizeof kMarker);
    if (!blank_field) field += '\0';
    field.resize(kFieldWidth, ' ');
    return h + field + kMarker + '\0';
}

// Whether the content is a header that the daemon began and never completed: nothing, a
// part of the maximum's digits, or a part of the header of the maximum it names.
bool unfinished_header(const std::string& content) {
    const size_t nul = content.find('\0');
    if (nul == std::string::npos) return content.size() <= kMaxDigits && content.find_first_not_of("0123456789") == std::string::npos;
    unsigned long max = 0;
    if (!decimal(content.substr(0, nul), max)) return false;
    for (bool blank : {false, true}) {
        const std::string h = header_of(max, blank);
        if ((content.size() < h.size() || (blank && content.size() == h.size())) && h.compare(0, content.size(), content) == 0)
            return true;
    }
    return false;
}

// Whether an existing file begins as a report log: its first line, or a part of it that
// a first write never completed.
bool report_log_start(int fd, unsigned long size) {
    constexpr size_t kFirst = sizeof kReportFirstLine - 1;
    if (size == 0) return true;
    char head[kFirst];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    return got > 0 && (static_cast<size_t>(got) == kFirst || static_cast<unsigned long>(got) == size) &&
           std::memcmp(head, kReportFirstLine, static_cast<size_t>(got)) == 0;
}

// Why the file a name leads to may not be used as a log of that kind, naming it; empty
// when it may (or does not exist yet).
std::string leaf_fault(const Placed& p, LogKind kind) {
    struct stat st;
    if (::fstatat(p.dir.fd, p.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::string() : p.leaf + ": " + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return p.leaf + ": a symbolic link";
    if (S_ISDIR(st.st_mode)) return p.leaf + ": a folder";
    if (S_ISFIFO(st.st_mode)) return p.leaf + ": a FIFO";
    if (!S_ISREG(st.st_mode)) return p.leaf + ": not a regular file";
    if (st.st_nlink > 1) return p.leaf + ": a file with more than one link";
    if (kind == LogKind::any) return std::string();
    int fd = open_existing(p, O_RDONLY);
    if (fd < 0) return p.leaf + ": " + std::strerror(errno);
    unsigned long size = 0;
    bool ok = file_size(fd, size);
    if (ok && kind == LogKind::report) {
        ok = report_log_start(fd, size);
    } else if (ok) {
        DatalogHeader h;
        char buf[kHeaderReadSize + 1];
        const ssize_t got = ::pread(fd, buf, sizeof buf, 0);
        ok = dc_read_datalog_header(fd, size, h) ||
             (got >= 0 && unfinished_header(std::string(buf, static_cast<size_t>(got))));
    }
    ::close(fd);
    if (ok) return std::string();
    return p.leaf + (kind == LogKind::report ? ": not a report log" : ": not a data log");
}

// Why an existing file below the folder could not be opened (errno `e` of the open):
// the kind of file it is, or the system's word.
std::string open_fault(const Placed& p, int e) {
    std::string why = leaf_fault(p, LogKind::any);
    return why.empty() ? p.leaf + ": " + std::strerror(e) : why;
}

// Opens a data log for the writers: a regular file with a good header. -1 with `why`
// when it cannot be.
int open_data_log(const char* file, DatalogHeader& h, unsigned long& size, std::string& why) {
    Placed p;
    if (!place(file, p, why)) {
        datacollection_debug.print("Can't open file %s: %s.\n", file ? file : "", why.c_str());
        return -1;
    }
    // Synchronous from the open: Linux's F_SETFL cannot switch O_SYNC on afterwards.
    int fd = open_existing(p, O_RDWR | O_SYNC);
    if (fd < 0) {
        why = open_fault(p, errno);
        datacollection_debug.print("Can't open file %s: %s.\n", file, why.c_str());
        return -1;
    }
    set_sync_mode(fd);
    if (!file_size(fd, size) || !dc_read_datalog_header(fd, size, h)) {
        why = p.leaf + ": not a data log";
        datacollection_debug.print("File read failed.\n");
        ::close(fd);
        return -1;
    }
    return fd;
}

// What the caller is told of a record or file it asked for and did not get, when it asked.
void set_fault(LogFault* fault, bool refused, const std::string& why, FaultKind kind = FaultKind::as_said) {
    if (!fault) return;
    fault->refused = refused;
    fault->why = why;
    fault->kind = kind;
}

// Reads the NUL-terminated string at `at`: its NUL's position and whether it shows a
// character other than blank, tab and newline. False when the file ends first.
bool string_at(int fd, off_t at, off_t& nul_at, bool& visible) {
    char chunk[kChunk];
    visible = false;
    for (off_t b = at;;) {
        ssize_t got = ::pread(fd, chunk, sizeof chunk, b);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) errno = EIO;  // the file ends inside a string: it was cut
        if (got <= 0) return false;
        const char* nul = static_cast<const char*>(std::memchr(chunk, '\0', static_cast<size_t>(got)));
        const size_t n = nul ? static_cast<size_t>(nul - chunk) : static_cast<size_t>(got);
        if (!visible) visible = has_visible_char(std::string(chunk, n).c_str());
        if (nul) {
            nul_at = b + static_cast<off_t>(n);
            return true;
        }
        b += got;
    }
}

// Makes the ring's strings over [from, upto) filler, each string blanked by one write
// so that the file reads whole after any of them, and ends a string at upto - 1. The
// string that runs past upto - 1 keeps its length: blanks, a NUL at upto - 1, and its
// leftover as blanks, NUL, newline and NUL.
bool retire(int fd, off_t from, off_t upto) {
    for (off_t s = from; s < upto;) {
        off_t t = 0;
        bool visible = false;
        if (!string_at(fd, s, t, visible)) return false;
        if (t < upto - 1 || (t == upto - 1 && visible)) {
            if (visible) {
                std::string blanks(static_cast<size_t>(t - s), ' ');
                if (!write_at(fd, blanks.data(), blanks.size(), s)) return false;
            }
        } else if (t > upto - 1) {
            // The string is blanked whole first: were the write that ends it at upto - 1
            // cut short there, its leftover would start a string with a visible
            // character, which readers take for a record cut after it went in.
            if (visible) {
                std::string blanks(static_cast<size_t>(t - s), ' ');
                if (!write_at(fd, blanks.data(), blanks.size(), s)) return false;
            }
            std::string fill(static_cast<size_t>(t + 1 - s), ' ');
            fill[static_cast<size_t>(upto - 1 - s)] = '\0';
            const size_t left = static_cast<size_t>(t - (upto - 1));  // the leftover, with its NUL
            if (left >= 3) fill.replace(fill.size() - 3, 3, std::string("\0\n\0", 3));
            fill.back() = '\0';
            if (!write_at(fd, fill.data(), fill.size(), s)) return false;
        }
        s = t + 1;
    }
    return true;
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

std::string dc_log_folder() {
    if (!folder_set) {
        folder_set = true;
        const char* dir = std::getenv("VX_DATAD_DATA_DIR");
        const char* rt = std::getenv("VX_RUNTIME");
        if (dir && *dir)
            folder_setting = dir;
        else if (rt && *rt)
            folder_setting = std::string(rt) + "/data/datad";
    }
    return folder_setting;
}

void dc_set_log_folder(const std::string& folder) {
    folder_set = true;
    folder_setting = folder;
}

bool dc_prepare_log_folder(std::string& why) {
    const std::string folder = dc_log_folder();
    if (folder.empty()) return true;
    const int fd = open_folder(folder);
    if (fd < 0) {
        why = folder + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    return file_folder_writable(folder + "/probe", why);
}

bool dc_check_log_name(const char* file, std::string& why, LogKind kind) {
    Placed p;
    if (!place(file, p, why)) return false;
    why = leaf_fault(p, kind);
    return why.empty();
}

bool dc_create_data_log(const char* file, unsigned long max, LogFault* fault_out) {
    Placed p;
    std::string fault;
    if (!place(file, p, fault)) {
        datacollection_debug.print("Can't open data log file %s: %s.\n", file ? file : "", fault.c_str());
        set_fault(fault_out, true, fault);
        return false;
    }
    const std::string header = header_of(max);
    int fd = create_new(p, O_RDWR | O_SYNC);
    if (fd < 0 && errno == EEXIST) {
        // An existing data log is used as it is, and a header of ours that never
        // completed is written anew; any other file (or one that is no longer a regular
        // file of one link when it is opened) is refused.
        fd = open_existing(p, O_RDWR | O_SYNC);
        if (fd < 0) {
            fault = open_fault(p, errno);
            datacollection_debug.print("Can't open data log file %s: %s.\n", file, fault.c_str());
            set_fault(fault_out, true, fault);
            return false;
        }
        char buf[kHeaderReadSize + 1];
        ssize_t got = ::pread(fd, buf, sizeof buf, 0);
        if (got < 0 || !unfinished_header(std::string(buf, static_cast<size_t>(got)))) {
            DatalogHeader h;
            unsigned long size = 0;
            const bool log = got >= 0 && file_size(fd, size) && dc_read_datalog_header(fd, size, h);
            ::close(fd);
            if (!log) set_fault(fault_out, true, p.leaf + ": not a data log");
            return log;
        }
        datacollection_debug.print("Data log %s has no complete header: written anew.\n", file);
    } else if (fd < 0) {
        fault = p.leaf + ": " + std::strerror(errno);
        datacollection_debug.print("Can't open data log file %s: %s.\n", file, fault.c_str());
        set_fault(fault_out, true, fault);
        return false;
    }
    unsigned long size = 0;
    bool ok = write_at(fd, header.data(), header.size(), 0) && file_size(fd, size) &&
              (size <= header.size() || cut(fd, static_cast<off_t>(header.size())));
    if (!ok) {
        // Nothing of a header that did not go in whole stays: the next pass starts again.
        set_fault(fault_out, false, std::strerror(errno));
        datacollection_debug.print("File write error.\n");
        cut(fd, 0);
    }
    ::close(fd);
    return ok;
}

DatalogResult dc_log_data_without_wraping(const char* file, RWCString record, LogFault* fault_out) {
    if (!file || !*file) {
        set_fault(fault_out, true, "no file name");
        return DatalogResult::failed;
    }
    DatalogHeader h;
    unsigned long size = 0;
    std::string fault;
    int fd = open_data_log(file, h, size, fault);
    if (fd < 0) {
        set_fault(fault_out, true, fault);
        return DatalogResult::refused;
    }
    if (h.mode != "a") {
        // A ring cannot be appended to: its end offset is not the end of the file.
        datacollection_debug.print("Data log %s wraps: record dropped.\n", file);
        set_fault(fault_out, false, "a log that wraps is not appended to");
        ::close(fd);
        return DatalogResult::dropped;
    }
    auto fail = [&](const char* what) {
        set_fault(fault_out, false, std::strerror(errno));
        datacollection_debug.print("%s", what);
        cut(fd, static_cast<off_t>(h.end));
        ::close(fd);
        return DatalogResult::failed;
    };
    // What lies past the end offset is a record whose pass never completed.
    if (size > h.end && !cut(fd, static_cast<off_t>(h.end))) return fail("File write error.\n");
    const unsigned long end = h.end, n = record.length() + 1;
    if (end + n > h.max) {
        set_fault(fault_out, false, "full (its maximum size " + std::to_string(h.max) + " reached)", FaultKind::full);
        ::close(fd);
        return DatalogResult::dropped;
    }
    // The record first, then the end offset that shows it.
    if (!write_at(fd, record.data(), n, static_cast<off_t>(end))) return fail("File write error.\n");
    if (!write_end_field(fd, h.field_pos, end + n)) return fail("");
    ::close(fd);
    return DatalogResult::written;
}

DatalogResult dc_log_data_with_wraping(const char* file, RWCString record, LogFault* fault_out) {
    if (!file || !*file || record.length() == 0) {
        // A pass that found no object has nothing to write: no fault.
        if (!file || !*file) set_fault(fault_out, true, "no file name");
        return DatalogResult::dropped;
    }
    const unsigned long n = record.length() + 1;
    DatalogHeader h;
    unsigned long size = 0;
    std::string fault;
    int fd = open_data_log(file, h, size, fault);
    if (fd < 0) {
        set_fault(fault_out, true, fault);
        return DatalogResult::refused;
    }
    off_t cut_to = -1;  // where a failed write is cut back to (-1: not at all)
    auto fail = [&](const char* what) {
        set_fault(fault_out, false, std::strerror(errno));
        datacollection_debug.print("%s", what);
        if (cut_to >= 0) cut(fd, cut_to);
        ::close(fd);
        return DatalogResult::failed;
    };
    if (h.first + n > h.max) {
        datacollection_debug.print("Can't store a big record : file is small .\n");
        set_fault(fault_out, false,
                  "a record of " + std::to_string(n) + " octets does not fit its maximum size " + std::to_string(h.max),
                  FaultKind::record_too_big);
        ::close(fd);
        return DatalogResult::dropped;
    }
    unsigned long end = h.end;
    if (h.mode == "a") {
        // As without wrapping while the record fits.
        cut_to = static_cast<off_t>(end);
        if (size > end && !cut(fd, cut_to)) return fail("File write error.\n");
        if (end + n <= h.max) {
            if (!write_at(fd, record.data(), n, static_cast<off_t>(end))) return fail("File write error.\n");
            if (!write_end_field(fd, h.field_pos, end + n)) return fail("");
            ::close(fd);
            return DatalogResult::written;
        }
        // The ring closes: filler up to the maximum (past the end offset, so no reader
        // sees it yet), then the mode, which makes it the oldest part of the ring.
        if (end <= h.max && !write_filler(fd, static_cast<off_t>(end), h.max - end)) return fail("File write error.\n");
        if (!write_at(fd, "r+", 3, static_cast<off_t>(h.mode_pos))) return fail("File write error.\n");
        cut_to = -1;
    }
    if (end + n > h.max) {
        // The oldest records up to the maximum become filler, then the end offset goes
        // back to the first record position: every record is older than it now.
        if (end <= h.max && !retire(fd, static_cast<off_t>(end), static_cast<off_t>(h.max) + 1)) return fail("File write error.\n");
        if (!write_end_field(fd, h.field_pos, h.first)) return fail("");
        end = h.first;
    }
    // The older strings the record will cover become filler ending where the record ends.
    // The record then goes in with a blank for its first character, the end offset moves
    // past it, and the first character goes in last, in one octet: until then the record
    // reads as one that was never committed (a blank first), which readers skip, wherever
    // the end offset stands. A kill at any point leaves every earlier record whole and in
    // order, and this one whole or skipped; a blanking cut short leaves an older record
    // whose start is blanked, skipped the same way.
    if (!retire(fd, static_cast<off_t>(end), static_cast<off_t>(end + n))) return fail("File write error.\n");
    std::string held(record.data(), n);
    const char first_char = held[0];
    held[0] = ' ';
    if (!write_at(fd, held.data(), n, static_cast<off_t>(end))) {
        // What went in of the record goes back to filler.
        const int e = errno;
        const std::string blanks(n - 1, ' ');
        write_at(fd, blanks.c_str(), n, static_cast<off_t>(end));
        errno = e;
        return fail("File write error.\n");
    }
    if (!write_end_field(fd, h.field_pos, end + n)) return fail("");
    if (!write_at(fd, &first_char, 1, static_cast<off_t>(end))) return fail("File write error.\n");
    ::close(fd);
    return DatalogResult::written;
}

bool dc_start_report_log(const char* file, LogFault* fault_out) {
    Placed p;
    std::string fault;
    if (!place(file, p, fault)) {
        datacollection_debug.print("File open error: %s.\n", fault.c_str());
        set_fault(fault_out, true, fault);
        return false;
    }
    int fd = open_existing(p, O_RDWR | O_APPEND);
    if (fd < 0 && errno == ENOENT) fd = create_new(p, O_RDWR | O_APPEND);
    if (fd < 0) {
        set_fault(fault_out, true, open_fault(p, errno));
        datacollection_debug.print("File open error.\n");
        return false;
    }
    constexpr size_t kFirst = sizeof kReportFirstLine - 1;
    unsigned long size = 0;
    bool ok = file_size(fd, size);
    if (!ok) set_fault(fault_out, false, std::strerror(errno));
    char head[kFirst];
    if (ok && size > 0) {
        const ssize_t got = ::pread(fd, head, sizeof head, 0);
        ok = got > 0 && std::memcmp(head, kReportFirstLine, static_cast<size_t>(got)) == 0;
        if (!ok) {
            set_fault(fault_out, true, p.leaf + ": not a report log");
            datacollection_debug.print("File open error.\n");
        }
        // A first line of ours that never completed is written anew.
        if (ok && size < kFirst) {
            ok = cut(fd, 0);
            if (!ok) set_fault(fault_out, false, std::strerror(errno));
            size = 0;
        }
    }
    if (ok && size == 0) {
        ok = write_at(fd, kReportFirstLine, kFirst, 0);
        if (!ok) {
            set_fault(fault_out, false, std::strerror(errno));
            datacollection_debug.print("File write error.\n");
            cut(fd, 0);
        }
    }
    ::close(fd);
    return ok;
}

ReportResult dc_append_report_line(const char* file, const RWCString& line, unsigned long max, LogFault* fault_out) {
    Placed p;
    std::string fault;
    int fd = -1;
    if (place(file, p, fault)) {
        fd = open_existing(p, O_RDWR | O_APPEND);
        if (fd < 0) fault = open_fault(p, errno);
    }
    if (fd < 0) {
        set_fault(fault_out, true, fault);
        datacollection_debug.print("File open error.\n");
        return ReportResult::failed;
    }
    unsigned long size = 0;
    // Only a report log is appended to: a line after a data log's records would hide its
    // newest record from readers.
    if (!file_size(fd, size) || size < sizeof kReportFirstLine - 1 || !report_log_start(fd, size)) {
        ::close(fd);
        set_fault(fault_out, true, p.leaf + ": not a report log");
        datacollection_debug.print("File open error.\n");
        return ReportResult::failed;
    }
    // A last line without its newline is what a write that never completed left: it goes.
    char last = '\n';
    if (size > 0 && ::pread(fd, &last, 1, static_cast<off_t>(size - 1)) == 1 && last != '\n') {
        off_t keep = static_cast<off_t>(size) - 1;
        char chunk[kChunk];
        while (keep > 0) {
            const off_t from = std::max<off_t>(0, keep - static_cast<off_t>(sizeof chunk));
            ssize_t got = ::pread(fd, chunk, static_cast<size_t>(keep - from), from);
            if (got <= 0) break;
            const void* nl = memrchr(chunk, '\n', static_cast<size_t>(got));
            if (nl) {
                keep = from + (static_cast<const char*>(nl) - chunk) + 1;
                break;
            }
            keep = from;
        }
        if (keep == 0 || !cut(fd, keep) || !file_size(fd, size)) {
            set_fault(fault_out, keep == 0, keep == 0 ? p.leaf + ": not a report log" : std::string(std::strerror(errno)));
            ::close(fd);
            datacollection_debug.print("File write error.\n");
            return ReportResult::failed;
        }
    }
    if (size + line.length() > max) {
        set_fault(fault_out, false, "full (its maximum size " + std::to_string(max) + " reached)", FaultKind::full);
        ::close(fd);
        return ReportResult::full;
    }
    const char* at = line.data();
    size_t left = line.length();
    while (left > 0) {
        ssize_t w = ::write(fd, at, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // The part that went in is cut back: the next line starts clean.
            set_fault(fault_out, false, w == 0 ? std::strerror(EIO) : std::strerror(errno));
            cut(fd, static_cast<off_t>(size));
            ::close(fd);
            datacollection_debug.print("File write error.\n");
            return ReportResult::failed;
        }
        at += w;
        left -= static_cast<size_t>(w);
    }
    ::close(fd);
    return ReportResult::written;
}

// --- an entry's log across its passes ----------------------------------------------------

bool EntryLog::ready(const std::string& entry, const std::string& file, LogKind kind, unsigned long max) {
    entry_ = entry;
    file_ = file;
    max_ = max;
    LogFault fault;
    if (!dc_check_log_name(file.c_str(), fault.why, kind)) {
        tell(true, fault.why, FaultKind::as_said);
        return false;
    }
    // The name may be swapped between the check and the open: the open refuses it then.
    if (kind == LogKind::report ? dc_start_report_log(file.c_str(), &fault) : dc_create_data_log(file.c_str(), max, &fault))
        return true;
    tell(fault.refused, fault.why, fault.kind);
    return false;
}

DatalogResult EntryLog::put_record(const RWCString& record, bool wrap) {
    LogFault fault;
    const DatalogResult r = wrap ? dc_log_data_with_wraping(file_.c_str(), record, &fault)
                                 : dc_log_data_without_wraping(file_.c_str(), record, &fault);
    if (r == DatalogResult::written)
        told_.clear();
    else
        tell(fault.refused, fault.why, fault.kind);
    return r;
}

ReportResult EntryLog::put_line(const RWCString& line) {
    LogFault fault;
    const ReportResult r = dc_append_report_line(file_.c_str(), line, max_, &fault);
    if (r == ReportResult::written)
        told_.clear();
    else
        tell(fault.refused, fault.why, fault.kind);
    return r;
}

void EntryLog::tell(bool refused, const std::string& why, FaultKind kind) {
    if (why.empty()) return;
    const char* what = refused ? "refused" : "not written";
    datacollection_debug.print("Entry %s: logFile \"%s\" %s: %s.\n", entry_.c_str(), file_.c_str(), what, why.c_str());
    // A cause whose text names a size is remembered by its kind: records of ever new sizes
    // that do not fit are one cause, told once.
    std::string cause = why;
    switch (kind) {
        case FaultKind::as_said:
            break;
        case FaultKind::full:
            cause = "full";
            break;
        case FaultKind::record_too_big:
            cause = "record too big";
            break;
    }
    // Only the last cause told is kept: one that stays is told once, and one that comes
    // back after another is told again, so the last line is the cause met now.
    std::string fault = file_ + '\0' + what + '\0' + cause;
    if (fault == told_) return;
    told_ = std::move(fault);
    std::fprintf(stderr, "vx_datad: entry %s: logFile \"%s\" %s: %s\n", entry_.c_str(), file_.c_str(), what, why.c_str());
    std::fflush(stderr);
}
