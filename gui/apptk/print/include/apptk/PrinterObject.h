// A print job: what to print (a table, or an existing file), where (a printer or a file),
// how many copies, under which banner title, and as plain text or PostScript. The job's
// output goes to a temporary file in /tmp, which is handed to the spooler's lp or copied
// to the user's file; a failure leaves its text in the process-wide last error.
//
//   PrinterObjectFile job("/home/u/report.txt");
//   job.set_printer("vxtest"); job.set_copies(2); job.set_title("Weekly");
//   if (!job.print_to_printer(nullptr)) show_error(get_error_message());
//   job.remove_file();
//
// No shell anywhere: lp and the text converter are argument vectors, files are copied,
// renamed and removed in process. GUI thread only (the last error is process-wide).
#pragma once

#include <X11/Intrinsic.h>

#include <optional>
#include <string>
#include <vector>

class Table;

// The text of the last print failure; null when there is none.
const char* get_error_message();
// Replaces the last failure's text with a copy of `text` (null: none).
void set_error_message(const char* text);

// Print types.
inline constexpr int kPrintText = 0;
inline constexpr int kPrintPostScript = 1;

// The text converter used when a text job is printed under a language other than C,
// en_US and en_UK: the setting VX_PRINT_CONVERTER, words split at blanks.
inline constexpr const char* kDefaultPrintConverter = "enscript -p -";

class PrinterObjectBase {
  public:
    // Results of the print operations.
    static constexpr int kOk = 1;
    static constexpr int kFailed = 0;

    // Makes the job's temporary file (mode 0600, /tmp/vx_XXXXXX).
    PrinterObjectBase();
    virtual ~PrinterObjectBase();
    PrinterObjectBase(const PrinterObjectBase&) = delete;
    PrinterObjectBase& operator=(const PrinterObjectBase&) = delete;

    // Write the job's file; 1 on success, 0 with the error message set.
    virtual int create_ps_file() = 0;
    virtual int create_text_file() = 0;
    // Removes the job's file, when it has one.
    virtual void remove_file();

    // A null name or "default" means the spooler's default.
    void set_printer(const char* name);
    // 0 text or 1 PostScript; anything else is ignored.
    void set_print_type(int type);
    void set_copies(int count) { copies_ = count; }
    // A null or empty title means none.
    void set_title(const char* title);

    const std::optional<std::string>& printer() const { return printer_; }
    const std::optional<std::string>& title() const { return title_; }
    const std::optional<std::string>& file() const { return file_; }
    int print_type() const { return print_type_; }
    int copies() const { return copies_; }

    // Writes the file and copies it to `destination`.
    int print_to_file(const char* destination);
    // Writes the file and hands it to lp (through the converter for text under another
    // language); the argument is not used.
    int print_to_printer(const char* unused);
    // Copies `source` to `destination` in process.
    int copy_file(const char* source, const char* destination);

    // The argument vector of lp for this job, the file last (none: lp reads its input).
    std::vector<std::string> lp_command(bool with_file) const;

  protected:
    // Without a temporary file (a job that prints a file of its own).
    struct NoTemporary {};
    explicit PrinterObjectBase(NoTemporary) {}

    // Opens the job's file for writing, emptied; -1 with the error message set.
    int open_for_writing();

    std::optional<std::string> title_;
    std::optional<std::string> file_;
    std::optional<std::string> printer_;
    int print_type_ = kPrintText;
    int copies_ = 1;
    bool own_temporary_ = false;  // file_ is the temporary file this object made

  private:
    int write_file();
    bool written_ = false;  // the temporary file was opened for writing
};

// Prints an existing file as it stands.
class PrinterObjectFile : public PrinterObjectBase {
  public:
    PrinterObjectFile();
    explicit PrinterObjectFile(const char* file);
    // A null name leaves none.
    void set_file(const char* file);
    int create_ps_file() override { return kOk; }
    int create_text_file() override { return kOk; }
    void remove_file() override {}
};

// Prints a table widget (the table kit's "al_table"): as the kit's PostScript drawing, or
// as tab-separated text of its cell values.
class PrinterObjectTable : public PrinterObjectBase {
  public:
    PrinterObjectTable() = default;
    explicit PrinterObjectTable(Widget table) : table_(table) {}
    // The table wrapper's widget, not owned.
    explicit PrinterObjectTable(const Table& table);
    void set_table(Widget table) { table_ = table; }
    void set_table(const Table& table);
    Widget table() const { return table_; }
    int create_ps_file() override;
    int create_text_file() override;

  private:
    Widget table_ = nullptr;
};

// One cell of a table as the text export sees it.
struct TableCell {
    enum class Kind { Empty, Unreadable, Text };
    Kind kind = Kind::Empty;
    std::string text;
};

// The cells of a table as tab-separated text: rows one per line, every cell followed by
// a tab; a text holding a blank or a tab within double quotes, an unreadable value as
// two double quotes, an empty cell as an empty field.
std::string table_text(const std::vector<std::vector<TableCell>>& rows);
