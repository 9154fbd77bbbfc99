// The module store: module handles, the process-wide store with its look-up hooks, import
// resolution, the predefined module and the module value form.
#include "pmi/Asn1Module.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "asn1type_internal.h"
#include "pmi/Debug.h"
#include "pmi/VXMutex.h"

using namespace asn1t;

// One import clause: the source module by name and optional OID, and the symbols taken from it.
// The atomic flag makes an entry neither copyable nor movable, so it has to be constructed inside
// its container. The flag is mutable because it is set through const access, long after the module
// is sealed.
struct Asn1ImportEntry {
    DataUnit module;
    Oid oid;
    std::vector<DataUnit> symbols;
    // Set once the fallback from the OID to the name has been reported.
    mutable std::atomic<bool> by_name_reported{false};
};

// A value assignment. The value is held in parsed form beside its type, and look-ups hand out the
// two together, since the parsed form needs the type to be interpreted.
struct Asn1ValueEntry {
    DataUnit name;
    Asn1Type type;
    Asn1ParsedValue value;
};

// The state shared by all handles to one module. It is filled through the add methods while open,
// then sealed on entering the store. From then on look-ups read it without a lock, which holds
// only as long as nothing changes a sealed body.
class Asn1ModuleBody {
  public:
    // Starts at 1 for the handle that creates the body. The handle that takes it to 0 deletes the
    // body.
    std::atomic<uint32_t> refs{1};
    DataUnit name;
    Oid oid;
    Asn1Tagging tagging = EXPLICIT_TAGGING;
    std::vector<DataUnit> exports;
    // A deque: entries are built in place and never move.
    std::deque<Asn1ImportEntry> imports;
    // Types are kept in the order they were added, and type_index maps a name to its position.
    // Entries are never removed, so positions stay valid.
    std::vector<std::pair<DataUnit, Asn1Type>> types;
    std::unordered_map<std::string, size_t> type_index;
    // A deque: references to the parsed values stay valid while the module lives.
    std::deque<Asn1ValueEntry> values;
    std::unordered_map<std::string, size_t> value_index;
    // Set once the module is in the store; it does not change afterwards.
    std::atomic<bool> sealed{false};
};

namespace {

// mu guards every field. A module in order is also in by_name, and in by_oid if it has an OID. The
// predefined module is held apart, so walking the modules doesn't meet it. The hooks are copied
// out under the lock and called after it is released, because they may come back into the store.
struct Store {
    VXMutex mu;
    std::vector<Asn1Module> order;
    std::unordered_map<std::string, Asn1Module> by_name;
    std::unordered_map<std::string, Asn1Module> by_oid;
    Asn1Module predefined;
    Asn1Module::LookupFn lookup = nullptr;
    Asn1Module::OidNameFn oidname = nullptr;
    Asn1Module::LoaderFn loader = nullptr;
    const Asn1NotationParser* parser = nullptr;
};

Store& store() {
    // Allocated once and never deleted, so handles and look-ups in static destructors still find a
    // live store at process exit.
    static Store* s = new Store;
    return *s;
}

// Map key for an OID. Callers take an empty key to mean that the module has no OID, and such a
// module gets no by_oid entry.
std::string oid_key(const Oid& o) {
    return str(o);
}

// An OID in dotted form, for reports.
std::string dotted(const Oid& o) {
    // An empty OID, or one that format fails on with this buffer, is shown as "?", so a report can
    // still be printed.
    char buf[512];
    if (!o.size() || !o.format(buf, sizeof buf)) return "?";
    return buf;
}

// Asn1Module::oid returns a reference, so an empty handle needs an object that outlives the call.
const Oid& empty_oid() {
    static const Oid o;
    return o;
}

// Called first by each add method. The acquire load pairs with the release store in insert, so a
// thread that sees the module as open or sealed sees a matching state.
void check_open(const Asn1ModuleBody* b) {
    if (!b) AT_INVALID("Undefined module used");
    if (b->sealed.load(std::memory_order_acquire))
        throw new InvalidX("Module %s is in the store and can't be changed", str(b->name).c_str());
}

// Depth of import resolution on this thread; cycles between modules stop at the limit.
thread_local unsigned t_import_depth = 0;
constexpr unsigned kMaxImportDepth = 16;

// Counts one level of import look-up for the lifetime of the object. Sixteen can be nested on a
// thread; the seventeenth gets ok == false, and its caller answers "not found". The destructor
// takes back only what was counted, so a refused level leaves the depth unchanged.
struct ImportDepth {
    bool ok;
    ImportDepth() : ok(t_import_depth < kMaxImportDepth) {
        if (ok) ++t_import_depth;
    }
    ~ImportDepth() {
        if (ok) --t_import_depth;
    }
};

[[noreturn]] void inconsistent(const DataUnit& name) {
    throw new InvalidX("Module %s inconsistent with loaded module", str(name).c_str());
}

// Inserts a module (see Asn1Module::add_module). With keep_existing, a module already held
// under the same name (or OID) is returned instead and the new one is dropped.
Asn1Module insert(const Asn1Module& m, bool keep_existing) {
    Store& s = store();
    Asn1Module::OidNameFn fn;
    {
        // Held from the first check to the last map update, so that no other thread sees the
        // module in one index and not in another.
        VXMutexLock l(s.mu);
        std::string nk = str(m.name());
        std::string ok = oid_key(m.oid());
        auto it = s.by_name.find(nk);
        // This is the path of the look-up hook. Two threads may miss the same module and both
        // fetch it. The first to get here stores its copy, and the second receives that copy, so
        // both go on with one module.
        if (keep_existing) {
            if (it != s.by_name.end()) return it->second;
            if (!ok.empty()) {
                auto jt = s.by_oid.find(ok);
                if (jt != s.by_oid.end()) return jt->second;
            }
        }
        // Adding the same module again changes nothing, and the early return also keeps the OID
        // name function from being called twice for its values.
        if (it != s.by_name.end() && it->second == m) return m;
        // Two OIDs clash only when both are present and differ. A module without an OID may
        // replace, or be replaced by, one of the same name that has an OID.
        if (it != s.by_name.end() && it->second.oid().size() && m.oid().size() &&
            it->second.oid() != m.oid())
            inconsistent(m.name());
        // The reverse check: an OID already held by a module of another name is refused. Both
        // checks come before any change, so a refusal leaves the store as it was.
        if (!ok.empty()) {
            auto jt = s.by_oid.find(ok);
            if (jt != s.by_oid.end() && jt->second.name() != m.name()) inconsistent(m.name());
        }
        // Replacement. The old module leaves order, and the new one is appended at the end. Its
        // OID entry has to go separately: if the new module has no OID, nothing below would
        // overwrite it, and the OID would still lead to the old module.
        if (it != s.by_name.end()) {
            Asn1Module old = it->second;
            s.order.erase(std::find(s.order.begin(), s.order.end(), old));
            std::string old_ok = oid_key(old.oid());
            if (!old_ok.empty()) {
                auto jt = s.by_oid.find(old_ok);
                if (jt != s.by_oid.end() && jt->second == old) s.by_oid.erase(jt);
            }
            // The replaced module goes with the last handle that holds it.
        }
        // Sealed before it is entered in the maps, so no look-up can return a module that is still
        // open to change.
        m.body->sealed.store(true, std::memory_order_release);
        s.order.push_back(m);
        s.by_name[nk] = m;
        if (!ok.empty()) s.by_oid[ok] = m;
        fn = s.oidname;
    }
    // Outside the lock: the function converts the value, which may look this module up.
    if (fn) {
        for (const Asn1ValueEntry& v : m.body->values) {
            bool is_oid = false;
            // Finding the base kind may follow a reference into a module that isn't loaded yet.
            // Such a value is passed over and the insertion still succeeds, but a resource limit
            // error is let through. Exceptions are thrown as pointers, so one that is swallowed
            // has to be deleted.
            try {
                is_oid = v.type.base_kind() == AK_OBJECT_IDENTIFIER;
            } catch (ExceptionType* e) {
                if (e->type() == ResourceLimXValue) throw;
                delete e;
            }
            if (is_oid) fn(v.value, v.type, m.name(), v.name);
        }
    }
    return m;
}

// Reports, once per import, that the import was found by its module name only.
void report_found_by_name(const DataUnit& importer, const Asn1ImportEntry& e,
                          const Asn1Module& src) {
    // exchange returns the previous flag, so when several threads arrive together just one of them
    // prints.
    if (e.by_name_reported.exchange(true)) return;
    asn_debug.print(
        "ASN.1 module %s: no module has the OID of the import from %s %s; the module of that "
        "name (OID %s) is used\n",
        str(importer).c_str(), str(e.module).c_str(), dotted(e.oid).c_str(),
        src.oid().size() ? dotted(src.oid()).c_str() : "none");
}

// Reports on asn_debug each import of a module just added that the store cannot serve: a
// module it does not hold (it may be added later), an import found only by its name, and
// symbols that the imported module does not define. Only the store is asked, not the
// look-up function.
void report_imports(const Asn1Module& m) {
    Store& s = store();
    for (const Asn1ImportEntry& e : m.body->imports) {
        Asn1Module src;
        bool by_name = false;
        {
            // Locked for the map search alone. The symbol checks further down may follow imports
            // of src, and those look-ups take this lock themselves.
            VXMutexLock l(s.mu);
            if (e.oid.size()) {
                auto it = s.by_oid.find(oid_key(e.oid));
                if (it != s.by_oid.end()) src = it->second;
            }
            // The name is tried when there is no OID or when the OID is unknown. by_name is set in
            // the second case alone, as an import without an OID is meant to be found by name.
            if (!src) {
                auto it = s.by_name.find(str(e.module));
                if (it != s.by_name.end()) {
                    src = it->second;
                    by_name = e.oid.size() != 0;
                }
            }
        }
        // The source as shown in the messages: the name, followed by the dotted OID if there is
        // one, such as "Foo 1.2.3".
        std::string from = str(e.module) + (e.oid.size() ? " " + dotted(e.oid) : std::string());
        if (!src) {
            asn_debug.print("ASN.1 module %s: import from %s unresolved: no such module loaded\n",
                            str(m.name()).c_str(), from.c_str());
            continue;
        }
        if (by_name) report_found_by_name(m.name(), e, src);
        std::string missing;
        for (const DataUnit& sym : e.symbols) {
            Asn1Type t;
            // The import clause doesn't say whether a symbol is a type or a value, so it counts as
            // missing only if neither look-up finds it. t just receives the unused type.
            if (src.find_type(sym) || src.find_value(sym, t)) continue;
            missing += (missing.empty() ? "" : ", ") + str(sym);
        }
        if (!missing.empty())
            asn_debug.print("ASN.1 module %s: import from %s unresolved: %s not defined there\n",
                            str(m.name()).c_str(), from.c_str(), missing.c_str());
    }
}

// The predefined module while this thread builds it (the parser asks for its context).
thread_local Asn1Module* t_building_predefined = nullptr;

// The predefined module: the useful and character-string types.
Asn1Module build_predefined() {
    // Names with their universal tag numbers. Both ways of building below read this table, so an
    // entry added here reaches both.
    static const struct {
        const char* name;
        unsigned number;
    } strings[] = {{"NumericString", 18},   {"PrintableString", 19}, {"TeletexString", 20},
                   {"VideotexString", 21},  {"IA5String", 22},       {"UTCTime", 23},
                   {"GeneralizedTime", 24}, {"GraphicString", 25},   {"VisibleString", 26},
                   {"GeneralString", 27},   {"ObjectDescriptor", 7}};
    // The empty name is what find_module_by_name uses to select this module. It is given no OID
    // and never goes through insert.
    Asn1Module m(DataUnit(), Oid(), EXPLICIT_TAGGING);
    const Asn1NotationParser* p = asn1_notation_parser();
    if (p && p->parse_type) {
        // While this object lives, predefined_module hands the half-built module to this thread.
        // The destructor clears the pointer even if parsing throws; otherwise it would be left
        // pointing at a dead local.
        struct Building {
            explicit Building(Asn1Module* m) { t_building_predefined = m; }
            ~Building() { t_building_predefined = nullptr; }
        } building(&m);
        char text[64];
        for (const auto& s : strings) {
            // For IA5String this gives "[UNIVERSAL 22] IMPLICIT OCTET STRING". The number has at
            // most two digits, so 64 bytes are plenty.
            std::snprintf(text, sizeof text, "[UNIVERSAL %u] IMPLICIT OCTET STRING", s.number);
            m.add_type(s.name, Asn1Type(DataUnit(), text, 0));
        }
        // Added after the loop because its definition names ObjectDescriptor, which the loop has
        // put into the same module.
        m.add_type("EXTERNAL",
                   Asn1Type(DataUnit(),
                            "[UNIVERSAL 8] IMPLICIT SEQUENCE { direct-reference OBJECT "
                            "IDENTIFIER OPTIONAL, indirect-reference INTEGER OPTIONAL, "
                            "data-value-descriptor ObjectDescriptor OPTIONAL, encoding CHOICE "
                            "{ single-ASN1-type [0] ANY, octet-aligned [1] IMPLICIT OCTET "
                            "STRING, arbitrary [2] IMPLICIT BIT STRING } }",
                            0));
        return m;
    }
    // Without the parser the types are built directly, as the notation above denotes them.
    for (const auto& s : strings) {
        m.add_type(s.name,
                   Asn1TypeTagged(CLASS_UNIV, Asn1ParsedValue(asn1pv::number(long(s.number))),
                                  IMPLICIT_TAGGING, Asn1Type(AK_OCTET_STRING)));
    }
    auto num = [](long n) { return Asn1ParsedValue(asn1pv::number(n)); };
    Asn1ChoiceElementArray alts(3);
    alts[0] = Asn1ChoiceElement(
        "single-ASN1-type",
        Asn1TypeTagged(CLASS_CONT, num(0), EXPLICIT_TAGGING, Asn1TypeAny(DataUnit())));
    alts[1] = Asn1ChoiceElement(
        "octet-aligned",
        Asn1TypeTagged(CLASS_CONT, num(1), IMPLICIT_TAGGING, Asn1Type(AK_OCTET_STRING)));
    alts[2] = Asn1ChoiceElement("arbitrary", Asn1TypeTagged(CLASS_CONT, num(2), IMPLICIT_TAGGING,
                                                            Asn1TypeNN(AK_BIT_STRING)));
    Asn1ElementArray elems(4);
    // The trailing 1 marks the first three elements as optional. The encoding element goes without
    // it, matching the notation text above.
    elems[0] = Asn1Element("direct-reference", Asn1Type(AK_OBJECT_IDENTIFIER), 1);
    elems[1] = Asn1Element("indirect-reference", Asn1TypeNN(AK_INTEGER), 1);
    // A reference with an empty module name leads back to the predefined module, so this one is
    // resolved when it is used, not while the module is being built.
    elems[2] = Asn1Element("data-value-descriptor",
                           Asn1TypeDefinedType(DataUnit(), "ObjectDescriptor"), 1);
    elems[3] = Asn1Element("encoding", Asn1TypeChoice(alts));
    m.add_type("EXTERNAL", Asn1TypeTagged(CLASS_UNIV, num(8), IMPLICIT_TAGGING,
                                          Asn1TypeEL(AK_SEQUENCE, elems)));
    return m;
}

// Builds the module on first use and again after a clean-up. The work is done without the lock,
// since building asks for the parser, which locks the store. Two threads may therefore both build;
// the first to store its module wins, and the other's is dropped.
Asn1Module predefined_module() {
    Store& s = store();
    {
        VXMutexLock l(s.mu);
        if (s.predefined) return s.predefined;
    }
    // A look-up made by the parser during the build ends here. Without this check it would start
    // another build, and so on without end.
    if (t_building_predefined) return *t_building_predefined;
    Asn1Module m = build_predefined();
    // Sealed by hand, because this module bypasses insert.
    m.body->sealed.store(true, std::memory_order_release);
    VXMutexLock l(s.mu);
    if (!s.predefined) s.predefined = m;
    return s.predefined;
}

// ---------------------------------------------------------------------------
// Value form

Asn1Value seq_of(const std::vector<Asn1Value>& items) {
    // Wraps the items in a SEQUENCE in the given order. With no items it gives an empty SEQUENCE,
    // which is how an empty list of exports or types is written.
    Asn1Value v;
    v.start_construct(TAG_SEQ, 0);
    for (const Asn1Value& i : items) v.add_component(i);
    return v;
}

// A SEQUENCE of the name and, if the module has one, the OID. A missing OID is left out
// altogether, and read_ident tells the two forms apart by the number of components.
Asn1Value module_ident(const DataUnit& name, const Oid& oid) {
    std::vector<Asn1Value> c{printable(name)};
    if (oid.size()) {
        Asn1Value o;
        o.encode_oid(TAG_OID, oid);
        c.push_back(o);
    }
    return seq_of(c);
}

[[noreturn]] void malformed(const char* what) {
    throw new InvalidX("Malformed module value: %s", what);
}

// The components of a SEQUENCE. An undefined, primitive or differently tagged value is rejected
// under the name in what, so callers may index the result once they have checked its size.
std::vector<Asn1Value> comps(const Asn1Value& v, const char* what) {
    if (!v || !v.constructed() || v.tag() != TAG_SEQ) malformed(what);
    Asn1ValueArray a;
    v.get_components(a);
    return std::vector<Asn1Value>(a.begin(), a.end());
}

DataUnit text_of(const Asn1Value& v, const char* what) {
    if (!v || v.tag() != TAG_PRINTSTR) malformed(what);
    DataUnit d;
    v.decode_octets(d);
    // The copy gives the text its own bytes, so a name read from a module value doesn't depend on
    // that value staying alive.
    return d.copy();
}

// Reads what module_ident writes. If there is no second component, oid is left as passed in, so
// callers start with an empty one.
void read_ident(const Asn1Value& v, DataUnit& name, Oid& oid) {
    std::vector<Asn1Value> c = comps(v, "module identifier");
    if (c.empty() || c.size() > 2) malformed("module identifier");
    name = text_of(c[0], "module name");
    if (c.size() == 2) {
        if (c[1].tag() != TAG_OID) malformed("module OID");
        Oid o;
        c[1].decode_oid(o);
        oid = Oid(o.copy());
    }
}

void read_form(Asn1ModuleBody* b, const Asn1Value& form) {
    std::vector<Asn1Value> top = comps(form, "module");
    // Name, default tagging, exports, imports, types and values. The values may be absent as a
    // whole, so five components are accepted too, although the conversion to a value writes six.
    if (top.size() != 5 && top.size() != 6) malformed("number of components");
    read_ident(top[0], b->name, b->oid);
    if (top[1].tag() != TAG_INT) malformed("default tagging");
    long t = 0;
    top[1].decode_int(t);
    // Checked before the cast, so that no number outside the two tagging modes gets into the body.
    if (t != 0 && t != 1) malformed("default tagging");
    b->tagging = static_cast<Asn1Tagging>(t);
    // A temporary handle, so that the entries go through the same add methods, with the same
    // duplicate checks, as a module built by hand. The extra reference takes the count from 1 to
    // 2; when h goes, also during an exception, it returns to 1 and the body is left for the
    // constructor to keep or delete.
    Asn1Module h;
    h.body = b;
    b->refs.fetch_add(1);
    for (const Asn1Value& e : comps(top[2], "exports")) h.add_export(text_of(e, "export"));
    for (const Asn1Value& e : comps(top[3], "imports")) {
        std::vector<Asn1Value> c = comps(e, "import");
        if (c.size() != 2) malformed("import");
        DataUnit name;
        Oid oid;
        read_ident(c[0], name, oid);
        std::vector<Asn1Value> syms = comps(c[1], "import symbols");
        DataUnitArray a(syms.size());
        for (size_t i = 0; i < syms.size(); ++i) a[i] = text_of(syms[i], "import symbol");
        h.add_import(name, oid, a);
    }
    for (const Asn1Value& e : comps(top[4], "types")) {
        std::vector<Asn1Value> c = comps(e, "type assignment");
        if (c.size() != 2) malformed("type assignment");
        h.add_type(text_of(c[0], "type name"), Asn1Type(c[1]));
    }
    if (top.size() == 6) {
        for (const Asn1Value& e : comps(top[5], "values")) {
            std::vector<Asn1Value> c = comps(e, "value assignment");
            if (c.size() != 3) malformed("value assignment");
            h.add_value(text_of(c[0], "value name"), Asn1Type(c[1]), Asn1ParsedValue(c[2]));
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Handles

Asn1Module::Asn1Module(const DataUnit& name, const Oid& oid, Asn1Tagging default_tagging)
    : body(new Asn1ModuleBody) {
    // Name and OID are copied, so the module doesn't depend on the caller's bytes.
    body->name = name.copy();
    body->oid = Oid(oid.copy());
    body->tagging = default_tagging;
}

Asn1Module::Asn1Module(const Asn1Value& form) : body(nullptr) {
    // Kept in a local until reading has succeeded. The destructor doesn't run for a constructor
    // that throws, so the handler below has to delete the body itself.
    auto* b = new Asn1ModuleBody;
    try {
        read_form(b, form);
    } catch (ExceptionType* e) {
        delete b;
        // Resource limit errors and InvalidX pass unchanged. Other errors, for example from
        // decoding a component, become InvalidX, so callers see one type for a malformed module.
        // The new exception takes over the reason text before the old one is deleted.
        if (e->type() == ResourceLimXValue || e->type() == InvalidXValue) throw;
        InvalidX* x = new InvalidX("Malformed module value: %s", e->reason());
        delete e;
        throw x;
    }
    b->refs.store(1);
    body = b;
}

Asn1Module::Asn1Module(const Asn1Module& o) : body(o.body) {
    // Relaxed order is enough for adding a reference: the source handle already keeps the body
    // alive. Giving one up uses acq_rel, so that whoever deletes the body sees what other threads
    // did with it.
    if (body) body->refs.fetch_add(1, std::memory_order_relaxed);
}

Asn1Module& Asn1Module::operator=(const Asn1Module& o) {
    // The new reference is taken before the old one is given up. On self-assignment a count of 1
    // goes to 2 and back to 1, where the other order would delete the body in between.
    if (o.body) o.body->refs.fetch_add(1, std::memory_order_relaxed);
    Asn1ModuleBody* old = body;
    body = o.body;
    if (old && old->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete old;
    return *this;
}

Asn1Module::~Asn1Module() {
    if (body && body->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete body;
}

// Writes the form that read_form reads, in the same component order; a change to one needs the
// matching change in the other. An empty handle gives an undefined value.
Asn1Module::operator Asn1Value() const {
    if (!body) return Asn1Value();
    std::vector<Asn1Value> exports, imports, types, values;
    for (const DataUnit& e : body->exports) exports.push_back(printable(e));
    for (const Asn1ImportEntry& i : body->imports) {
        std::vector<Asn1Value> syms;
        for (const DataUnit& s : i.symbols) syms.push_back(printable(s));
        imports.push_back(seq_of({module_ident(i.module, i.oid), seq_of(syms)}));
    }
    for (const auto& t : body->types)
        types.push_back(seq_of({printable(t.first), static_cast<Asn1Value>(t.second)}));
    for (const Asn1ValueEntry& v : body->values)
        values.push_back(
            seq_of({printable(v.name), static_cast<Asn1Value>(v.type), v.value.get_parsed_val()}));
    Asn1Value tagging;
    tagging.encode_int(TAG_INT, static_cast<long>(body->tagging));
    return seq_of({module_ident(body->name, body->oid), tagging, seq_of(exports), seq_of(imports),
                   seq_of(types), seq_of(values)});
}

// An empty handle answers the accessors with an empty name, an empty OID and explicit tagging
// instead of failing.
const DataUnit& Asn1Module::name() const {
    return body ? body->name : EMPTY_DATA_UNIT;
}
const Oid& Asn1Module::oid() const {
    return body ? body->oid : empty_oid();
}
Asn1Tagging Asn1Module::default_tagging() const {
    return body ? body->tagging : EXPLICIT_TAGGING;
}

void Asn1Module::add_type(const DataUnit& name, const Asn1Type& type) {
    check_open(body);
    std::string k = str(name);
    if (body->type_index.count(k))
        throw new InvalidX("Type %s already defined in module %s", k.c_str(),
                           str(body->name).c_str());
    // The index is the size before the append: the third type gets position 2. Names must be
    // unique among the types, but a value may have the same name as a type, as the two have
    // separate indexes.
    body->type_index[k] = body->types.size();
    body->types.emplace_back(name.copy(), type);
}

void Asn1Module::add_value(const DataUnit& name, const Asn1Type& type,
                           const Asn1ParsedValue& value) {
    // Works like add_type on the value tables. The value isn't checked against its type here.
    check_open(body);
    std::string k = str(name);
    if (body->value_index.count(k))
        throw new InvalidX("Value %s already defined in module %s", k.c_str(),
                           str(body->name).c_str());
    body->value_index[k] = body->values.size();
    body->values.push_back(Asn1ValueEntry{name.copy(), type, value});
}

void Asn1Module::add_import(const DataUnit& module_name, const Oid& module_oid,
                            const DataUnitArray& symbols) {
    check_open(body);
    // Built in place because an entry can't be moved. Nothing is looked up yet, so the imported
    // module may be added later.
    Asn1ImportEntry& e = body->imports.emplace_back();
    e.module = module_name.copy();
    e.oid = Oid(module_oid.copy());
    for (unsigned long i = 0; i < symbols.size; ++i) e.symbols.push_back(symbols[i].copy());
}

void Asn1Module::add_export(const DataUnit& name) {
    check_open(body);
    body->exports.push_back(name.copy());
}

unsigned long Asn1Module::num_types() const {
    return body ? body->types.size() : 0;
}
// An index past the end gives an empty name, as does an empty handle.
const DataUnit& Asn1Module::type_name(unsigned long i) const {
    return body && i < body->types.size() ? body->types[i].first : EMPTY_DATA_UNIT;
}
unsigned long Asn1Module::num_values() const {
    return body ? body->values.size() : 0;
}
const DataUnit& Asn1Module::value_name(unsigned long i) const {
    return body && i < body->values.size() ? body->values[i].name : EMPTY_DATA_UNIT;
}

// ---------------------------------------------------------------------------
// Look-ups within a module

// The module an import names: by its OID when it has one, else (or when no module has that
// OID) by its name. Real modules name some imports by an OID that differs from the one in
// the imported module's header; the first such fallback of an import is reported.
static Asn1Module import_source(const Asn1ModuleBody* importer, const Asn1ImportEntry& e) {
    // Either look-up may call the registered function, so resolving an import can bring a new
    // module into the store. Nothing is remembered here: an import that fails now can succeed once
    // its module has been added.
    if (e.oid.size()) {
        Asn1Module m = Asn1Module::find_module_by_oid(e.oid);
        if (m) return m;
    }
    Asn1Module m = Asn1Module::find_module_by_name(e.module);
    if (m && e.oid.size()) report_found_by_name(importer->name, e, m);
    return m;
}

// An import clause serves only the symbols it lists. Without this test, a name could be found in
// an imported module that the importer never asked for it.
static bool imports_symbol(const Asn1ImportEntry& e, const DataUnit& name) {
    for (const DataUnit& s : e.symbols)
        if (s == name) return true;
    return false;
}

Asn1Type Asn1Module::find_type(const DataUnit& name) const {
    if (!body) return Asn1Type();
    auto it = body->type_index.find(str(name));
    if (it != body->type_index.end()) return body->types[it->second].second;
    // Reached only when the module doesn't define the name itself, so its own definitions take
    // precedence and use up no depth.
    ImportDepth d;
    if (!d.ok) return Asn1Type();
    for (const Asn1ImportEntry& e : body->imports) {
        if (!imports_symbol(e, name)) continue;
        Asn1Module src = import_source(body, e);
        if (!src) continue;
        // The source module may in turn import the name, and the search follows it there. If A
        // imports X from B and B imports X from A, the levels add up to the limit, and the answer
        // is an empty type rather than a stack overflow.
        Asn1Type t = src.find_type(name);
        if (t) return t;
    }
    return Asn1Type();
}

// Follows the same path as find_type: own values first, then the imports that list the name.
// type_out is left as it was when nothing is found.
Asn1ParsedValue Asn1Module::find_value(const DataUnit& name, Asn1Type& type_out) const {
    if (!body) return EMPTY_PARSED_VALUE;
    auto it = body->value_index.find(str(name));
    if (it != body->value_index.end()) {
        const Asn1ValueEntry& v = body->values[it->second];
        type_out = v.type;
        return v.value;
    }
    ImportDepth d;
    if (!d.ok) return EMPTY_PARSED_VALUE;
    for (const Asn1ImportEntry& e : body->imports) {
        if (!imports_symbol(e, name)) continue;
        Asn1Module src = import_source(body, e);
        if (!src) continue;
        // The type goes into a local first, so that type_out is written only when an import really
        // supplies a value.
        Asn1Type t;
        Asn1ParsedValue pv = src.find_value(name, t);
        if (pv) {
            type_out = t;
            return pv;
        }
    }
    return EMPTY_PARSED_VALUE;
}

// ---------------------------------------------------------------------------
// The store

Asn1Module Asn1Module::find_module_by_name(const DataUnit& name) {
    // The empty name stands for the predefined module, so a reference without a module name
    // reaches the useful types.
    if (name.size() == 0) return predefined_module();
    Store& s = store();
    LookupFn fn;
    {
        VXMutexLock l(s.mu);
        auto it = s.by_name.find(str(name));
        if (it != s.by_name.end()) return it->second;
        // Copied under the lock and called outside it, so the function is free to use the store.
        fn = s.lookup;
    }
    if (!fn) return Asn1Module();
    // The empty OID tells the function that it is asked by name; find_module_by_oid passes an
    // empty name instead. A miss isn't recorded, so the function is asked again next time.
    Asn1Module m = fn(Oid(), name);
    if (!m) return Asn1Module();
    return insert(m, true);
}

Asn1Module Asn1Module::find_module_by_oid(const Oid& oid) {
    // Modules without an OID are not indexed by one, so an empty OID can't select any of them.
    if (oid.size() == 0) return Asn1Module();
    Store& s = store();
    LookupFn fn;
    {
        VXMutexLock l(s.mu);
        auto it = s.by_oid.find(oid_key(oid));
        if (it != s.by_oid.end()) return it->second;
        fn = s.lookup;
    }
    if (!fn) return Asn1Module();
    Asn1Module m = fn(oid, DataUnit());
    if (!m) return Asn1Module();
    return insert(m, true);
}

Asn1ParsedValue Asn1Module::find_value_any(const DataUnit& value_name, Asn1Type& type_out,
                                           DataUnit& module_name_out) {
    Store& s = store();
    LoaderFn loader;
    {
        VXMutexLock l(s.mu);
        loader = s.loader;
    }
    // Called on every search and without the lock, as it is expected to add modules to the store.
    // The list is copied afterwards so that these are included.
    if (loader) loader();
    std::vector<Asn1Module> mods;
    {
        VXMutexLock l(s.mu);
        // The copied handles keep the modules alive during the search, even if another thread
        // replaces them or empties the store.
        mods = s.order;
    }
    std::string k = str(value_name);
    // Modules are tried in the order they were added, and the first match wins. Only values a
    // module defines itself count; imports are not followed, as their source is searched in its
    // own turn.
    for (const Asn1Module& m : mods) {
        auto it = m.body->value_index.find(k);
        if (it == m.body->value_index.end()) continue;
        const Asn1ValueEntry& v = m.body->values[it->second];
        type_out = v.type;
        module_name_out = m.name();
        return v.value;
    }
    return EMPTY_PARSED_VALUE;
}

void Asn1Module::add_module(const Asn1Module& module) {
    if (!module) AT_INVALID("Undefined module used");
    // Inserted before its imports are reported, so an import that leads back to this module finds
    // it. Unresolved imports are printed and don't undo the insertion.
    insert(module, false);
    report_imports(module);
}

namespace {
// Fits add_module to the callback the parser expects. The context pointer isn't needed, and
// load_module passes null for it.
void add_parsed_module(const Asn1Module& m, void*) {
    Asn1Module::add_module(m);
}
}  // namespace

// Returns 1 on success and 0 if there is no parser or the parser reports failure; the reason goes
// to asn_debug. Modules reach the store through the callback, not through the return value.
char Asn1Module::load_module(const char* file_name) {
    const Asn1NotationParser* p = asn1_notation_parser();
    if (!p || !p->parse_file) {
        asn_debug.print("load_module %s: no ASN.1 notation parser\n", file_name ? file_name : "");
        return 0;
    }
    DataUnit error;
    if (!p->parse_file(file_name, &add_parsed_module, nullptr, error)) {
        asn_debug.print("load_module %s: %s\n", file_name ? file_name : "",
                        error.size() ? str(error).c_str() : "parse failed");
        return 0;
    }
    return 1;
}

void Asn1Module::register_lookup(LookupFn fn) {
    VXMutexLock l(store().mu);
    store().lookup = fn;
}

bool Asn1Module::register_oidname(OidNameFn fn) {
    VXMutexLock l(store().mu);
    // A function already in place isn't overwritten. To change it, register null first, which
    // always succeeds, and then the new one.
    if (fn && store().oidname) return false;
    store().oidname = fn;
    return true;
}

void Asn1Module::register_loader(LoaderFn fn) {
    VXMutexLock l(store().mu);
    store().loader = fn;
}

// Together with next_module this walks the store in the order of insertion. An empty handle marks
// the end, and the predefined module isn't part of the walk.
Asn1Module Asn1Module::first_module() {
    VXMutexLock l(store().mu);
    return store().order.empty() ? Asn1Module() : store().order.front();
}

Asn1Module Asn1Module::next_module(const Asn1Module& current) {
    VXMutexLock l(store().mu);
    auto& order = store().order;
    // Searches for current anew at each step, so no position is kept between calls. If that module
    // has been replaced in the meantime, the walk ends early with an empty handle.
    auto it = std::find(order.begin(), order.end(), current);
    if (!current || it == order.end() || ++it == order.end()) return Asn1Module();
    return *it;
}

void asn1_module_hash_cleanup() {
    Store& s = store();
    // These locals take over the store's contents and are destroyed on return, after the inner
    // block has released the lock. Modules that other handles still hold live on. The registered
    // functions and the parser stay in place.
    std::vector<Asn1Module> order;
    std::unordered_map<std::string, Asn1Module> by_name, by_oid;
    Asn1Module predefined;
    {
        VXMutexLock l(s.mu);
        order.swap(s.order);
        by_name.swap(s.by_name);
        by_oid.swap(s.by_oid);
        predefined = s.predefined;
        // Cleared so that the next request builds the predefined module again, with whatever
        // parser is set by then.
        s.predefined = Asn1Module();
    }
    // The modules go here, outside the lock.
}

void asn1_set_notation_parser(const Asn1NotationParser* parser) {
    // Stores just the pointer, so the parser structure has to outlive its use. A predefined module
    // that is already built isn't rebuilt for a new parser.
    VXMutexLock l(store().mu);
    store().parser = parser;
}

const Asn1NotationParser* asn1_notation_parser() {
    VXMutexLock l(store().mu);
    return store().parser;
}
