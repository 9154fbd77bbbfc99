// Print jobs: the temporary file, lp's argument vector, the language rule for the text
// converter, and the in-process copy.
#include "apptk/PrinterObject.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apptk/Catalogue.h"
#include "apptk/Spawn.h"

namespace {

// Text of the latest failure, shared by the jobs of the process. A successful print does not clear
// it, so callers look at the return value first.
std::optional<std::string> g_error_message;

// A new empty file /tmp/vx_XXXXXX, mode 0600; its name, or none.
std::optional<std::string> make_temporary() {
    // mkstemp replaces the X characters in place, which needs a writable array. The file stays
    // behind after the close and reserves the name.
    char name[] = "/tmp/vx_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return std::nullopt;
    close(fd);
    return std::string(name);
}

// Splits at spaces and tabs, with no quoting: "enscript -p -" gives three words. Leading, trailing
// and repeated blanks produce no empty words, and a blank string gives an empty list.
std::vector<std::string> split_words(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        size_t from = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        if (i > from) out.push_back(s.substr(from, i - from));
    }
    return out;
}

// Languages whose text lp prints as it stands.
bool language_needs_no_converter() {
    const char* lang = std::getenv("LANG");
    if (!lang) return true;
    // The comparison is exact: "en_US" passes, while "en_US.UTF-8" and "de_DE" go through the
    // converter. An unset LANG counts as needing none.
    return std::strcmp(lang, "C") == 0 || std::strcmp(lang, "en_US") == 0 || std::strcmp(lang, "en_UK") == 0;
}

}  // namespace

// The pointer refers to the stored string and is good until the message is next set or cleared.
const char* get_error_message() { return g_error_message ? g_error_message->c_str() : nullptr; }

void set_error_message(const char* text) {
    if (text) g_error_message = text;
    else g_error_message.reset();
}

namespace {
void set_error(const std::string& text) { set_error_message(text.c_str()); }
}  // namespace

// Creating the file may fail; file_ is then empty and own_temporary_ false, so writing later
// reports the error.
PrinterObjectBase::PrinterObjectBase() {
    file_ = make_temporary();
    own_temporary_ = file_.has_value();
}

PrinterObjectBase::~PrinterObjectBase() {
    // The empty placeholder made by the constructor goes; a written file stays until
    // remove_file, as the caller may still want it.
    if (own_temporary_ && !written_ && file_) unlink(file_->c_str());
}

// The name stays in file_. If the job is written again, open_for_writing finds the file gone and
// makes a new one.
void PrinterObjectBase::remove_file() {
    if (file_) unlink(file_->c_str());
}

// Null and "default" both mean no -d option, which leaves the choice of queue to lp.
void PrinterObjectBase::set_printer(const char* name) {
    if (!name || std::strcmp(name, "default") == 0) printer_.reset();
    else printer_ = name;
}

void PrinterObjectBase::set_print_type(int type) {
    // Other values are ignored and the previous type stays.
    if (type == kPrintText || type == kPrintPostScript) print_type_ = type;
}

void PrinterObjectBase::set_title(const char* title) {
    if (!title || !*title) title_.reset();
    else title_ = title;
}

// Returns a descriptor for the caller to close, or -1 with the error message set.
int PrinterObjectBase::open_for_writing() {
    if (own_temporary_) {
        // O_CREAT is left out so that a removed file shows up as ENOENT, and O_NOFOLLOW refuses a
        // symbolic link put in its place.
        int fd = file_ ? open(file_->c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC) : -1;
        // errno is looked at just when file_ holds a name, that is, when open was really tried.
        // Failures other than ENOENT fall through to the error.
        if (fd < 0 && (!file_ || errno == ENOENT)) {
            // Removed after an earlier attempt: a fresh one, never a name someone else made.
            if (auto fresh = make_temporary()) {
                file_ = fresh;
                fd = open(file_->c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
            }
        }
        if (fd >= 0) {
            // From here on the destructor leaves the file alone.
            written_ = true;
            return fd;
        }
    } else if (file_) {
        int fd = open(file_->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
    }
    set_error(apptk_text(304, "Print Failed. Unable to open temporary file."));
    return -1;
}

int PrinterObjectBase::write_file() {
    return print_type_ == kPrintText ? create_text_file() : create_ps_file();
}

int PrinterObjectBase::copy_file(const char* source, const char* destination) {
    if (!source || !destination) {
        set_error(apptk_text(302, "Unable to copy file."));
        return kFailed;
    }
    // The mode is 0666 less the umask, as for an ordinary user file, unlike the 0600 of the
    // temporary.
    int out = open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        set_error(apptk_text(300, "The file you specify is not writable."));
        return kFailed;
    }
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        close(out);
        set_error(apptk_text(301, "Temporary file is not readable."));
        return kFailed;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        // write may accept less than it is given: if 40000 of 65536 bytes go out, the next round
        // sends the remaining 25536 from offset 40000.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            // A write of zero bytes counts as failure too, since retrying it could loop without
            // end.
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        // The break above leaves just the inner loop; this one ends the copy.
        if (!ok) break;
    }
    close(in);
    // Some file systems report a failed write at close, so the output's result counts while the
    // input's does not.
    if (close(out) != 0) ok = false;
    if (!ok) {
        set_error(apptk_text(302, "Unable to copy file."));
        return kFailed;
    }
    return kOk;
}

int PrinterObjectBase::print_to_file(const char* destination) {
    if (!write_file()) return kFailed;
    if (!file_) {
        set_error_message("_filename is NULL.");
        return kFailed;
    }
    return copy_file(file_->c_str(), destination);
}

// Two copies of /tmp/vx_a for vxother without a title give: lp -s -c -n2 -d vxother /tmp/vx_a.
// Without the file argument lp reads standard input, as the pipeline needs.
std::vector<std::string> PrinterObjectBase::lp_command(bool with_file) const {
    std::vector<std::string> argv{"lp", "-s", "-c", "-n" + std::to_string(copies_)};
    if (printer_) argv.insert(argv.end(), {"-d", *printer_});
    if (title_) argv.insert(argv.end(), {"-t", *title_});
    if (with_file && file_) {
        // A name that starts like an option is passed as a path.
        argv.push_back(file_->front() == '-' ? "./" + *file_ : *file_);
    }
    return argv;
}

int PrinterObjectBase::print_to_printer(const char*) {
    if (!write_file()) return kFailed;
    if (!file_) {
        set_error_message("_filename is NULL.");
        return kFailed;
    }
    int status;
    if (print_type_ == kPrintPostScript || language_needs_no_converter()) {
        status = apptk::spawn_wait(lp_command(true));
    } else {
        const char* setting = std::getenv("VX_PRINT_CONVERTER");
        // A variable set to blanks gives no words, and the program name is then empty.
        auto converter = split_words(setting ? setting : kDefaultPrintConverter);
        std::string program = converter.empty() ? std::string() : converter.front();
        if (!apptk::program_is_executable(program)) {
            // Keep the output under a name of its own for the user to print by hand.
            auto kept = make_temporary();
            // The rename replaces the new placeholder with the finished output. file_ still holds
            // the old name, so a later attempt by a job with its own temporary starts on a fresh
            // file.
            if (!kept || rename(file_->c_str(), kept->c_str()) != 0) {
                if (kept) unlink(kept->c_str());
                set_error(apptk_text(306, "Unable to run ") + program + ".\n");
                return kFailed;
            }
            set_error(apptk_text(306, "Unable to run ") + program + ".\n" +
                      apptk_text(307, "The output has been saved to ") + *kept);
            return kFailed;
        }
        // The converter gets the file as its last argument and its output is piped into lp, which
        // is why lp's own command has no file name.
        converter.push_back(*file_);
        status = apptk::spawn_pipeline(converter, lp_command(false));
    }
    if (status != 0) {
        set_error(apptk_text(303, "Print failed."));
        return kFailed;
    }
    return kOk;
}

// The file belongs to the caller, so this uses the base constructor that takes NoTemporary instead
// of the one that creates a placeholder.
PrinterObjectFile::PrinterObjectFile() : PrinterObjectBase(NoTemporary{}) {}

PrinterObjectFile::PrinterObjectFile(const char* file) : PrinterObjectFile() { set_file(file); }

void PrinterObjectFile::set_file(const char* file) {
    if (file) file_ = file;
    else file_.reset();
}

// Turns rows into lines with a tab after each cell, the last included. The cells "disk space",
// empty and "GB" become the quoted text, two tabs, GB, a tab and a newline.
std::string table_text(const std::vector<std::vector<TableCell>>& rows) {
    std::string out;
    for (const auto& row : rows) {
        for (const auto& cell : row) {
            switch (cell.kind) {
                case TableCell::Kind::Empty: break;
                // A pair of quotes keeps an unreadable cell distinct from an empty one, which adds
                // nothing before its tab.
                case TableCell::Kind::Unreadable: out += "\"\""; break;
                case TableCell::Kind::Text:
                    // Quoting keeps a tab inside the text from passing for a column boundary.
                    if (cell.text.find_first_of(" \t") != std::string::npos) out += "\"" + cell.text + "\"";
                    else out += cell.text;
                    break;
            }
            out += '\t';
        }
        out += '\n';
    }
    return out;
}
