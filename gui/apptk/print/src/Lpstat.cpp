// lpstat's two listings read line by line, word by word; the spooler's own words are
// checked, so a line of another kind never yields a printer.
#include "apptk/Lpstat.h"

#include <algorithm>

#include "apptk/Spawn.h"

namespace apptk {

namespace {

// Finds the spooler's printers by running lpstat twice, once for the default destination and once
// for the devices, and picking names out of each output. The captured text is cut into lines and
// the lines into words as views of that text, so a name is copied into a string before the text
// goes away. The runs are independent: one failing to start does not stop the other, and the
// result records which of them started.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) ++i;
        size_t from = i;
        while (i < line.size() && !blank(line[i])) ++i;
        if (i > from) out.push_back(line.substr(from, i - from));
    }
    return out;
}

template <typename F>
void each_line(std::string_view out, F f) {
    size_t from = 0;
    while (from < out.size()) {
        size_t nl = out.find('\n', from);
        f(out.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from));
        if (nl == std::string_view::npos) break;
        from = nl + 1;
    }
}

bool is_name(std::string_view w) { return !w.empty() && w.find('\0') == std::string_view::npos; }

}  // namespace

std::optional<std::string> parse_lpstat_default(std::string_view out) {
    std::optional<std::string> found;
    // The first matching line wins. "system default destination: vxtest" gives vxtest.
    each_line(out, [&](std::string_view line) {
        auto w = words(line);
        if (!found && w.size() >= 4 && w[0] == "system" && w[1] == "default" && w[2] == "destination:" &&
            is_name(w[3]))
            found = std::string(w[3]);
    });
    return found;
}

std::vector<std::string> parse_lpstat_devices(std::string_view out) {
    std::vector<std::string> names;
    each_line(out, [&](std::string_view line) {
        if (names.size() >= kMaxPrinters) return;
        auto w = words(line);
        // "device for vxtest: /dev/lp0" gives vxtest. The size test rejects a lone ":", which
        // would leave an empty name.
        if (w.size() < 3 || w[0] != "device" || w[1] != "for" || w[2].size() < 2 || w[2].back() != ':') return;
        std::string_view name = w[2].substr(0, w[2].size() - 1);
        if (is_name(name)) names.emplace_back(name);
    });
    // std::unique drops only neighbouring duplicates, so the names must be sorted first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::vector<std::string> PrinterList::names() const {
    std::vector<std::string> out;
    if (default_printer) out.push_back(*default_printer);
    out.insert(out.end(), others.begin(), others.end());
    return out;
}

PrinterList find_printers() {
    PrinterList list;
    // The parsers match English words, so lpstat must not translate its output; LC_ALL overrides
    // the other locale settings.
    const EnvSet c_locale{{"LANG", "C"}, {"LC_ALL", "C"}};
    auto d = spawn_capture({"lpstat", "-d"}, c_locale);
    list.default_listed = d.started;
    if (d.started) list.default_printer = parse_lpstat_default(d.out);
    auto v = spawn_capture({"lpstat", "-v"}, c_locale);
    list.devices_listed = v.started;
    if (v.started)
        for (auto& n : parse_lpstat_devices(v.out))
            if (n != list.default_printer) list.others.push_back(std::move(n));
    return list;
}

}  // namespace apptk
