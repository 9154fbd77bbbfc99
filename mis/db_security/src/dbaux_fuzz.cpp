// Lines through vx_dbaux's parser: each is refused, or gives one well-formed
// statement whose names are plain identifiers and which reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dbaux.h"
#include "ifx/sql.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    dbaux::Command c;
    if (!dbaux::parse_line(line, "vxdb", c)) return 0;
    if (line.size() > dbaux::kMaxLine) abort();
    if (!c.table.empty() && !ifx::is_identifier(c.table, 128)) abort();
    for (const std::string& n : c.names) {
        if (!ifx::is_identifier(n, 32)) abort();
    }
    dbaux::Statement st = dbaux::statement_for(c, "vxdb");
    if (st.sql.find_first_of(";\n\r") != std::string::npos) abort();
    // The written form reads back the same (its blanks can make it longer than the limit).
    std::string written = "vxdb:" + dbaux::render(c);
    dbaux::Command again;
    if (written.size() <= dbaux::kMaxLine &&
        (!dbaux::parse_line(written, "vxdb", again) || !(again == c)))
        abort();
    return 0;
}
