// OID and name look-up hooks, the ANY DEFINED BY resolvers from the repository, and the
// loading of ASN.1 module files.
#include "HookKern.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "MdrMpa.h"
#include "MdrUndo.h"
#include "mis/MdrError.h"
#include "mis/MdrServerVariant.h"
#include "mis/Repository.h"
#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Asn1Views.h"
#include "pmi/DebugCommand.h"
#include "pmi/DebugI18n.h"
#include "pmi/DebugPort.h"

// Debug stream for this unit, given 0 as its second argument and writing to stderr.
Debug hook_debug("hook_debug", 0, stderr);

// Modification time of each module folder at its last fruitless scan. load_asn1_dir passes over a
// folder whose time still equals the one kept here; the starting 0 lets the first scan go ahead.
long usr_asn1_mtime = 0;
long sys_asn1_mtime = 0;

namespace {

constexpr const char* kFile = "hook_kern";

// The caches own copies of names and OID octets.
struct Caches {
    // Holds one name per OID, while n2o may map several names to the same OID: qualified labels,
    // module-qualified names and bare short names. The two maps are therefore not mirror images.
    std::unordered_map<std::string, std::string> o2n;  // OID octets -> name
    std::unordered_map<std::string, std::string> n2o;  // name -> OID octets
};
// Null until init_oidname runs, so the look-ups and the remember functions test it first and then
// answer "not found" or do nothing.
Caches* caches = nullptr;
// Counts the module values handed to remember_module_value, whether or not they gave an OID.
// load_asn1_dir compares it before and after a module to see whether that module taught anything.
unsigned long values_learned = 0;

// Builds the map key from pointer and length, so a zero octet inside an OID does not cut the key
// short. An OID without data gives the empty key.
std::string key_of(const Oid& oid) {
    const unsigned char* p = oid;
    return p ? std::string(reinterpret_cast<const char*>(p), oid.size()) : std::string();
}
std::string text_of(const DataUnit& du) {
    const unsigned char* p = du;
    return p ? std::string(reinterpret_cast<const char*>(p), du.size()) : std::string();
}
Oid oid_of(const std::string& bytes) {
    DataUnit du(static_cast<unsigned long>(bytes.size()),
                reinterpret_cast<const unsigned char*>(bytes.data()));
    return Oid(du.copy());
}
DataUnit du_of(const std::string& s) {
    DataUnit du(static_cast<unsigned long>(s.size()), reinterpret_cast<const unsigned char*>(s.data()));
    return du.copy();
}

// Inside a load the caches change with it: a load that fails takes back what it taught
// them, so that they never name what the repository no longer holds.
using CacheMap = std::unordered_map<std::string, std::string>;
// Inserts or overwrites one entry. The member pointer picks the map, so the undo action can find
// the same map again through caches instead of holding a reference or iterator into it.
void cache_put(CacheMap Caches::*which, const std::string& key, const std::string& value) {
    CacheMap& m = caches->*which;
    auto it = m.find(key);
    // The earlier state is captured before the write below. An overwritten key gets its old value
    // back on undo, and a key that was new is erased.
    if (MdrUndo::active()) {
        bool had = it != m.end();
        std::string old = had ? it->second : std::string();
        MdrUndo::note([which, key, had, old] {
            if (!caches) return;
            if (had)
                (caches->*which)[key] = old;
            else
                (caches->*which).erase(key);
        });
    }
    if (it == m.end())
        m.emplace(key, value);
    else
        it->second = value;
}
// Counterpart of cache_put for removal: undoing it puts the old value back. A missing key is
// ignored and leaves no undo note.
void cache_erase(CacheMap Caches::*which, const std::string& key) {
    CacheMap& m = caches->*which;
    auto it = m.find(key);
    if (it == m.end()) return;
    if (MdrUndo::active()) {
        std::string old = it->second;
        MdrUndo::note([which, key, old] {
            if (caches) (caches->*which)[key] = old;
        });
    }
    m.erase(it);
}

// Stores both directions. The name always gets its own n2o entry, but in o2n the latest name
// replaces an earlier one: after "M.a" and then "M.b" for one OID, both names resolve and the OID
// answers "M.b".
void cache_both(const std::string& name, const Oid& oid) {
    if (!caches || !oid.size()) return;
    cache_put(&Caches::n2o, name, key_of(oid));
    cache_put(&Caches::o2n, key_of(oid), name);
}

// A document-qualified name split into its document and label; false (InvalidX raised)
// when it is not of that form.
bool split_doclabel(const std::string& name, std::string& doc, std::string& label) {
    // The last colon is the separator, so the document part may contain colons itself. For
    // "foo":bar the colon is at index 5; substr(1, 3) gives foo and the rest gives bar. The test
    // for an opening quote is left to the callers, which come here only when name[0] is a quote.
    size_t colon = name.rfind(':');
    if (colon == std::string::npos || colon == 0 || name[colon - 1] != '"' || colon < 2) {
        mdr_raise(new InvalidX("Doclabel not of form \"foo\":bar (in %s line %d)", kFile, __LINE__));
        return false;
    }
    doc = name.substr(1, colon - 2);
    label = name.substr(colon + 1);
    return true;
}

// The OID of a module-qualified name; false with NoSuchX raised.
bool module_value_oid(const std::string& name, Oid& oid) {
    // Splits at the last dot: A.b.c means value c in module A.b. Callers have already checked that
    // the name contains a dot.
    size_t dot = name.rfind('.');
    std::string module = name.substr(0, dot), value = name.substr(dot + 1);
    Asn1Module m;
    // A module look-up that throws is treated like one that finds nothing: m stays empty and the
    // NoSuchX below is raised in both cases.
    try {
        m = Asn1Module::find_module_by_name(du_of(module));
    } catch (ExceptionType* e) {
        delete e;
    }
    if (!m) {
        mdr_raise(new NoSuchX("Can't find module \"%s\"", module.c_str()));
        return false;
    }
    // The value is read as an OBJECT IDENTIFIER. A missing value, one that does not decode, an
    // empty OID and an exception all fall through to the same NoSuchX.
    try {
        Asn1Type type(AK_OBJECT_IDENTIFIER);
        Asn1ParsedValue pv = m.find_value(du_of(value), type);
        Asn1Value real;
        if (pv) real = pv.get_real_val(type, false);
        if (real && real.decode_oid(oid) && oid.size()) return true;
    } catch (ExceptionType* e) {
        delete e;
    }
    // Clears whatever a failed decode may have left, so the caller sees an empty OID on failure.
    oid = Oid();
    mdr_raise(new NoSuchX("Can't find value %s.%s", module.c_str(), value.c_str()));
    return false;
}

// --- ANY DEFINED BY resolvers ----------------------------------------------------------

bool defining_oid(const Asn1Value& v, Oid& oid) {
    // The tests run left to right, so decoding is tried only on a present, primitive value tagged
    // as an OID. An exception counts as "not an OID", which makes the resolvers answer with an
    // empty type.
    try {
        return v && !v.constructed() && v.tag() == TAG_OID && v.decode_oid(oid) && oid.size();
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

Asn1Type attr_resolver(const DataUnit&, const DataUnit&, const Asn1Value& v) {
    Oid oid;
    return defining_oid(v, oid) ? attribute_lookup_repository(oid) : Asn1Type();
}

// One body serves both directions of an action: Reply is fixed at registration in init_oidname and
// chooses between the reply syntax and the information syntax. An unknown action gives an empty
// type.
template <bool Reply>
Asn1Type action_resolver(const DataUnit&, const DataUnit&, const Asn1Value& v) {
    Oid oid;
    if (!defining_oid(v, oid)) return Asn1Type();
    ActionRepository* a = ActionRepository::retrieve(oid);
    if (!a) return Asn1Type();
    return Reply ? a->reply_syntax : a->info_syntax;
}

// The same scheme as action_resolver, applied to notifications.
template <bool Reply>
Asn1Type event_resolver(const DataUnit&, const DataUnit&, const Asn1Value& v) {
    Oid oid;
    if (!defining_oid(v, oid)) return Asn1Type();
    NotificationRepository* n = NotificationRepository::retrieve(oid);
    if (!n) return Asn1Type();
    return Reply ? n->reply_syntax : n->info_syntax;
}

// Resolver registered without a field name or a defining name. It tries the OID as a parameter
// first and as an attribute only if no parameter has it; a parameter found with a nonzero code
// ends the search with an empty type.
Asn1Type any_resolver(const DataUnit&, const DataUnit&, const Asn1Value& v) {
    Oid oid;
    if (!defining_oid(v, oid)) return Asn1Type();
    if (ParameterRepository* p = ParameterRepository::retrieve(oid)) {
        // A parameter whose syntax is an attribute's has no type of its own here.
        if (p->code() != 0) return Asn1Type();
        const InfoReference& r = p->ref();
        return Asn1TypeDefinedType(du_of(r.doc()), du_of(r.label()));
    }
    return attribute_lookup_repository(oid);
}

}  // namespace

unsigned long mdr_values_learned() {
    return values_learned;
}
size_t mdr_n2o_cache_size() {
    return caches ? caches->n2o.size() : 0;
}
size_t mdr_o2n_cache_size() {
    return caches ? caches->o2n.size() : 0;
}
// Looks in the cache alone: unlike oid2name, it neither asks the repository nor loads modules. On
// a miss, name is left untouched.
bool mdr_cached_name(const Oid& oid, std::string& name) {
    if (!caches) return false;
    auto it = caches->o2n.find(key_of(oid));
    if (it == caches->o2n.end()) return false;
    name = it->second;
    return true;
}
// The cache-only counterpart of name2oid; a miss raises nothing and leaves oid as it was.
bool mdr_cached_oid(const std::string& name, Oid& oid) {
    if (!caches) return false;
    auto it = caches->n2o.find(name);
    if (it == caches->n2o.end()) return false;
    oid = oid_of(it->second);
    return true;
}

// Returns the syntax of a registered attribute, or an empty type when the attribute is unknown or
// its syntax throws. The resolvers above rely on this to have one kind of "no answer".
Asn1Type attribute_lookup_repository(const Oid& attr) {
    AttributeRepository* a = AttributeRepository::retrieve(attr);
    if (!a) return Asn1Type();
    PMIException frame;  // an unresolvable syntax is no answer, not an error
    try {
        return a->syntax();
    } catch (ExceptionType* e) {
        delete e;
        return Asn1Type();
    }
}

// Connects the look-up hooks, the module hooks and the ANY resolvers. A repeated call keeps the
// existing caches and their contents.
bool init_oidname(void*) {
    OidNameRegistry::register_n2o(&name2oid);
    OidNameRegistry::register_o2n(&oid2name);
    // Created before the module hooks are registered, because remember_module_value can store a
    // value only once the caches exist.
    if (!caches) caches = new Caches;
    Asn1Module::register_oidname(&remember_module_value);
    Asn1Module::register_loader(&load_some_module_or_other);
    const DataUnit none;
    // Both spellings of the field name are registered with the same resolver.
    Asn1Type::register_any_handler(none, DataUnit("attributeId"), attr_resolver);
    Asn1Type::register_any_handler(none, DataUnit("attributeID"), attr_resolver);
    Asn1Type::register_any_handler(DataUnit("actionInfoArg"), DataUnit("actionType"),
                                   action_resolver<false>);
    Asn1Type::register_any_handler(DataUnit("actionReplyInfo"), DataUnit("actionType"),
                                   action_resolver<true>);
    Asn1Type::register_any_handler(DataUnit("eventInfo"), DataUnit("eventType"),
                                   event_resolver<false>);
    Asn1Type::register_any_handler(DataUnit("eventReplyInfo"), DataUnit("eventType"),
                                   event_resolver<true>);
    Asn1Type::register_any_handler(none, none, any_resolver);
    return true;
}

// ---------------------------------------------------------------------------
// Short names

void remember_shortname(const char* label, const Oid& oid) {
    // A label only ever stands for a real identifier.
    if (!caches || !label || !*label || !oid.size()) return;
    // A bare label may stay in n2o only while it stands for one OID. The first OID is stored, the
    // same OID again changes nothing, and a different one removes the entry.
    auto it = caches->n2o.find(label);
    if (it == caches->n2o.end()) {
        // The repository may already know several definitions of this label even though the cache
        // has none; storing it would make name2oid pick one of them silently.
        if (OIDRepository::label_is_multiply_defined(label)) {
            if (mdr_debug.is_on()) {
                mdr_debug.print("Not storing in cache: %s\n", label);
                oid.print(mdr_debug);
            }
            return;
        }
        cache_put(&Caches::n2o, label, key_of(oid));
        return;
    }
    if (it->second == key_of(oid)) return;
    if (mdr_debug.is_on()) {
        mdr_debug.print("Removing shortname/oid entry for %s ...\n", label);
        oid.print(mdr_debug);
    }
    // Two OIDs now claim the label. With the entry gone, name2oid goes on to its bare-label branch
    // and raises an error instead of returning the earlier OID.
    cache_erase(&Caches::n2o, label);
}

// Gives an OID its qualified name only if it has none yet, so the first name stays, unlike
// cache_both, where the latest wins. n2o is not touched.
void remember_oid(const char* doc, const char* label, const Oid& oid) {
    if (!caches || !doc || !label || !oid.size()) return;
    if (caches->o2n.count(key_of(oid))) return;
    caches->o2n[key_of(oid)] = std::string("\"") + doc + "\":" + label;
}

// ---------------------------------------------------------------------------
// The two hooks

bool oid2name(const Oid& oid, DataUnit& name) {
    // Answers from the cache, then from the repository, and last by loading module files until one
    // of them names the OID.
    if (!caches) return false;
    auto it = caches->o2n.find(key_of(oid));
    if (it != caches->o2n.end()) {
        name = du_of(it->second);
        return true;
    }
    name = DataUnit();
    if (OIDRepository* on = OIDRepository::retrieve(oid)) {
        std::string last;
        // The names of the definition the OID stands for (all its aliases), else those of
        // the OID name itself.
        Repository* named = on->get_meta() ? on->get_meta() : on;
        // Each alias is entered in n2o in qualified form and offered as a short name, but o2n can
        // hold one name, so the last alias in the queue becomes the answer.
        LabelRepositoryElemQueue& names = named->alias();
        for (LabelRepositoryElem* n = names.fiq(); n; n = names.niq(n)) {
            remember_shortname(n->label_name(), oid);
            last = std::string("\"") + n->doc_name() + "\":" + n->label_name();
            caches->n2o[last] = key_of(oid);
        }
        // An OID that the repository holds without any label ends the search here; no modules are
        // loaded for it.
        if (last.empty()) return false;
        caches->o2n[key_of(oid)] = last;
        name = du_of(last);
        return true;
    }
    // Not known yet: teach the server modules until one names it, or none is left.
    while (load_some_module_or_other()) {
        // Searched afresh after each load, since the load fills o2n through remember_module_value.
        // The loop ends because a true result from the loader means at least one new value was
        // learned, and a scan that teaches nothing returns false.
        auto hit = caches->o2n.find(key_of(oid));
        if (hit != caches->o2n.end()) {
            name = du_of(hit->second);
            return true;
        }
    }
    return false;
}

// Resolves a cached name directly; otherwise the form of the name decides: a leading quote means
// document and label, a dot means module and value, and anything else is a bare label. Successful
// look-ups are cached in both directions.
bool name2oid(const DataUnit& du, Oid& oid) {
    if (!caches) return false;
    std::string name = text_of(du);
    auto it = caches->n2o.find(name);
    if (it != caches->n2o.end()) {
        oid = oid_of(it->second);
        return true;
    }
    oid = Oid();
    // Tested before the dot, because a quoted document name may contain dots: "a.b":c must be
    // split at its colon.
    if (!name.empty() && name[0] == '"') {
        std::string doc, label;
        if (!split_doclabel(name, doc, label)) return false;
        // A well-formed name that the repository does not know leaves oid empty, and the size
        // check below returns false without raising an error here.
        if (OIDRepository* on = OIDRepository::retrieve(doc.c_str(), label.c_str()))
            oid = on->oid_value();
    } else if (name.find('.') != std::string::npos) {
        if (!module_value_oid(name, oid)) return false;
    } else {
        // Bare labels resolve only through the cache, so this branch always fails. It only chooses
        // the error: ConflictX for a label with several definitions, NoSuchX for the others.
        if (OIDRepository::label_is_multiply_defined(name.c_str())) {
            mdr_debug.print("Label '%s' is multiply defined\n", name.c_str());
            mdr_raise(new ConflictX);
        } else {
            mdr_info.print("Invalid label '%s' passed to MDR\n", name.c_str());
            mdr_raise(new NoSuchX("Invalid label '%s' passed to MDR\n", name.c_str()));
        }
        return false;
    }
    if (!oid.size()) return false;
    cache_both(name, oid);
    return true;
}

// Builds a SET holding a single SEQUENCE of the OID followed by its name as a printable string.
Asn1Value make_oid_name_pair(const Oid& oid, const DataUnit& name) {
    Asn1Value set, seq, id, text;
    set.start_construct(TAG_SET, 0);
    seq.start_construct(TAG_SEQ, 0);
    id.encode_oid(TAG_OID, oid);
    text.encode_octets(TAG_PRINTSTR, name);
    seq.add_component(id);
    seq.add_component(text);
    set.add_component(seq);
    return set;
}

// Produces the OID and name pairs for a name, accepting the same three forms as name2oid. du is
// both input and output: on a cache hit it is replaced by the name that oid2name gives, so a short
// name goes in and a qualified one may come out.
bool get_oid_name_list(DataUnit& du, Asn1Value& result) {
    if (!caches) return false;
    std::string name = text_of(du);
    auto it = caches->n2o.find(name);
    if (it != caches->n2o.end()) {
        Oid oid = oid_of(it->second);
        if (!oid2name(oid, du)) return false;
        result = make_oid_name_pair(oid, du);
        return true;
    }
    Oid oid;
    if (!name.empty() && name[0] == '"') {
        std::string doc, label;
        if (!split_doclabel(name, doc, label)) return false;
        if (OIDRepository* on = OIDRepository::retrieve(doc.c_str(), label.c_str()))
            oid = on->oid_value();
        result = make_oid_name_pair(oid, du);
    } else if (name.find('.') != std::string::npos) {
        if (!module_value_oid(name, oid)) return false;
        result = make_oid_name_pair(oid, du);
    } else {
        // A bare label may stand for several OIDs, so the repository builds the list. Nothing is
        // cached, and true is returned whatever the list holds.
        result = OIDRepository::get_oid_name_list(name.c_str());
        return true;
    }
    if (oid.size()) cache_both(name, oid);
    return true;
}

// ---------------------------------------------------------------------------
// Modules

void remember_module_value(const Asn1ParsedValue& value, const Asn1Type& type,
                           const DataUnit& module, const DataUnit& value_name) {
    std::string qualified = text_of(module) + "." + text_of(value_name);
    // Counted before decoding, so a value that yields no OID still shows load_asn1_dir that its
    // module was newly read.
    ++values_learned;
    PMIException frame;  // nothing raised here outlives the call
    Oid oid;
    try {
        if (value) {
            Asn1Value rav = value.get_real_val(type, false);
            // The tags of the declared type are taken off first, so that decode_oid gets the bare
            // OID value. An empty result at any step leaves oid empty and leads to the message at
            // the end.
            if (rav) rav = type.remove_tags(rav);
            if (rav) rav.decode_oid(oid);
        }
    } catch (ExceptionType* e) {
        delete e;
        oid = Oid();
    }
    if (oid.size() && caches) {
        cache_both(qualified, oid);
        // The value name alone is offered as a short name as well, under the one-OID rule of
        // remember_shortname.
        remember_shortname(text_of(value_name).c_str(), oid);
        if (asn_debug.is_on())
            asn_debug.print("Remembering %s = %s\n", mdr_dotted_oid(oid).c_str(), qualified.c_str());
        return;
    }
    // The name is put into the text by replacement, and the result is printed through a fixed
    // "%s". A percent sign in the name or in the looked-up text is thus never read as a format.
    std::string text = DebugI18n::lookup(113, "COULDN'T FIGURE OUT %s\n");
    size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, qualified);
    asn_error.print("%s", text.c_str());
}

// Tries the module files of a folder one after another and stops at the first that teaches a
// value. True means something was learned and a further call may find more; false means the folder
// is missing, unchanged or has nothing new.
bool load_asn1_dir(const char* dir, long& last_mtime) {
    struct stat st;
    if (!dir || ::stat(dir, &st) != 0) return false;
    long mtime = static_cast<long>(st.st_mtime);
    // The time is kept only after a full scan without result, so an equal time means this folder
    // state has already been exhausted.
    if (mtime == last_mtime) return false;
    DIR* d = ::opendir(dir);
    if (!d) return false;
    // The module found below is not used directly: its values arrive through
    // remember_module_value, which raises the counter and so ends the loop.
    unsigned long before = values_learned;
    while (values_learned == before) {
        struct dirent* e = ::readdir(d);
        if (!e) break;
        const char* n = e->d_name;
        // Files named by module; those named by OID are found through their module.
        if (n[0] < 'A' || n[0] > 'Z' || !mdr_module_name_ok(n)) continue;
        PMIException frame;  // a module that cannot be loaded leaves nothing pending
        try {
            Asn1Module::find_module_by_name(DataUnit(n).copy());
        } catch (ExceptionType* x) {
            delete x;
        }
    }
    ::closedir(d);
    // For example, with a folder time of 1000, a scan ending at 1001 keeps nothing and the next
    // call scans again; one ending at 1002 records 1000, and later calls return at once until the
    // time changes.
    if (values_learned == before) {
        // The folder's time counts whole seconds: one changed in the second just gone may
        // change again within it, so its time is kept (and the folder passed over) only
        // once it is settled, and a module file installed right after this scan is read.
        if (std::time(nullptr) - mtime >= 2) last_mtime = mtime;
        return false;
    }
    // last_mtime is left alone here, so the next call scans the folder again and can reach the
    // modules not yet tried.
    return true;
}

// The user folder comes first; the system folder is tried only when the user folder teaches
// nothing in this call.
bool load_some_module_or_other() {
    if (load_asn1_dir(usr_asn1_dir.c_str(), usr_asn1_mtime)) return true;
    return load_asn1_dir(sys_asn1_dir.c_str(), sys_asn1_mtime);
}

// Takes one loading step per call and drops the result; both arguments are ignored.
void background_loader(void*, void*) {
    load_some_module_or_other();
}

// ---------------------------------------------------------------------------
// The debug node

namespace {
void reply(DbgProtoArgv* a, const std::string& text, DbgProto::ResponseType t) {
    DbgProto::respond(*a, du_of(text), t);
}
// Gives null for an index beyond the argument count, so callers check argc before using the word
// as a string.
const char* word(DbgProtoArgv* a, unsigned long i) {
    return i < a->argc ? a->words[i] : nullptr;
}
}  // namespace

// Registers the debug node. A false result and an exception from new_node are handled alike:
// InvalidX is raised and false returned.
bool HookKern_init(void*) {
    DbgProtoNode* node = nullptr;
    try {
        if (DbgProtoNode::new_node(&HookKern::handler, DataUnit("hook_kern"), node)) return true;
    } catch (ExceptionType* e) {
        delete e;
    }
    mdr_raise(new InvalidX(
        "Failed \"DbgProtoNode::new_node(HookKern::handler, \"hook_kern\", node)\" in %s line %d",
        kFile, __LINE__));
    return false;
}

// Entry point of the debug node: word 1 selects the command, and the chosen method checks its own
// argument count and sends the replies.
void HookKern::handler(void* node, void* args) {
    auto* n = static_cast<DbgProtoNode*>(node);
    auto* a = static_cast<DbgProtoArgv*>(args);
    if (a->argc < 2) {
        reply(a, usage(), DbgProto::Error);
        return;
    }
    if (!caches) {
        reply(a, "Uninitialized cache", DbgProto::Error);
        return;
    }
    std::string cmd = word(a, 1);
    // Inside this class the unqualified name means the member taking node and arguments, not the
    // global look-up hook of the same name.
    if (cmd == "name2oid")
        name2oid(n, a);
    else if (cmd == "all_name2oid")
        all_name2oid(n, a);
    else if (cmd == "oid2name")
        oid2name(n, a);
    else if (cmd == "all_oid2name")
        all_oid2name(n, a);
    else
        reply(a, usage(), DbgProto::Error);
    DbgConnection::release(a->connid);
}

// Shows what the cache holds and nothing more: a miss is reported without asking the repository or
// loading modules, so looking does not alter the state being examined.
void HookKern::name2oid(DbgProtoNode*, DbgProtoArgv* a) {
    if (a->argc != 3) return reply(a, usage(), DbgProto::Error);
    auto it = caches->n2o.find(word(a, 2));
    if (it == caches->n2o.end()) return reply(a, "Unable to find name in cache", DbgProto::Error);
    reply(a, "Oid is ... " + mdr_dotted_oid(oid_of(it->second)) + "\n", DbgProto::Plain);
}

// Sends one reply per entry, in the unspecified order of the hash map; an empty cache sends none.
void HookKern::all_name2oid(DbgProtoNode*, DbgProtoArgv* a) {
    if (a->argc != 2) return reply(a, usage(), DbgProto::Error);
    for (auto& e : caches->n2o)
        reply(a, "Name '" + e.first + "', Oid " + mdr_dotted_oid(oid_of(e.second)) + "\n",
              DbgProto::Plain);
}

void HookKern::oid2name(DbgProtoNode*, DbgProtoArgv* a) {
    if (a->argc != 3) return reply(a, usage(), DbgProto::Error);
    Oid oid;
    // Text that cannot be turned into an OID leaves oid empty, and the look-up below then reports
    // it as a name not found.
    try {
        oid = Oid(word(a, 2));
    } catch (ExceptionType* e) {
        delete e;
    }
    auto it = oid.size() ? caches->o2n.find(key_of(oid)) : caches->o2n.end();
    if (it == caches->o2n.end()) return reply(a, "Unable to find name in cache", DbgProto::Error);
    reply(a, "Name is '" + it->second + "'\n", DbgProto::Plain);
}

// Here the map key holds the OID octets and the value holds the name, the reverse of all_name2oid,
// so first and second change places.
void HookKern::all_oid2name(DbgProtoNode*, DbgProtoArgv* a) {
    if (a->argc != 2) return reply(a, usage(), DbgProto::Error);
    for (auto& e : caches->o2n)
        reply(a, "Name '" + e.second + "', Oid " + mdr_dotted_oid(oid_of(e.first)) + "\n",
              DbgProto::Plain);
}
