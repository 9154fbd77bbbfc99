// The help object: a plain help file's topics shown in a Motif message dialog.
#include "xthelp/XtHelp.h"

#include <Xm/MessageB.h>
#include <Xm/Xm.h>
#include <limits.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Both the reader in setHelpFile and the parser use this limit: the reader stops soon after
// passing it, and the parser then refuses what was read.
constexpr std::size_t kMaxHelpFile = 4u << 20;

// One list for the whole process, built on first use. xthelp_recorded hands out a reference to it,
// so a caller holding that reference sees later entries and also the clearing.
std::vector<std::string>& record() {
    static std::vector<std::string> r;
    return r;
}

// A topic line's number: "@" then an optional minus and at most 9 digits, nothing after
// but blanks.
bool topic_number(const std::string& line, int& number) {
    // Starts past the "@", which the caller has already checked for.
    std::size_t i = 1;
    bool negative = i < line.size() && line[i] == '-';
    if (negative) ++i;
    std::size_t start = i;
    // Nine digits at most keep the value within an int. A tenth digit stays unread and fails the
    // end-of-line check below, so "@1234567890" is refused, while "@400" followed by a carriage
    // return gives 400.
    long value = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && i - start < 9) value = value * 10 + (line[i++] - '0');
    if (i == start) return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i != line.size()) return false;
    number = static_cast<int>(negative ? -value : value);
    return true;
}

}  // namespace

bool xthelp_parse(const std::string& bytes, std::map<int, std::string>& topics, std::string& error) {
    topics.clear();
    if (bytes.size() > kMaxHelpFile) {
        error = "help file larger than 4 MiB";
        return false;
    }
    // The dialog receives the text through c_str(), where a NUL would cut it short.
    if (bytes.find('\0') != std::string::npos) {
        error = "help file holds a NUL byte";
        return false;
    }
    std::istringstream in(bytes);
    std::string line;
    // Points at the text being filled, and is null until the first topic line, which is how
    // leading lines get dropped. Adding topics does not move existing map entries, so the pointer
    // stays good.
    std::string* current = nullptr;
    int lineno = 0;
    while (std::getline(in, line)) {
        ++lineno;
        if (!line.empty() && line[0] == '@') {
            int n = 0;
            if (!topic_number(line, n)) {
                error = "bad topic line " + std::to_string(lineno);
                topics.clear();
                return false;
            }
            // Negative numbers belong to the built-in topics, so a file may not define them.
            if (n < 0 || topics.count(n)) {
                error = (n < 0 ? "reserved topic number on line " : "topic given twice on line ") + std::to_string(lineno);
                topics.clear();
                return false;
            }
            // Creates the entry at once, so a topic with no lines under it still exists, with
            // empty text.
            current = &topics[n];
            continue;
        }
        if (current) current->append(line).push_back('\n');
    }
    if (topics.empty()) {
        error = "help file has no topic";
        return false;
    }
    return true;
}

XtHelp::~XtHelp() {
    // The dialog lives under the application's widgets; it goes with them.
}

int XtHelp::initialize(Widget parent) {
    if (!parent) {
        message_ = "no widget to show help under";
        return -1;
    }
    parent_ = parent;
    return 0;
}

int XtHelp::setHelpFile(const char* name) {
    // Stores the message, records it and yields -1, so each failure can be returned in one
    // statement.
    auto fail = [&](std::string why) {
        message_ = std::move(why);
        record().push_back("fail " + message_);
        return -1;
    };
    if (!name || !*name) return fail("no help file named");
    if (std::strlen(name) >= PATH_MAX) return fail("help file name too long");
    std::vector<std::string> candidates;
    if (std::strchr(name, '/')) {
        candidates.emplace_back(name);
    } else {
        if (const char* path = std::getenv("VX_HELP_PATH")) {
            std::string dirs = path;
            std::size_t at = 0;
            // With "a:b" the start moves 0, 2, 4 and the loop ends after "b". Empty parts, as from
            // a trailing colon, add no candidate.
            while (at <= dirs.size()) {
                std::size_t end = dirs.find(':', at);
                if (end == std::string::npos) end = dirs.size();
                std::string dir = dirs.substr(at, end - at);
                if (!dir.empty() && dir.size() + std::strlen(name) + 1 < PATH_MAX) candidates.push_back(dir + "/" + name);
                at = end + 1;
            }
        }
        candidates.emplace_back(name);
    }
    // The first candidate that opens decides the result: if it is malformed the call fails without
    // trying later folders.
    for (const auto& c : candidates) {
        std::ifstream f(c, std::ios::binary);
        if (!f) continue;
        std::string bytes;
        char buf[65536];
        // The last, partly filled read fails but still delivers bytes, hence the gcount test.
        while (f.read(buf, sizeof buf) || f.gcount() > 0) {
            bytes.append(buf, static_cast<std::size_t>(f.gcount()));
            if (bytes.size() > kMaxHelpFile) break;
        }
        // Parsed into a local map, so a refused file leaves the previously set topics and file
        // name in place.
        std::map<int, std::string> topics;
        std::string error;
        if (!xthelp_parse(bytes, topics, error)) return fail(c + ": " + error);
        topics_ = std::move(topics);
        file_ = c;
        record().push_back("file " + c);
        return 0;
    }
    return fail(std::string("help file ") + name + " not found");
}

std::string XtHelp::topic_text(int topic) const {
    if (topic == kXtHelpUsingHelpTopic)
        return "Choose a Help entry or a dialog's Help button to read about it.\n"
               "Close this window when you are done.\n";
    if (topic == kXtHelpIndexTopic) {
        std::string index;
        // A topic 400 whose text begins with the line "Opening" is listed as "400  Opening".
        for (const auto& [n, text] : topics_) index += std::to_string(n) + "  " + text.substr(0, text.find('\n')) + "\n";
        return index;
    }
    auto it = topics_.find(topic);
    return it == topics_.end() ? std::string() : it->second;
}

int XtHelp::showHelpOnTopic(int topic) {
    auto fail = [&](std::string why) {
        message_ = std::move(why);
        record().push_back("fail " + message_);
        return -1;
    };
    // The using-help text is built in, so it needs no file.
    if (file_.empty() && topic != kXtHelpUsingHelpTopic) return fail("no help file set");
    std::string text = topic_text(topic);
    if (text.empty()) return fail("no help topic " + std::to_string(topic));
    record().push_back("topic " + std::to_string(topic));
    // Without a parent widget the request still counts as shown: it is recorded and succeeds, but
    // no dialog appears.
    if (!parent_) return 0;
    // Created on first need and then reused, with only its text replaced for later topics.
    if (!dialog_) {
        dialog_ = XmCreateInformationDialog(parent_, const_cast<char*>("xthelp"), nullptr, 0);
        XtUnmanageChild(XmMessageBoxGetChild(dialog_, XmDIALOG_CANCEL_BUTTON));
        XtUnmanageChild(XmMessageBoxGetChild(dialog_, XmDIALOG_HELP_BUTTON));
    }
    XmString s = XmStringGenerate(const_cast<char*>(text.c_str()), nullptr, XmCHARSET_TEXT, nullptr);
    XmString title = XmStringCreateLocalized(const_cast<char*>("Help"));
    XtVaSetValues(dialog_, XmNmessageString, s, XmNdialogTitle, title, nullptr);
    // The dialog keeps its own copies of both strings, so these are released here.
    XmStringFree(s);
    XmStringFree(title);
    XtManageChild(dialog_);
    return 0;
}

const std::vector<std::string>& xthelp_recorded() { return record(); }
void xthelp_clear_record() { record().clear(); }
