// Which reports the server sends when its objects are created, deleted or changed by
// M-SET, per class and per attribute, as the hand-written settings file
// "$VX_RUNTIME/conf/vx_notif.cfg" says (VX_RUNTIME defaults to /var/opt/CRVNconn/vx).
// The file is read once by the start-up step "Notification Configuration
// Initialization" (level 16, after the classes exist); a missing file or a faulty line
// never stops the start-up. Lines:
//
//   // a comment
//   CREATE 1.3.6.1.4.1.9.3.1 NOTIF_ATTRLIST          (NOTIF_NONE | NOTIF_NO_ATTRLIST |
//   NOTIF_ATTRLIST) DELETE 1.3.6.1.4.1.9.3.1 NOTIF_NONE              (NOTIF_NONE |
//   NOTIF_NO_ATTRLIST) SET    1.3.6.1.4.1.9.3.1 2.9.3.2.7.35 NOTIF_STC  (NOTIF_NONE | NOTIF_AVC |
//   NOTIF_STC)
//
// Keywords and values are compared without regard to case; a SET line with NOTIF_AVC and
// one with NOTIF_STC for the same class and attribute combine to both reports. Every
// faulty line is skipped with one warning (702 to 706) on notifcfg_error. The final line
// is read whether or not a newline ends it, and one carriage return before the line end
// is dropped, so files written on other systems read the same.
//
//   NotifConfigVal v;
//   if (!setNotifConfig.lookup(cls, attr, v)) v = NOTIF_AVC;   // no entry: the default
//
// Single-threaded; the tables are filled during start-up and then only read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pmi/Debug.h"
#include "pmi/Oid.h"

typedef int32_t NotifConfigVal;

// Values of the create and delete tables.
constexpr NotifConfigVal NOTIF_NONE = 0;
constexpr NotifConfigVal NOTIF_NO_ATTRLIST = 1;
constexpr NotifConfigVal NOTIF_ATTRLIST = 2;
// Bits of the set table (0 is NOTIF_NONE: no report).
constexpr NotifConfigVal NOTIF_AVC = 1;
constexpr NotifConfigVal NOTIF_STC = 2;

extern Debug notifcfg_error;
extern Debug notifcfg_info;

// A table from a class OID to its value (the create and delete tables).
class ClassNotifConfig {
  public:
    explicit ClassNotifConfig(const char* title) : title_(title) {}
    bool insert(const Oid& oc, NotifConfigVal v);
    bool lookup(const Oid& oc, NotifConfigVal& v) const;
    void print(const Debug& d) const;
    void print(FILE* out) const;
    void clear() { table_.clear(); }
    size_t size() const { return table_.size(); }
    // "class=value" per entry, in key order (for tests and traces).
    std::vector<std::string> entries() const;

  private:
    const char* title_;
    std::map<std::string, NotifConfigVal> table_;
};

class CreateNotifConfig : public ClassNotifConfig {
  public:
    CreateNotifConfig() : ClassNotifConfig("CreateNotifConfig") {}
};

class DeleteNotifConfig : public ClassNotifConfig {
  public:
    DeleteNotifConfig() : ClassNotifConfig("DeleteNotifConfig") {}
};

// The set table, keyed by the pair (class OID, attribute OID).
class SetNotifConfig {
  public:
    bool insert(const Oid& oc, const Oid& attr, NotifConfigVal v);
    bool lookup(const Oid& oc, const Oid& attr, NotifConfigVal& v) const;
    void print(const Debug& d) const;
    void print(FILE* out) const;
    void clear() { table_.clear(); }
    size_t size() const { return table_.size(); }
    // "class/attribute=value" per entry, in key order.
    std::vector<std::string> entries() const;

  private:
    std::map<std::pair<std::string, std::string>, NotifConfigVal> table_;
};

extern CreateNotifConfig createNotifConfig;
extern DeleteNotifConfig deleteNotifConfig;
extern SetNotifConfig setNotifConfig;

// One warning of the reader: the line and the catalogue number (702 to 706).
struct NotifConfigWarning {
    int line;
    int number;
};

// The start-up step: reads the file into the three tables; always true.
bool notifConfig_init(void*);
// The file's path: $VX_RUNTIME (or /var/opt/CRVNconn/vx) + "/conf/vx_notif.cfg".
std::string notifConfig_path();
// Reads `in` (named `path` in the warnings) into the tables, adding to what they hold.
// Lines longer than kNotifConfigMaxLine characters are invalid lines. Warnings are
// written to notifcfg_error and, when `warnings` is given, appended to it.
constexpr size_t kNotifConfigMaxLine = 4096;
void notifConfig_read(FILE* in, const char* path, std::vector<NotifConfigWarning>* warnings);
