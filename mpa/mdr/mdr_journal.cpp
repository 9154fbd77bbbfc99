// Journaled set transactions and start-up recovery.
//
// A journal file ("MA" file) of the system metadata folder holds one load action:
// "%-5.5d%-3.3d" (body length, slot), then the BER of the action information. It is
// created with mode 0000 before the handler runs and becomes 0444 when the action
// commits; both steps are synced (the folder after the create, the file after the mode
// change) before the reply leaves. Document files (magic "MdRFiLe\0", then records) are
// only read. A whole-document load is one load journal file ("ML" file, below), numbered
// with the same counter. At start-up the documents of the user folder, then those of the
// system folder, each by name, then the committed journal files of both folders, one-by-one
// and load files together, by their number are replayed through the same handlers.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MdrActions.h"
#include "MdrDocLoad.h"
#include "MdrMpa.h"
#include "MdrUndo.h"
#include "mis/MdrError.h"
#include "pmi/Asn1Tag.h"
#include "pmi/DebugI18n.h"

Debug mdr_recover("mdr_recover", 0, stderr);

// Shared by one-by-one and load journals. Recovery raises it to the highest number found. With no
// journals it is still -1, so the first name ends in FFFFFFFF, which reads back as -1 and sorts
// ahead of 0.
int MdrSetTransaction::id = -1;

bool mdr_run_slot(int slot, const Asn1Value& info, Asn1Value& rv);

namespace {

constexpr const char* kJournalFile = "mdr_set";
constexpr char kMagic[8] = {'M', 'd', 'R', 'F', 'i', 'L', 'e', '\0'};

// True just while recover() runs; mdr_recovering() hands it to other code.
bool recovering = false;
// Read by scan_dir, so it has to be set before recover() starts.
bool read_only_recovery = false;

// A numbered message of the server's catalogue on mdr_error.
void log_msg(int number, const char* def, ...) __attribute__((format(printf, 2, 3)));
// The message is formatted here and then printed through "%s", so a percent sign in a path or
// reason is not taken for a conversion. Text beyond 8191 characters is cut off.
void log_msg(int number, const char* def, ...) {
    const char* fmt = DebugI18n::lookup(number, def);
    char text[8192];
    va_list ap;
    va_start(ap, def);
    // The catalogue's text takes the default's arguments.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(text, sizeof text, fmt, ap);
#pragma GCC diagnostic pop
    va_end(ap);
    mdr_error.print("%s", text);
}

// Syncing the folder makes a created or unlinked name durable; syncing the file itself does not
// promise that. False means the folder could not be opened or synced, with errno telling why.
bool fsync_dir(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Reads exactly n bytes (fewer only at the end of the file); -1 on a read error.
long read_full(int fd, unsigned char* buf, size_t n) {
    // read() may return less than asked for, so the loop goes on until n bytes are in or the file
    // ends. Callers compare the result with n to detect a short file.
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, buf + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<long>(got);
}

// Exactly `n` decimal digits; their value.
bool parse_digits(const unsigned char* p, size_t n, unsigned long& value) {
    // There is no overflow check. The callers here ask for at most 8 digits, so the value stays at
    // or below 99999999. On a non-digit it returns false and leaves in value what the digits
    // before it gave.
    value = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        value = value * 10 + (p[i] - '0');
    }
    return true;
}

// The journal number of a name "MA", a letter, eight upper-case hexadecimal digits.
bool journal_number(const char* name, int32_t& number) {
    if (std::strlen(name) != 11 || std::strncmp(name, "MA", 2) != 0) return false;
    // The letter stands for the slot, 'A' for slot 0, and must lie within the NSETACTIONS slots.
    // It serves to recognise the name; recover_MA takes the slot to run from the file's header.
    if (name[2] < 'A' || name[2] > 'A' + MdrSetActions::NSETACTIONS - 1) return false;
    uint32_t v = 0;
    for (int i = 3; i < 11; ++i) {
        char c = name[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    // The number is signed: 0000001A gives 26, while FFFFFFFF gives -1. This undoes the cast to
    // unsigned made when the name is printed.
    number = static_cast<int32_t>(v);
    return true;
}

// Logs the error held by a frame of recovery by its kind.
void log_recovery_error(const ExceptionType* e, const char* path, bool doc_file,
                        const Asn1Value& action_type) {
    // Frames that hold nothing, or NoException, log nothing, so the recovery functions can call
    // this after successful actions too.
    if (!e || e->type() == NoException) return;
    const char* reason = e->reason() ? e->reason() : "";
    switch (e->type()) {
        case InvalidXValue:
            // The message number tells the two sources apart: a document file's number is 16 above
            // the journal file's for the same kind of error, as 454 against 438.
            if (doc_file)
                log_msg(454, "InvalidX adding '%s'\n%s", path, reason);
            else
                log_msg(438, "InvalidX adding '%s'\n%s", path, reason);
            return;
        case ProcessFailXValue:
            if (doc_file)
                log_msg(452, "ProcessFailX reading Asn1Value '%s'\n%s", path, reason);
            else
                log_msg(436, "ProcessFailX reading Asn1Value '%s'\n%s", path, reason);
            return;
        case NoSuchXValue:
            if (doc_file)
                log_msg(453, "NoSuchX reading type '%s'\n%s", path, reason);
            else
                log_msg(437, "NoSuchX reading type '%s'\n%s", path, reason);
            return;
        case WouldBlockXValue:
            if (doc_file)
                log_msg(455, "WouldBlockX adding '%s'\n%s", path, reason);
            else
                log_msg(439, "WouldBlockX adding '%s'\n%s", path, reason);
            return;
        default:
            break;
    }
    // The type is tested before the cast, as error() exists on MdrAsn1ErrorX. Code 2 in a document
    // counts as an unsupported operation: it is noted on mdr_info with its OID and does not reach
    // the error log.
    if (doc_file && e->type() == MdrAsn1ErrorXValue &&
        static_cast<const MdrAsn1ErrorX*>(e)->error() == 2) {
        if (mdr_info.is_on()) {
            mdr_info.print("Unsupported Operation adding'%s'op=", path);
            Oid op;
            try {
                if (action_type && action_type.decode_oid(op)) op.print(mdr_info);
            } catch (ExceptionType* x) {
                // Decoding the OID serves the trace line alone, so a failure here is dropped and
                // the line ends without it.
                delete x;
            }
            mdr_info.print("\n");
        }
        return;
    }
    if (doc_file)
        log_msg(456, "%s adding '%s'\n", e->name(), path);
    else
        log_msg(440, "%s adding '%s'\n", e->name(), path);
}

// Runs one replayed action in the current frame; a failure takes its changes back, as a
// failed live load does.
bool replay(int slot, const Asn1Value& info, Asn1Value& rv) {
    // The mark must be taken before the handler runs, as rollback undoes what was recorded after
    // it. A handler can also return true and leave an error pending; that is rolled back as well,
    // yet the result is still true, so callers must look at their frame too.
    size_t mark = MdrUndo::mark();
    bool ok = mdr_run_slot(slot, info, rv);
    if (!ok || mdr_pending())
        MdrUndo::rollback(mark);
    else
        MdrUndo::release(mark);
    return ok;
}

// expr is pasted into the format string, so it must be a string literal without percent signs. The
// macro raises but does not return: the code after it still runs, which is why its uses sit in
// if/else chains.
#define MDR_SET_FAILED(X, expr) \
    mdr_raise(new X("Failed \"" expr "\" in %s line %d", kJournalFile, __LINE__))

}  // namespace

bool mdr_recovering() {
    return recovering;
}

// Recovery that neither creates nor removes anything (the listing tool).
void mdr_recovery_read_only(bool on) {
    // With this on, scan_dir does not make a missing system folder and leaves uncommitted journal
    // files in place. Committed files are still replayed.
    read_only_recovery = on;
}

// ---------------------------------------------------------------------------
// The transaction

MdrSetTransaction::MdrSetTransaction(unsigned long slot, const Asn1Value& info)
    : slot_(slot), info_(info), undo_mark_(MdrUndo::mark()) {}

// Releasing the mark keeps the handler's changes; after abort() active_ is false and there is
// nothing to release. The file is not unlinked here: one that never got its commit mark still has
// mode 0000, and the next start removes it.
MdrSetTransaction::~MdrSetTransaction() {
    if (fd_ >= 0) ::close(fd_);
    if (active_) MdrUndo::release(undo_mark_);
}

// Must succeed before the handler runs. A failure after the file exists is logged first, while
// errno still holds its cause, then abort() removes the file and rolls back, and then InvalidX is
// raised.
bool MdrSetTransaction::precommit() {
    // The letter is the slot counted from 'A'. Slot 2 with id 26 gives "/MAC0000001A", the form
    // journal_number() accepts.
    char letter = static_cast<char>('A' + slot_);
    int first = id;
    bool wrapped = false;
    for (;;) {
        char name[32];
        std::snprintf(name, sizeof name, "/MA%c%-8.8X", letter, static_cast<unsigned>(id));
        path_ = sys_mdr_dir + name;
        ++id;
        // The counter has gone through all its values once it is back at first. After that, a name
        // that exists is an error and no longer a reason to try the next number.
        if (id == first) wrapped = true;
        // O_EXCL makes an existing journal fail with EEXIST, so it is never overwritten. Mode 0
        // marks the file as uncommitted; the descriptor can still be written, since the mode is
        // checked at open.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_SYNC, 0);
        if (fd_ >= 0) break;
        if (errno == EEXIST && !wrapped) continue;
        log_msg(457, "Error %d precommitting '%s'\n", errno, path_.c_str());
        // No file was made, so the path is cleared and a later abort() has nothing to unlink.
        path_.clear();
        mdr_raise(new InvalidX);
        return false;
    }
    // The new name is durable before the handler runs.
    if (!fsync_dir(sys_mdr_dir)) {
        log_msg(457, "Error %d precommitting '%s'\n", errno, path_.c_str());
        abort();
        mdr_raise(new InvalidX);
        return false;
    }
    DataUnit body;
    try {
        body = info_;
    } catch (ExceptionType* e) {
        delete e;
        // An encoding that throws becomes an empty body, which the check below refuses like one
        // that is too large.
        body = DataUnit();
    }
    if (!info_ || !body.size() || body.size() > MDR_MAX_JOURNAL_BODY) {
        log_msg(458, "Error %d precommitting '%s'\n", EFBIG, path_.c_str());
        abort();
        mdr_raise(new InvalidX);
        return false;
    }
    char header[16];
    // The precision pads with zeros: 1234 bytes for slot 7 gives "01234007". recover_MA reads this
    // back as five digits and three digits, without a separator.
    std::snprintf(header, sizeof header, "%-5.5d%-3.3d", static_cast<int>(body.size()),
                  static_cast<int>(slot_));
    if (::write(fd_, header, 8) != 8) {
        log_msg(459, "Error %d precommitting '%s'\n", errno, path_.c_str());
        abort();
        mdr_raise(new InvalidX);
        return false;
    }
    const unsigned char* p = body;
    unsigned long left = body.size();
    // write() may take part of the data, so p and left move on by what was written. A result of 0
    // counts as an error; otherwise the loop might never end.
    while (left) {
        ssize_t w = ::write(fd_, p, left);
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            log_msg(460, "Error %d precommitting '%s'\n", errno, path_.c_str());
            abort();
            mdr_raise(new InvalidX);
            return false;
        }
        p += w;
        left -= static_cast<unsigned long>(w);
    }
    if (::fsync(fd_) != 0) {
        log_msg(460, "Error %d precommitting '%s'\n", errno, path_.c_str());
        abort();
        mdr_raise(new InvalidX);
        return false;
    }
    return true;
}

// On failure the file and the undo mark stay as they are and InvalidX is raised. path_ is kept, so
// abort() can still unlink the file, which may already have mode 0444 and would then be replayed.
bool MdrSetTransaction::commit() {
    // The mode is the commit mark; it is durable before the reply leaves.
    if (fd_ < 0 || ::fchmod(fd_, 0444) != 0 || ::fsync(fd_) != 0) {
        mdr_raise(new InvalidX);
        return false;
    }
    if (::close(fd_) != 0) {
        // The descriptor is given up even when close() fails: its number may already be free for
        // reuse, and the destructor or abort() must not close it again.
        fd_ = -1;
        mdr_raise(new InvalidX);
        return false;
    }
    fd_ = -1;
    return true;
}

// Takes back both halves of the transaction, the file on disk and the changes in memory. It raises
// nothing itself, so precommit raises after calling it.
bool MdrSetTransaction::abort() {
    log_msg(461, "The GDMO template is not recorded in the meta-data repository\n");
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        fsync_dir(sys_mdr_dir);
    }
    if (active_) {
        MdrUndo::rollback(undo_mark_);
        // Stops the destructor from releasing a mark that has already been rolled back.
        active_ = false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Recovery

namespace {

// One regular file met by scan_dir. number is set for journal files alone, and load chooses
// between recover_load and recover_MA.
struct Found {
    std::string path;
    std::string name;
    struct stat st;
    int32_t number = 0;
    int folder = 0;  // 0 user, 1 system
    bool load = false;  // a load journal file
};

void scan_dir(const std::string& dir, bool is_sys, std::vector<Found>& docs,
              std::vector<Found>& journals) {
    mdr_info.print("\n\nMdrSetTransaction::recover_mdr_dir : path:%s ", dir.c_str());
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        if (errno == ENOENT) {
            // The user folder is optional. The system folder is where new journals are created, so
            // it is made here unless recovery is read-only.
            if (!is_sys || read_only_recovery) return;
            if (::mkdir(dir.c_str(), 0755) != 0) {
                log_msg(427, "Error %d creating %s\n", errno, dir.c_str());
                mdr_raise(new InvalidX);
                return;
            }
            if (::chown(dir.c_str(), ::getuid(), ::getgid()) != 0) {
                // Made by this process: already its own.
            }
            return;
        }
        log_msg(428, "Error %d opening %s\n", errno, dir.c_str());
        mdr_raise(new InvalidX);
        return;
    }
    // One folder sync after the scan covers all the unlinks made during it.
    bool removed = false;
    while (struct dirent* ent = ::readdir(d)) {
        const char* name = ent->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        Found f;
        f.name = name;
        f.path = dir + "/" + name;
        f.folder = is_sys ? 1 : 0;
        // lstat does not follow symbolic links, so a link to a regular file fails the S_ISREG test
        // and is reported, not loaded.
        if (::lstat(f.path.c_str(), &f.st) != 0) {
            log_msg(429, "Error %d stating '%s'\n", errno, f.path.c_str());
            continue;
        }
        if (!S_ISREG(f.st.st_mode)) {
            log_msg(430, "File '%s' has mode 0%o\n", f.path.c_str(),
                    static_cast<unsigned>(f.st.st_mode & 0700));
            continue;
        }
        // The owner's bits alone decide the state: 0444 gives 0400, committed; 0000 gives 0,
        // uncommitted; 0644 gives 0600, which is neither.
        unsigned owner = f.st.st_mode & 0700;
        bool is_ma = std::strncmp(name, "MA", 2) == 0;
        bool is_ml = std::strncmp(name, "ML", 2) == 0;
        // Files are removed from the system folder alone, and there just those whose names begin
        // with MA or ML. The user folder is never cleaned up.
        bool ours = is_sys && (is_ma || is_ml);
        if (owner == 0400) {
            if (is_ml) {
                if (mdr_load_journal_number(name, f.number)) {
                    // The comparison is signed, like the ordering in recover(). Both folders raise
                    // the same counter, so it ends at the highest number in either.
                    if (f.number > MdrSetTransaction::id) MdrSetTransaction::id = f.number;
                    f.load = true;
                    journals.push_back(f);
                } else {
                    log_msg(437, "NoSuchX reading type '%s'\n%s", f.path.c_str(), "not a journal name\n");
                }
            } else if (!is_ma) {
                // A committed file with another name is taken for a document. recover_doc checks
                // the magic and turns away files that are not.
                docs.push_back(f);
            } else if (journal_number(name, f.number)) {
                if (f.number > MdrSetTransaction::id) MdrSetTransaction::id = f.number;
                journals.push_back(f);
            } else {
                // Not a name this server makes: not replayed, not touched.
                log_msg(437, "NoSuchX reading type '%s'\n%s", f.path.c_str(), "not a journal name\n");
            }
            continue;
        }
        // A journal file of ours that never committed (0000), or that is not in either
        // state of ours, is removed; anything else is only reported.
        log_msg(430, "File '%s' has mode 0%o\n", f.path.c_str(), owner);
        if (ours && !read_only_recovery) {
            if (::unlink(f.path.c_str()) == 0) removed = true;
        }
    }
    ::closedir(d);
    if (removed) fsync_dir(dir);
}

}  // namespace

// Returns true whatever happens: a file that fails is logged by its own function and the next one
// is still tried. The folders are scanned in full first, because the journals of both must be
// sorted together before the first one runs.
bool MdrSetTransaction::recover() {
    mdr_info.print("\n\nMdrSetTransaction::recover :\n\n");
    recovering = true;
    std::vector<Found> udocs, sdocs, journals;
    {
        // scan_dir raises InvalidX when a folder cannot be opened or made. Recovery still goes on
        // with the files that were found.
        PMIException frame;
        scan_dir(usr_mdr_dir, false, udocs, journals);
    }
    {
        PMIException frame;
        scan_dir(sys_mdr_dir, true, sdocs, journals);
    }
    // Names compare byte by byte, so "a10" is loaded before "a9".
    auto by_name = [](const Found& a, const Found& b) { return a.name < b.name; };
    std::sort(udocs.begin(), udocs.end(), by_name);
    std::sort(sdocs.begin(), sdocs.end(), by_name);
    // Equal numbers are ordered by folder, user first, and then by name, so the replay order does
    // not depend on the order readdir gives.
    std::sort(journals.begin(), journals.end(), [](const Found& a, const Found& b) {
        if (a.number != b.number) return a.number < b.number;
        if (a.folder != b.folder) return a.folder < b.folder;
        return a.name < b.name;
    });
    for (auto& f : udocs) recover_doc(f.path.c_str(), f.st);
    for (auto& f : sdocs) recover_doc(f.path.c_str(), f.st);
    for (auto& f : journals) {
        if (f.load)
            recover_load(f.path.c_str());
        else
            recover_MA(f.path.c_str(), f.st);
    }
    recovering = false;
    return true;
}

// Returns true in each case, with failures logged. The file's size comes from fstat on the open
// descriptor, not from the stat taken during the scan.
bool MdrSetTransaction::recover_MA(const char* path, const struct stat&) {
    mdr_info.print("\n\nMdrSetTransaction::recover_MA : filename:%s", path);
    int fd = ::open(path, O_RDONLY);
    if (fd < 0) {
        log_msg(431, "Error %d opening '%s'\n", errno, path);
        return true;
    }
    // Closes the descriptor on each of the returns below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    unsigned char header[8];
    long n = read_full(fd, header, 8);
    if (n < 0) {
        log_msg(432, "Error %d reading file '%s'\n", errno, path);
        return true;
    }
    if (n < 8) {
        log_msg(433, "Short read on file '%s' (length)\n", path);
        return true;
    }
    unsigned long length = 0, slot = 0;
    struct stat st;
    // The size must match exactly: header "01234007" needs a file of 1242 bytes. The tests run
    // left to right, so st is filled before its size is used.
    bool length_ok = parse_digits(header, 5, length) && length <= MDR_MAX_JOURNAL_BODY &&
                     ::fstat(fd, &st) == 0 &&
                     static_cast<unsigned long>(st.st_size) == length + 8;
    if (!length_ok) {
        log_msg(434, "Indicated length of file '%s' (%d) is wrong\n", path,
                static_cast<int>(length));
        return true;
    }
    std::vector<unsigned char> body(length);
    n = read_full(fd, body.data(), length);
    if (n < 0) {
        log_msg(435, "Error %d reading file '%s'\n", errno, path);
        return true;
    }
    if (static_cast<unsigned long>(n) != length) {
        log_msg(435, "Error %d reading file '%s'\n", 0, path);
        return true;
    }
    PMIException frame;
    try {
        bool slot_ok = parse_digits(header + 5, 3, slot) && slot < MdrSetActions::NSETACTIONS;
        if (!slot_ok) {
            // The slot comes from the file, so it is checked against NSETACTIONS before it reaches
            // the dispatch.
            MDR_SET_FAILED(NoSuchX, "type < MdrSetActions::NACTIONS");
        } else {
            Asn1Value av;
            if (length) av = Asn1Value(DataUnit(length, body.data()).copy());
            Asn1Value rv;
            if (!av) {
                MDR_SET_FAILED(ProcessFailX, "av");
            } else if (!replay(static_cast<int>(slot), av, rv)) {
                // If the handler raised its own error, that one is kept for the log; the general
                // InvalidX is for a handler that just returned false.
                if (!mdr_pending()) MDR_SET_FAILED(InvalidX, "PerformDispatch[type](av, rv)");
            } else if (rv) {
                // A handler may leave rv empty, which counts as success. If there is a value, it
                // must have context tag 0 and decode to the integer 0.
                long result = 0;
                if (rv.tag() != TAG_CONT(0))
                    MDR_SET_FAILED(InvalidX, "rv.tag() == TAG_CONT(0)");
                else if (!rv.decode_int(result))
                    MDR_SET_FAILED(InvalidX, "rv.decode_int(result)");
                else if (result != 0)
                    MDR_SET_FAILED(InvalidX, "result == 0");
            }
        }
    } catch (ExceptionType* e) {
        // A thrown error is turned into a raised one, so log_recovery_error finds both kinds in
        // the frame.
        mdr_raise(e);
    } catch (std::exception&) {
        mdr_raise(new ProcessFailX);
    }
    log_recovery_error(frame.get(), path, false, Asn1Value());
    // The error has been logged and is cleared here, so that it does not go on to the next file.
    frame.set(nullptr);
    return true;
}

// Replays the records in file order. A record that fails is logged and the next one still runs; a
// bad length or a type that is not an OID ends the file, as later record boundaries or contents
// can't be relied on.
bool MdrSetTransaction::recover_doc(const char* path, const struct stat&) {
    mdr_info.print("\n\nMdrSetTransaction::recover_doc : filename:%s", path);
    int fd = ::open(path, O_RDONLY);
    if (fd < 0) {
        log_msg(441, "Error %d opening '%s'\n", errno, path);
        return true;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        log_msg(442, "Error %d reading file '%s'\n", errno, path);
        return true;
    }
    unsigned char magic[8];
    long n = read_full(fd, magic, 8);
    if (n < 0) {
        log_msg(442, "Error %d reading file '%s'\n", errno, path);
        return true;
    }
    if (n < 8) {
        log_msg(443, "Short read on file '%s' (length)\n", path);
        return true;
    }
    if (std::memcmp(magic, kMagic, 8) != 0) {
        log_msg(444, "Magic number wrong, file '%s'\n", path);
        return true;
    }
    mdr_recover.print("Loading %s\n", path);
    // Counts the bytes used so far, starting after the magic. In a 100-byte file the first header
    // brings it to 16, so the first body may have at most 84 bytes.
    unsigned long offset = 8;
    const unsigned long size = static_cast<unsigned long>(st.st_size);
    for (;;) {
        unsigned char header[8];
        n = read_full(fd, header, 8);
        if (n < 0) log_msg(445, "Error %d reading file '%s'\n", errno, path);
        // Fewer than 8 bytes left is taken as the end of the file, without a message.
        if (n < 8) return true;
        offset += 8;
        // "H0000012" announces 12 bytes of comment text, which go to the trace; "00000012"
        // announces a 12-byte action.
        bool comment = header[0] == 'H';
        unsigned long length = 0;
        bool ok = comment ? parse_digits(header + 1, 7, length) : parse_digits(header, 8, length);
        // A record that does not fit in the file ends it.
        if (!ok || length > size - offset) {
            log_msg(comment ? 447 : 449, "Short read on file '%s' (length)\n", path);
            return true;
        }
        std::vector<unsigned char> body(length);
        n = read_full(fd, body.data(), length);
        if (n < 0) {
            log_msg(comment ? 446 : 448, "Error %d reading file '%s'\n", errno, path);
            return true;
        }
        if (static_cast<unsigned long>(n) != length) {
            log_msg(comment ? 447 : 449, "Short read on file '%s' (length)\n", path);
            return true;
        }
        offset += length;
        if (comment) {
            mdr_recover.print("%.*s", static_cast<int>(length), reinterpret_cast<char*>(body.data()));
            continue;
        }
        Asn1Value av, type, info;
        Oid req;
        {
            // This frame covers the parsing, and the one further down covers the action, so a
            // record that does not parse is logged and cleared before the dispatch step.
            PMIException frame;
            bool stop = false;
            try {
                if (length) av = Asn1Value(DataUnit(length, body.data()).copy());
                if (!av || !av.constructed() || av.num_comps() != 2) {
                    MDR_SET_FAILED(InvalidX, "av.num_comps() == 2");
                } else if (!av.first_component(type) || !type) {
                    // A record has two components: the action type, an OID under context tag 2,
                    // and then the action information.
                    MDR_SET_FAILED(InvalidX, "av.first_component(type)");
                } else if (type.tag() != TAG_CONT(2) || type.constructed() || !type.decode_oid(req)) {
                    // A record whose action type is not an OID ends the file.
                    stop = true;
                } else if (!av.next_component(type, info) || !info) {
                    MDR_SET_FAILED(InvalidX, "av.next_component(type, info)");
                }
            } catch (ExceptionType* e) {
                mdr_raise(e);
            }
            if (stop) {
                frame.set(nullptr);
                log_msg(450, "Error %d reading file '%s'\n", 0, path);
                return false;
            }
            if (frame.get() && frame.get()->type() != NoException) {
                log_msg(450, "Error %d reading file '%s'\n", 0, path);
                frame.set(nullptr);
                // The empty av keeps a broken record from being replayed. It falls through to the
                // checks below: without a known OID it is logged as NoSuchX, and with a known OID
                // but no information as ProcessFailX.
                av = Asn1Value();
            }
        }
        PMIException frame;
        try {
            int ix = 0;
            Asn1Value rv;
            if (!req.size() || !mdr_action_slot(req, ix)) {
                MDR_SET_FAILED(NoSuchX, "*ix < MdrSetActions::NACTIONS");
            } else if (!av) {
                MDR_SET_FAILED(ProcessFailX, "av");
            } else if (!replay(ix, info, rv)) {
                if (!mdr_pending()) MDR_SET_FAILED(InvalidX, "PerformDispatch[(*ix)](info, rv)");
            }
        } catch (ExceptionType* e) {
            mdr_raise(e);
        } catch (std::exception&) {
            mdr_raise(new ProcessFailX);
        }
        log_recovery_error(frame.get(), path, true, type);
        frame.set(nullptr);
    }
}

// ---------------------------------------------------------------------------
// Load journal files
//
// An "ML" file holds one whole-document load: the magic "MdRLoAd\0", the version "0001",
// then per action the slot ("%03d"), the body length ("%08zu") and the BER of the action
// information, then the trailer: "MdRLEnd\0", the number of actions ("%08zu") and the
// CRC-32 of every byte before the CRC ("%08X"). It is written with mode 0000, made 0444
// and synced once, then its folder is synced: a file that does not check (torn by a
// machine stopping before the sync) is never replayed.

namespace {

constexpr char kLoadMagic[8] = {'M', 'd', 'R', 'L', 'o', 'A', 'd', '\0'};
constexpr char kLoadEnd[8] = {'M', 'd', 'R', 'L', 'E', 'n', 'd', '\0'};
constexpr char kLoadVersion[5] = "0001";
// Three fields of 8 bytes each: end mark, count and CRC.
constexpr size_t kTrailer = 24;

// The table is built on the first call. Start value and final XOR are both all ones, so zero bytes
// of input give 0.
uint32_t crc32_of(const unsigned char* p, size_t n) {
    static uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        made = true;
    }
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

bool write_all(int fd, const std::string& out) {
    size_t done = 0;
    while (done < out.size()) {
        ssize_t w = ::write(fd, out.data() + done, out.size() - done);
        if (w < 0 && errno == EINTR) continue;
        // Zero bytes written counts as failure, so that the loop cannot spin without progress.
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// Takes upper-case digits alone, as "%08X" writes them. At most 8 digits fit in value, and the
// callers ask for 8.
bool hex_digits(const char* p, size_t n, uint32_t& value) {
    value = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = p[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        value = value * 16 + static_cast<uint32_t>(d);
    }
    return true;
}

}  // namespace

// Load journals have the fixed letter D, and their number is read as signed, as in
// journal_number().
bool mdr_load_journal_number(const char* name, int32_t& number) {
    uint32_t v = 0;
    if (std::strlen(name) != 11 || std::strncmp(name, "MLD", 3) != 0 || !hex_digits(name + 3, 8, v))
        return false;
    number = static_cast<int32_t>(v);
    return true;
}

// The whole file is built in memory first, so a record that is refused leaves nothing on disk. On
// success path names the new file. Failures are reported by the return value; nothing is raised.
bool mdr_write_load_journal(const std::vector<MdrLoadRecord>& records, std::string& path) {
    std::string out(kLoadMagic, 8);
    out += kLoadVersion;
    for (auto& r : records) {
        // 99999999 is the largest length that eight digits can hold; one more would shift every
        // field after it.
        if (r.slot < 0 || r.slot >= MdrSetActions::NSETACTIONS || r.body.size() > 99999999) return false;
        char h[16];
        // Slot 7 with a 42-byte body gives "00700000042", the 11 bytes the reader steps over.
        std::snprintf(h, sizeof h, "%03d%08zu", r.slot, r.body.size());
        out += h;
        out += r.body;
    }
    out.append(kLoadEnd, 8);
    char count[16];
    std::snprintf(count, sizeof count, "%08zu", records.size());
    out += count;
    char crc[16];
    // Computed once the count has been added, so it covers everything before itself. The reader
    // checks the same range.
    std::snprintf(crc, sizeof crc, "%08X",
                  crc32_of(reinterpret_cast<const unsigned char*>(out.data()), out.size()));
    out += crc;

    int fd = -1;
    int first = MdrSetTransaction::id;
    bool wrapped = false;
    for (;;) {
        char name[32];
        std::snprintf(name, sizeof name, "/MLD%-8.8X", static_cast<unsigned>(MdrSetTransaction::id));
        path = sys_mdr_dir + name;
        // The same counter as in precommit(), so loads and single actions sort together by number
        // at recovery.
        ++MdrSetTransaction::id;
        if (MdrSetTransaction::id == first) wrapped = true;
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0);
        if (fd >= 0) break;
        if (errno == EEXIST && !wrapped) continue;
        log_msg(457, "Error %d precommitting '%s'\n", errno, path.c_str());
        path.clear();
        return false;
    }
    mdr_crash_point("journal-created");
    bool ok = write_all(fd, out);
    if (ok) mdr_crash_point("journal-written");
    // The mode is the commit mark; one sync makes data and mark durable together.
    ok = ok && ::fchmod(fd, 0444) == 0;
    if (ok) mdr_crash_point("journal-marked");
    ok = ok && ::fsync(fd) == 0;
    // close() stands first so that it runs even when an earlier step failed and the descriptor is
    // not leaked.
    ok = ::close(fd) == 0 && ok;
    if (ok) mdr_crash_point("journal-synced");
    ok = ok && fsync_dir(sys_mdr_dir);
    if (!ok) {
        // The file may already have mode 0444 with a valid CRC. Left in place, it would be
        // replayed at the next start although the caller was told that the load failed.
        log_msg(460, "Error %d precommitting '%s'\n", errno, path.c_str());
        ::unlink(path.c_str());
        fsync_dir(sys_mdr_dir);
        path.clear();
        return false;
    }
    return true;
}

// On false, why holds the reason and records may hold a part of the load, so callers must not use
// it.
bool mdr_read_load_journal(const std::string& bytes, std::vector<MdrLoadRecord>& records,
                           std::string& why) {
    records.clear();
    // The least size is 36 bytes: 8 of magic, 4 of version and 24 of trailer, which is a load
    // without records.
    if (bytes.size() < 12 + kTrailer || std::memcmp(bytes.data(), kLoadMagic, 8) != 0) {
        why = "not a load journal";
        return false;
    }
    // Checked ahead of the CRC, so a file in another format version is reported as such and not as
    // damaged.
    if (bytes.compare(8, 4, kLoadVersion) != 0) {
        why = "version " + bytes.substr(8, 4) + " not known";
        return false;
    }
    // With one 42-byte body the file has 89 bytes: end is 65, and the CRC covers the first 81, up
    // to and including the count.
    size_t end = bytes.size() - kTrailer;
    uint32_t crc = 0;
    unsigned long count = 0;
    if (std::memcmp(bytes.data() + end, kLoadEnd, 8) != 0 ||
        !parse_digits(reinterpret_cast<const unsigned char*>(bytes.data()) + end + 8, 8, count) ||
        !hex_digits(bytes.data() + end + 16, 8, crc) ||
        crc32_of(reinterpret_cast<const unsigned char*>(bytes.data()), end + 16) != crc) {
        why = "torn or damaged (its check does not hold)";
        return false;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t at = 12;
    while (at < end) {
        unsigned long slot = 0, length = 0;
        // The 11 header bytes are tested first, so the last subtraction cannot go below zero. In
        // the 89-byte example the record starts at 12 and the next position is 12 + 11 + 42 = 65,
        // which is end.
        if (end - at < 11 || !parse_digits(p + at, 3, slot) || !parse_digits(p + at + 3, 8, length) ||
            slot >= MdrSetActions::NSETACTIONS || length > end - at - 11) {
            why = "a record that does not fit";
            return false;
        }
        records.push_back({static_cast<int>(slot), bytes.substr(at + 11, length)});
        at += 11 + length;
    }
    // Records that fill the space exactly must also agree in number with the trailer.
    if (records.size() != count) {
        why = "a count that does not hold";
        return false;
    }
    return true;
}

// The file is read and checked in full before its first action runs, unlike a document, which is
// replayed record by record. Returns true in each case, so one bad load does not stop the journals
// after it.
bool MdrSetTransaction::recover_load(const char* path) {
    mdr_info.print("\n\nMdrSetTransaction::recover_load : filename:%s", path);
    int fd = ::open(path, O_RDONLY);
    if (fd < 0) {
        log_msg(431, "Error %d opening '%s'\n", errno, path);
        return true;
    }
    struct stat st;
    std::string bytes;
    // The size is bounded before the buffer is allocated, so an oversized file is refused without
    // being read.
    bool ok = ::fstat(fd, &st) == 0 && static_cast<unsigned long>(st.st_size) <= 2 * MDR_MAX_LOAD_BYTES + 4096;
    if (ok) {
        bytes.resize(static_cast<size_t>(st.st_size));
        ok = read_full(fd, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()) ==
             static_cast<long>(bytes.size());
    }
    ::close(fd);
    std::vector<MdrLoadRecord> records;
    // Stays in place when the size check or the read fails; otherwise mdr_read_load_journal sets
    // its own reason.
    std::string why = "cannot be read";
    if (!ok || !mdr_read_load_journal(bytes, records, why)) {
        mdr_error.print("Load journal '%s' is not replayed: %s\n", path, why.c_str());
        return true;
    }
    std::vector<std::string> failures;
    // The records go in as one group. On failure the reasons are joined into a single message, one
    // to a line.
    if (!mdr_file_records(records, false, failures)) {
        std::string all;
        for (auto& f : failures) all += "\n  " + f;
        mdr_error.print("Load journal '%s' is not replayed:%s\n", path, all.c_str());
    }
    return true;
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef MDR_SET_FAILED
