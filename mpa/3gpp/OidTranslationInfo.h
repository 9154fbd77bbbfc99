// The 3GPP adapter's OID translation table: one record per object identifier, saying
// how it maps to a name on the CORBA side and back, whether it is excluded, whether it
// is a multi-attribute, and which naming attribute belongs to an object class.
//
//   OidTranslationInfo::initialize();             // after Platform::def_platform connects
//   if (OidTranslationInfo* r = OidTranslationInfo::getObjectInfo(oid))
//       use(r->corbaName(), r->isExcluded(class_oid));
//
// initialize reads four files from "$VX_RUNTIME/conf" (VX_RUNTIME from the process
// environment, not the settings; unset, the process ends with status 1):
//
//   vx_3gpp_corba.conf               "KEY: value" settings into Globals_3GPP (required)
//   vx_3gpp_corba_oid_name_map.conf  <oid>;<corba name>;<multi-attribute flag> (required)
//   vx_3gpp_corba_excludes.conf      <class>  |  ;<attr>,<attr>  |  <class>;<attr>,... (required)
//   vx_3gpp_corba_oid_rdn_map.conf   <class>;<naming attribute> (may be absent)
//
// A required file that cannot be opened ends the process with status 1 after "Unable to
// open the file :: <path>" on standard output and standard error. In the list files an
// identifier is dotted text (digits and dots, two arcs at least, no empty arc) or, when it holds a
// ":", a registered name resolved through OidNameRegistry (so through the repository
// server once the platform is connected). Lines end with "\n" (one "\r" before it is
// dropped); blank lines and leading blanks count for nothing; text after the last line
// end is not read. A line that lacks a field, holds an invalid identifier or a name that
// does not resolve, or (in the name map) a CORBA name with a NUL or octets that are no
// UTF-8, is skipped with a config_debug line naming the file and line.
//
// Records: the tables own them. A record made with `new` (by the readers, a value
// converter or the adapter) belongs from then on to the tables it entered and is never
// deleted by its maker. It stays allocated while its tables are live, even once another
// record has taken its key (it may still be reachable through the other table); when a
// second initialize puts new tables in place, the records of the old ones are freed,
// except those carried over with their converter (below). A record pointer is thus valid
// until the next initialize; the live tables' records stay allocated until the process
// ends, so shutdown code may still read them.
//
// Threads: initialize builds new tables aside and puts them in place under the tables'
// lock, so a second call replaces what the first built (converters already attached to
// an identifier stay attached). Look-ups take the same lock. Record fields are changed
// only by initialize, add_to_excludes_list and the value converters, which the adapter
// calls before it starts its threads.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "pmi/DataUnit.h"
#include "pmi/Debug.h"
#include "pmi/HashTable.h"
#include "pmi/Oid.h"
#include "rw/cstring.h"

class BasicValueConverter;
class OidTranslationInfo;

class OidTranslationInfo {
  public:
    enum OidType { UNCLASSIFIED = 0, ATTRIBUTE = 1, OBJECT_CLASS = 2 };

    VX_DECLARE_HASH(OidOidTranslationInfo_hash, Oid, OidTranslationInfo, DataUnitKeyOps);
    VX_DECLARE_HASH(DataUnitOidTranslationInfo_hash, DataUnit, OidTranslationInfo, DataUnitKeyOps);

    // A record of kind UNCLASSIFIED, not excluded, entered in the identifier table and,
    // for a non-empty name, in the name table (a record stored later under the same key
    // takes its place there). The fourth argument is not read.
    OidTranslationInfo(const Oid& oid, const DataUnit& corba_name, bool multi_attribute,
                       bool unused = false);
    OidTranslationInfo(const OidTranslationInfo&) = delete;
    OidTranslationInfo& operator=(const OidTranslationInfo&) = delete;

    static void initialize();
    // The record of an identifier, or of a CORBA name (case-sensitive); null when none.
    static OidTranslationInfo* getObjectInfo(const Oid& oid);
    static OidTranslationInfo* getObjectInfo(const DataUnit& corba_name);
    // Every record of the identifier table on config_debug.
    static void dump_oid_info();

    Oid oid() const { return oid_; }
    Oid nboid() const { return nboid_; }
    DataUnit corbaName() const { return corba_name_; }
    bool isMultiAttribute() const { return multi_attribute_; }
    bool isExcluded() const { return to_be_excluded_; }
    OidType getType() const { return type_; }
    BasicValueConverter* translator() const { return translator_; }

    // Excluded outright; or, for an attribute, excluded in class `other`; or, for an
    // object class, with attribute `other` excluded from it.
    bool isExcluded(const Oid& other) const;
    // Appends an attribute excluded from this class.
    void add_to_excludes_list(const Oid& attr);

    // The tables (their own lock guards every store and fetch).
    static OidOidTranslationInfo_hash _config_hash;
    static DataUnitOidTranslationInfo_hash _du_config_hash;

  private:
    friend class BasicValueConverter;
    friend struct OidTableReader;
    friend struct std::default_delete<OidTranslationInfo>;

    // Only the tables' record sets free records.
    ~OidTranslationInfo() = default;
    // Clears the translator of every live record that names `conv`.
    static void detach_translator(const BasicValueConverter* conv);

    OidType type_ = UNCLASSIFIED;
    DataUnit corba_name_;
    bool to_be_excluded_ = false;
    bool multi_attribute_ = false;
    Oid oid_;
    Oid nboid_;
    BasicValueConverter* translator_ = nullptr;
    std::vector<Oid> excluded_attrs_;     // for a class
    std::vector<Oid> excluding_classes_;  // for an attribute
};

// The list readers initialize runs; a file that cannot be opened or is refused (below)
// changes nothing.
void parse_oid_map_file(const char* path);
void parse_excludes_file(const char* path);
void parse_oid_rdn_file(const char* path);

// Bounds of the four files. Only a regular file is read (opening never waits: a FIFO is
// refused), and only one of at most conf_max_bytes() octets; a line of more than
// conf_max_line() octets is skipped in a list file and refuses the settings file, whose
// lines Config reads. Each refusal names the file, and the line where there is one. The
// values are the settings VX_3GPP_CONF_MAX_BYTES and VX_3GPP_CONF_MAX_LINE (environment
// first, then the settings file, for the list files read after it), positive decimal
// numbers; otherwise the defaults, 1 MiB and 64 KiB. At initialize a refused file ends the
// process as a missing required file does (the naming-attribute map included: absent
// it may be, unusable not).
constexpr size_t kConfMaxBytes = size_t{1} << 20;
constexpr size_t kConfMaxLine = size_t{1} << 16;
size_t conf_max_bytes();
size_t conf_max_line();

// File names under "$VX_RUNTIME/conf", read when initialize runs.
extern RWCString global_conf_file;
extern RWCString oid_map_file;
extern RWCString excludes_file;
extern RWCString rdn_file;
// Messages of the translation table and the request listener: on, on standard error.
extern Debug config_debug;
