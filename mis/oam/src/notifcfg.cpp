// The notification settings file and the three tables it fills.
#include <strings.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "mis/InitConf.h"
#include "mis/NotifCfg.h"
#include "mis/OamMoi.h"
#include "mis/Registry.h"
#include "mis/mis_cat.h"
#include "pmi/PMIException.h"

// Loads a line-based settings file into three global tables that say how much notification detail
// a class, or a class and attribute pair, gets. notifConfig_init opens the file and hands the
// stream to notifConfig_read, whose Reader cuts each line into tokens, picks a table by the first
// word, checks the OIDs against the registry and stores the value. A line that cannot be used is
// reported by number and skipped, so one bad line does not stop the load. Reading adds to what the
// tables already hold; a caller wanting a fresh start clears them first.
Debug notifcfg_error("notifcfg_error", 1, stderr);
Debug notifcfg_info("notifcfg_info", 1, stderr);

CreateNotifConfig createNotifConfig;
DeleteNotifConfig deleteNotifConfig;
SetNotifConfig setNotifConfig;

namespace {

// The format text comes from the message catalogue, so the compiler cannot check the arguments.
// Each caller must pass them in the order and types the numbered text expects.
void say(const Debug& d, int number, ...) {
    va_list ap;
    va_start(ap, number);
    d.vprint(vx_mis_cat_text(number), ap);
    va_end(ap);
}

// The key is the OID's raw octets with an explicit length, so zero octets inside it survive.
// Tables therefore list entries in octet order, not in file order.
std::string key_of(const Oid& o) {
    const unsigned char* b = o;
    return b ? std::string(reinterpret_cast<const char*>(b), o.size()) : std::string();
}

// The dotted text of an OID, "" when it has none; never leaves an exception.
std::string notif_dotted(const Oid& o) {
    if (o.size() == 0) return "";
    char buf[512];
    // Printing can fail in two ways: by a thrown pointer, which the handler has to delete, or by a
    // value left in scope, which is tested after the call. Both end as the empty text.
    PMIException scope;
    try {
        o.print(buf);
    } catch (ExceptionType* e) {
        delete e;
        return "";
    }
    if (static_cast<ExceptionValue>(scope) != NoException) return "";
    return buf;
}

// Reverses key_of: the stored octets become an Oid again, just for display.
std::string dotted_key(const std::string& k) {
    return notif_dotted(Oid(k.size(), reinterpret_cast<const unsigned char*>(k.data())));
}

// Dotted text as an OID; text that is no OID gives the empty OID.
Oid parse_oid(const std::string& text) {
    PMIException scope;
    try {
        Oid o(text.c_str());
        // An error recorded without a throw also gives the empty OID. known_class and
        // known_attribute turn that away by its size, so an operand such as "x" ends as warning
        // 703 or 705.
        if (static_cast<ExceptionValue>(scope) != NoException) return Oid();
        Oid copy;
        Oid::copy_oid(o, copy);
        return copy;
    } catch (ExceptionType* e) {
        delete e;
        return Oid();
    }
}

// Replaces the value when the key exists; keeping the first entry is left to the caller. Running
// out of memory is reported and becomes false instead of leaving as an exception.
bool store(std::map<std::string, NotifConfigVal>& t, const std::string& k, NotifConfigVal v) {
    try {
        t[k] = v;
        return true;
    } catch (const std::bad_alloc&) {
        say(oam_error, 712);
        return false;
    }
}

void print_banner(const Debug& d, const char* title) {
    d.print("%s:\n", title);
}

}  // namespace

// ---------------------------------------------------------------------------
// Tables

bool ClassNotifConfig::insert(const Oid& oc, NotifConfigVal v) {
    return store(table_, key_of(oc), v);
}

// On a miss v keeps its former value, so callers must look at the result before using it.
bool ClassNotifConfig::lookup(const Oid& oc, NotifConfigVal& v) const {
    auto it = table_.find(key_of(oc));
    if (it == table_.end()) return false;
    v = it->second;
    return true;
}

std::vector<std::string> ClassNotifConfig::entries() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : table_) out.push_back(dotted_key(k) + "=" + std::to_string(v));
    return out;
}

void ClassNotifConfig::print(const Debug& d) const {
    print_banner(d, title_);
    for (const auto& [k, v] : table_) {
        d.print("  key (Oid): %s\n", dotted_key(k).c_str());
        d.print("      notif_config_val (int): %d\n", v);
    }
}

void ClassNotifConfig::print(FILE* out) const {
    fprintf(out, "%s:\n", title_);
    for (const auto& [k, v] : table_) {
        fprintf(out, "  key (Oid): %s\n", dotted_key(k).c_str());
        fprintf(out, "      notif_config_val (int): %d\n", v);
    }
}

// The class and the attribute stay separate halves of the key, so octets cannot slide from one to
// the other: {"ab","c"} and {"a","bc"} are two entries. An existing value is replaced, which
// set_line uses to store a combined one.
bool SetNotifConfig::insert(const Oid& oc, const Oid& attr, NotifConfigVal v) {
    try {
        table_[{key_of(oc), key_of(attr)}] = v;
        return true;
    } catch (const std::bad_alloc&) {
        say(oam_error, 712);
        return false;
    }
}

bool SetNotifConfig::lookup(const Oid& oc, const Oid& attr, NotifConfigVal& v) const {
    auto it = table_.find({key_of(oc), key_of(attr)});
    if (it == table_.end()) return false;
    v = it->second;
    return true;
}

std::vector<std::string> SetNotifConfig::entries() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : table_)
        out.push_back(dotted_key(k.first) + "/" + dotted_key(k.second) + "=" + std::to_string(v));
    return out;
}

void SetNotifConfig::print(const Debug& d) const {
    print_banner(d, "SetNotifConfig");
    for (const auto& [k, v] : table_) {
        d.print("  key (Oid): %s %s\n", dotted_key(k.first).c_str(), dotted_key(k.second).c_str());
        d.print("      notif_config_val (int): %d\n", v);
    }
}

void SetNotifConfig::print(FILE* out) const {
    fprintf(out, "SetNotifConfig:\n");
    for (const auto& [k, v] : table_) {
        fprintf(out, "  key (Oid): %s %s\n", dotted_key(k.first).c_str(),
                dotted_key(k.second).c_str());
        fprintf(out, "      notif_config_val (int): %d\n", v);
    }
}

// ---------------------------------------------------------------------------
// The reader

namespace {

// State of one pass over a stream. The line count starts at 0 and goes up before a line is judged,
// so warnings count from 1. The warnings list belongs to the caller and may be null, in which case
// warnings are just printed.
struct Reader {
    const char* path;
    std::vector<NotifConfigWarning>* warnings;
    int line = 0;

    void warn(int number) {
        say(notifcfg_error, number, line, path);
        if (warnings) warnings->push_back({line, number});
    }
    // The OID text goes into the printed message only; the recorded warning keeps just line and
    // number.
    void warn(int number, const std::string& oid_text) {
        say(notifcfg_error, number, line, path, oid_text.c_str());
        if (warnings) warnings->push_back({line, number});
    }

    static bool is(const std::string& token, const char* word) {
        return strcasecmp(token.c_str(), word) == 0;
    }

    // The empty OID is refused before the registry is asked, and an exception from the search
    // counts as "not known".
    static bool known_class(const Oid& oc) {
        if (oc.size() == 0) return false;
        PMIException scope;
        try {
            return ManagedObjectClass::find_class(oc) != nullptr;
        } catch (ExceptionType* e) {
            delete e;
            return false;
        }
    }

    static bool known_attribute(const Oid& attr) {
        if (attr.size() == 0) return false;
        PMIException scope;
        try {
            return AttributeTmpl::find_attribute(attr) != nullptr;
        } catch (ExceptionType* e) {
            delete e;
            return false;
        }
    }

    // The create flag admits NOTIF_ATTRLIST, so the same word on a DELETE line gives 702. The
    // value is judged before the class: a line wrong in both gets 702, not 703. Tokens after the
    // third are ignored.
    void class_line(const std::vector<std::string>& t, ClassNotifConfig& table, bool create) {
        if (t.size() < 3) return warn(702);
        Oid oc = parse_oid(t[1]);
        NotifConfigVal v;
        if (is(t[2], "NOTIF_NONE"))
            v = NOTIF_NONE;
        else if (is(t[2], "NOTIF_NO_ATTRLIST"))
            v = NOTIF_NO_ATTRLIST;
        else if (create && is(t[2], "NOTIF_ATTRLIST"))
            v = NOTIF_ATTRLIST;
        else
            return warn(702);
        if (!known_class(oc)) return warn(703, notif_dotted(oc));
        NotifConfigVal old;
        // The first line for a class wins. A repeat gives 704 even when it carries the same value.
        if (table.lookup(oc, old)) return warn(704, notif_dotted(oc));
        table.insert(oc, v);
    }

    void set_line(const std::vector<std::string>& t) {
        if (t.size() < 4) return warn(702);
        Oid oc = parse_oid(t[1]);
        Oid attr = parse_oid(t[2]);
        NotifConfigVal v;
        if (is(t[3], "NOTIF_NONE"))
            v = NOTIF_NONE;
        else if (is(t[3], "NOTIF_AVC"))
            v = NOTIF_AVC;
        else if (is(t[3], "NOTIF_STC"))
            v = NOTIF_STC;
        else
            return warn(702);
        if (!known_class(oc)) return warn(703, notif_dotted(oc));
        if (!known_attribute(attr)) return warn(705, notif_dotted(attr));
        NotifConfigVal old;
        // NOTIF_AVC is 1 and NOTIF_STC is 2, so they combine as bits, while NOTIF_NONE is 0 and
        // excludes both. None against a stored AVC or STC, in either order, is 706 and the stored
        // value stays; an exact repeat is 704.
        if (!setNotifConfig.lookup(oc, attr, old)) {
            setNotifConfig.insert(oc, attr, v);
        } else if (v == NOTIF_NONE) {
            warn(old == NOTIF_NONE ? 704 : 706, notif_dotted(oc));
        } else if (old == NOTIF_NONE) {
            warn(706, notif_dotted(oc));
        } else if (old == v) {
            warn(704, notif_dotted(oc));
        } else {
            // Here both values are non-zero and differ. Stored 2 with a new 1 gives 3; stored 3
            // with a new 1 stays 3 without a warning.
            setNotifConfig.insert(oc, attr, old | v);
        }
    }

    void process(const std::string& text) {
        std::vector<std::string> t;
        size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
            size_t start = i;
            while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
            // Trailing blanks leave i equal to start, so no empty token is added.
            if (i > start) t.emplace_back(text, start, i - start);
        }
        // A line of blanks alone gets here and is warned about, whereas run passes over a line
        // with no characters at all.
        if (t.empty()) return warn(702);
        // Testing the first token rather than the raw text lets a comment be indented.
        if (t[0].compare(0, 2, "//") == 0) return;
        if (is(t[0], "CREATE")) return class_line(t, createNotifConfig, true);
        if (is(t[0], "DELETE")) return class_line(t, deleteNotifConfig, false);
        if (is(t[0], "SET")) return set_line(t);
        warn(702);
    }

    // Reads every line, the final one too when no newline ends it.
    void run(FILE* in) {
        std::string text;
        bool too_long = false;
        bool any = false;
        for (;;) {
            int c = getc(in);
            if (c != EOF && c != '\n') {
                // Tells a last line without a newline from the end of file right after one: "a\nb"
                // counts two lines, "a\n" counts one.
                any = true;
                // A line of exactly kNotifConfigMaxLine bytes still fits. Beyond that the bytes
                // are read and dropped, so memory stays bounded and the next line starts in the
                // right place.
                if (text.size() < kNotifConfigMaxLine)
                    text.push_back(static_cast<char>(c));
                else
                    too_long = true;
                continue;
            }
            if (c == EOF && !any) break;
            ++line;
            // Drops a single CR, so CR-LF files read like LF files and a line holding only a CR
            // counts as empty.
            if (!text.empty() && text.back() == '\r' && !too_long) text.pop_back();
            if (too_long)
                warn(702);
            else if (!text.empty())
                process(text);
            text.clear();
            too_long = false;
            any = false;
            if (c == EOF) break;
        }
    }
};

char notif_step(void* arg) {
    return notifConfig_init(arg) ? 1 : 0;
}

InitConf notif_config_step(notif_step, nullptr, "Notification Configuration Initialization", 16);

}  // namespace

std::string notifConfig_path() {
    const char* root = getenv("VX_RUNTIME");
    return std::string(root ? root : "/var/opt/CRVNconn/vx") + "/conf/vx_notif.cfg";
}

// The stream stays open and remains the caller's. The path is used only in messages, and new
// warnings are appended to the list.
void notifConfig_read(FILE* in, const char* path, std::vector<NotifConfigWarning>* warnings) {
    Reader r{path, warnings};
    r.run(in);
}

bool notifConfig_init(void*) {
    std::string path = notifConfig_path();
    FILE* in = fopen(path.c_str(), "r");
    // A file that cannot be opened does not fail the start-up: the step reports it and succeeds,
    // with the tables left as they were.
    if (!in) {
        say(notifcfg_info, 713, path.c_str());
        return true;
    }
    notifConfig_read(in, path.c_str(), nullptr);
    fclose(in);
    say(notifcfg_info, 714, path.c_str());
    return true;
}
