// The files of a collection pass.
//
// Report log: text, first line "#REPORTLOG-1", then one record line per object and pass.
//
// Data log: NUL-terminated strings. A header of six strings, with n the number of digits
// of the maximum size:
//   0       the maximum size in decimal            n + 1 bytes
//   n + 1   15 blanks                              16
//   n + 17  the mode, "a" (or "r+" once wrapped)   2   ("r+" takes the next string's first blank)
//   n + 19  3 blanks                               4
//   n + 23  the end offset in decimal, its NUL and blanks filling 20 bytes, then
//           "-DON'T MODIFY THIS FILE\n"           45
//   n + 68  the first record
// Records are "Logging Time : <time>\n" and object texts, each with its NUL. The end
// offset is where the next record goes. In mode "r+" the file is a ring between the first
// record and the maximum size: the oldest records run from the end offset to the maximum,
// the newer from the first record to the end offset. Strings holding nothing but blanks,
// tabs and newlines are filler.
//
// Two writes rewrite the header in place, each one pwrite that the format needs to land
// whole: the end offset's 20 octets at n + 23 (after every record) and the mode's 3 octets
// "r+" at n + 17 (once, as the ring closes). Both lie in the file's first 64 octets (n is
// at most 20), inside its first 512-octet sector: the format relies on a write within one
// sector going in whole or not at all, as disks write a sector; a part of either would
// leave an end offset or a mode that is neither the old one nor the new one. Every other
// write may be cut anywhere (see below).
//
// The files come from remote managers' "logFile", and are kept below one folder (the
// setting VX_DATAD_DATA_DIR, else $VX_RUNTIME/data/datad): a name is taken relative to
// it, an absolute name must lie inside it, ".." and symbolic links are refused. Only
// regular files are used; a non-empty report log must begin with its first line and a
// data log must carry a well-formed header, else the file is left alone (a header or
// first line of our own that never completed is written anew). New files are created
// exclusively.
//
// Every write leaves a file that reads whole and in order, whatever the record's size: a
// record goes in whole before the end offset that shows it, and a write that fails is cut
// back so that the next record starts clean. In a ring, what lies past the end offset is
// the oldest records, so a record is not yet whole there: the older strings it will cover
// are blanked (each from its first character on), the record is written with a blank for
// its first character, the end offset moves past it, and its first character goes in last.
// A string that begins with a blank yet holds a visible character (a record whose first
// character never went in, or an older record whose blanking was cut short) was never
// committed: readers skip it, and the ring passes over it in time. Records therefore begin
// with a visible character, and any other string is a record cut after it went in.
#pragma once

#include <rw/cstring.h>

#include <string>

// The folder the files are kept in; "" when there is none (every name is then refused).
std::string dc_log_folder();
// Sets the folder (tests; the daemon reads its setting).
void dc_set_log_folder(const std::string& folder);
// The folder made when only its last level is missing and tried by making a file in it,
// at the daemon's start: true when the collector can write there, or when there is no
// folder (every name is then refused, entry by entry); false with `why`, "<folder>: <the
// system's reason>".
bool dc_prepare_log_folder(std::string& why);
// The kind of log a name is checked for.
enum class LogKind { any, report, data };
// Whether the name may be written: below the folder, through no symbolic link or "..";
// an existing file a regular one of one link, and of the kind asked for (a report log
// beginning with its first line, a data log with its header; one of ours whose first
// write never completed counts). `why` tells a refusal, naming the part at fault. The
// file itself need not exist.
bool dc_check_log_name(const char* file, std::string& why, LogKind kind = LogKind::any);

// Whether the text holds a character other than blank, tab and newline.
char has_visible_char(const char* text);

// Sets synchronous writes on the descriptor (a message when it cannot).
void set_sync_mode(int fd);

// A data log's header as read from its file.
struct DatalogHeader {
    unsigned long max = 0;    // the maximum size
    std::string mode;         // "a" or "r+"
    size_t mode_pos = 0;      // where the mode lies
    size_t field_pos = 0;     // where the end-offset field lies
    unsigned long end = 0;    // the end offset
    size_t first = 0;         // the first record position
};
// Reads and checks the header of an open data log of `size` bytes; false when it is not one.
bool dc_read_datalog_header(int fd, unsigned long size, DatalogHeader& h);

enum class DatalogResult { written, dropped, refused, failed };

// The kind of cause a fault is told under: the text itself, or, for a text that names a
// size, the kind alone (the log full at its maximum size, a record larger than the ring).
enum class FaultKind { as_said, full, record_too_big };

// What a writer tells its caller of a file or record it did not write: a refusal of the
// file (`why` names the part at fault, as dc_check_log_name does), else a write that failed
// (the system's word) or a record the log has no room for.
struct LogFault {
    bool refused = false;
    std::string why;
    FaultKind kind = FaultKind::as_said;
};

// Creates a data log of that maximum size with its header when no file of the name
// exists; true when a data log of the name exists afterwards (a header of ours that never
// completed is written anew). An existing file that is no data log, or that the open finds
// to be no regular file of one link (a name swapped since it was checked), is refused.
bool dc_create_data_log(const char* file, unsigned long max, LogFault* fault = nullptr);
// Appends the record while it fits below the maximum; a full log drops it.
DatalogResult dc_log_data_without_wraping(const char* file, RWCString record, LogFault* fault = nullptr);
// Writes the record into the ring, wrapping to the first record when it does not fit.
DatalogResult dc_log_data_with_wraping(const char* file, RWCString record, LogFault* fault = nullptr);

enum class ReportResult { written, full, failed };
// Opens the report log for appending (created when missing, its first line written when
// empty) and closes it again; false with a message when it cannot be used.
bool dc_start_report_log(const char* file, LogFault* fault = nullptr);
// Appends the line unless the file would pass the maximum size.
ReportResult dc_append_report_line(const char* file, const RWCString& line, unsigned long max,
                                   LogFault* fault = nullptr);

// An entry's log file across the entry's passes: the name checked and the file made ready
// before a pass collects, its records or lines written after. Every refusal, failed write
// and dropped record is told on standard error, naming the entry, the file and the cause
// ("vx_datad: entry <id>: logFile "<file>" refused: <why>", or "not written: <why>") when
// its cause differs from the last one told, whatever size its text names (FaultKind): the
// last line told names the cause the entry meets now, and a cause that stays is told
// once, however many passes meet it. A record written lets the cause be told again. The
// debug channel has a line at every pass.
class EntryLog {
  public:
    // Whether the pass may write the file as a log of that kind: the name passes its
    // check, and a data log exists (created when missing) or the report log has its
    // first line.
    bool ready(const std::string& entry, const std::string& file, LogKind kind, unsigned long max);
    // The pass's record into the data log made ready, with or without wrapping.
    DatalogResult put_record(const RWCString& record, bool wrap);
    // A line into the report log made ready, up to its maximum size.
    ReportResult put_line(const RWCString& line);

  private:
    void tell(bool refused, const std::string& why, FaultKind kind);
    std::string entry_, file_;
    unsigned long max_ = 0;
    std::string told_;  // the last fault told, empty once a record is written
};
