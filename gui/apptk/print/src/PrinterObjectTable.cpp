// A table widget's job: the kit draws the PostScript page; the text export reads the
// cell values, rows 0..R-1 and columns 0..C-1 of the counts the kit gives.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "apptk/Catalogue.h"
#include "apptk/PrinterObject.h"
#include "apptk/Table.h"
#include "xrt/Table.h"

namespace {

// The job's file as a stream; null with the error message set.
FILE* open_stream(int fd) {
    // On success the stream owns fd and fclose closes it; when fdopen fails, fd is still open and
    // is closed below, so the caller has nothing to release in either case.
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        set_error_message(apptk_text(304, "Print Failed. Unable to open temporary file.").c_str());
    }
    return f;
}

}  // namespace

// Keeps what get_table() returns now, not the Table itself. Null is accepted here and is reported
// only when a file is created.
PrinterObjectTable::PrinterObjectTable(const Table& table) : table_(table.get_table()) {}

void PrinterObjectTable::set_table(const Table& table) {
    table_ = table.get_table();
}

int PrinterObjectTable::create_ps_file() {
    int fd = open_for_writing();
    if (fd < 0) return kFailed;
    FILE* f = open_stream(fd);
    if (!f) return kFailed;
    if (!table_) {
        std::fclose(f);
        set_error_message(apptk_text(305, "Table is NULL.").c_str());
        return kFailed;
    }
    int drawn = XrtTblVaDrawPS(table_, f, 20, 12, 27, 1, 7, 18, 0);
    // fclose stands first so that it runs even when drawing failed; it also flushes the buffer, so
    // a write error that shows up only then still fails the job.
    if (std::fclose(f) != 0 || drawn != 0) {
        set_error_message(apptk_text(304, "Print Failed. Unable to open temporary file.").c_str());
        return kFailed;
    }
    return kOk;
}

int PrinterObjectTable::create_text_file() {
    int fd = open_for_writing();
    if (fd < 0) return kFailed;
    FILE* f = open_stream(fd);
    if (!f) return kFailed;
    if (!table_) {
        std::fclose(f);
        set_error_message(apptk_text(305, "Table is NULL.").c_str());
        return kFailed;
    }
    XrtTblXmStringTable values = nullptr;
    // If the kit leaves values null, each cell below counts as empty and the rows and columns
    // still get written.
    XtVaGetValues(table_, XmNxrtTblCellValues, &values, nullptr);
    int rows = 0, columns = 0;
    XrtTblGetCellValuesSize(table_, &rows, &columns);
    // A negative count becomes 0 here and for the columns, since cast to size_t it would ask for a
    // huge vector.
    std::vector<std::vector<TableCell>> cells(static_cast<size_t>(rows > 0 ? rows : 0));
    for (int r = 0; r < rows; ++r) {
        auto& row = cells[static_cast<size_t>(r)];
        row.resize(static_cast<size_t>(columns > 0 ? columns : 0));
        for (int c = 0; c < columns; ++c) {
            XmString v = values && values[r] ? values[r][c] : nullptr;
            if (!v) continue;  // an empty cell: an empty field
            char* text = XrtTblCvtXmStringToString(v);
            if (!text) {
                // Kept apart from an empty cell: table_text writes a pair of quotes for it, but
                // nothing between the tabs for an empty one.
                row[static_cast<size_t>(c)].kind = TableCell::Kind::Unreadable;
                continue;
            }
            row[static_cast<size_t>(c)] = {TableCell::Kind::Text, text};
            XtFree(text);
        }
    }
    std::string out = table_text(cells);
    // A table without rows gives an empty text; writing 0 of 0 bytes counts as success.
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (std::fclose(f) != 0 || !ok) {
        set_error_message(apptk_text(304, "Print Failed. Unable to open temporary file.").c_str());
        return kFailed;
    }
    return kOk;
}
