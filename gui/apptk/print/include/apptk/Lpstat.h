// The system's printers as the print spooler's lpstat lists them: the default
// destination ("lpstat -d") and every queue ("lpstat -v"), both run with LANG=C so that
// the lines read as parsed here.
//
//   PrinterList p = find_printers();
//   for (auto& name : p.names()) combo_add(name == p.default_printer ? name + " ( default )" : name);
//
// GUI thread (lpstat runs to its end while the caller waits).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace apptk {

// At most this many queues are taken from one listing.
inline constexpr std::size_t kMaxPrinters = 4096;

// The name in a "system default destination: <name>" line; none for "no system default
// destination" or anything else.
std::optional<std::string> parse_lpstat_default(std::string_view out);
// The names of the "device for <name>: <uri>" lines, sorted and without repeats.
std::vector<std::string> parse_lpstat_devices(std::string_view out);

struct PrinterList {
    std::optional<std::string> default_printer;
    std::vector<std::string> others;  // sorted, the default not among them
    bool default_listed = false;      // "lpstat -d" could be run
    bool devices_listed = false;      // "lpstat -v" could be run

    // The default first, then the others.
    std::vector<std::string> names() const;
};

PrinterList find_printers();

}  // namespace apptk
