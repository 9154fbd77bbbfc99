// Whole-document loads, the duplicate rule and the crash points of the load path.
#include "MdrDocLoad.h"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <unordered_map>

#include "MdrActions.h"
#include "MdrMpa.h"
#include "MdrSelf.h"
#include "MdrUndo.h"
#include "MdrUtil.h"
#include "mis/MdrDocLabel.h"
#include "mis/MdrError.h"
#include "mis/Repository.h"
#include "pmi/Asn1Module.h"
#include "pmi/Asn1Tag.h"

bool mdr_run_slot(int slot, const Asn1Value& info, Asn1Value& rv);

namespace {

std::string requester;

const char* const kKindNames[MdrSetActions::NSETACTIONS] = {
    "DOCUMENT",  "MANAGED OBJECT CLASS", "PACKAGE",   "PARAMETER",    "NAME BINDING",
    "ATTRIBUTE", "ATTRIBUTE GROUP",      "BEHAVIOUR", "ACTION",       "NOTIFICATION"};

const LabelKind kKinds[MdrSetActions::NSETACTIONS] = {
    LK_COUNT, LK_OC, LK_PKG, LK_PARAMETER, LK_NB, LK_ATTR, LK_ATTRGROUP, LK_BEHAVIOUR, LK_ACTION,
    LK_NOTIFICATION};

std::string bytes_of(const Asn1Value& v) {
    try {
        DataUnit d = v;
        const unsigned char* p = d;
        return p ? std::string(reinterpret_cast<const char*>(p), d.size()) : std::string();
    } catch (ExceptionType* e) {
        delete e;
        return std::string();
    }
}

// The (document, label) a template argument names; false when its header does not read.
bool template_name(const Asn1Value& info, MdrDocLabel& dl) {
    PMIException frame;
    try {
        Asn1Value c;
        if (!info || !info.constructed() || !mdr_first(info, c) || !c) return false;
        if (!MdrDocLabel::decode_doclabel(1, info, c, dl)) return false;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
    return static_cast<ExceptionValue>(frame) == NoException;
}

// The document and load flag of a setDocument argument; false when it does not read.
bool document_of(const Asn1Value& av, std::string& name, bool& load, bool& paired) {
    try {
        load = true;
        paired = false;
        Asn1Value v = av;
        if (mdr_has_tag(av, TAG_SEQ) && av.constructed()) {
            paired = true;
            if (!mdr_first(av, v) || !v) return false;
            Asn1Value flag = v;
            if (!mdr_next(av, flag) || !mdr_has_tag(flag, TAG_BOOL))
                return false;
            char b = 1;
            if (flag.constructed() || !flag.decode_boolean(b)) return false;
            load = b != 0;
        }
        return mdr_has_tag(v, TAG_PRINTSTR) && mdr_octets(v, name) && !name.empty();
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

// A 64-bit FNV-1a digest of an argument: two loads of one definition carry equal bytes.
uint64_t digest(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h ^ s.size();
}

// The templates filed so far, by kind, document and label, with the digest of their
// argument.
std::unordered_map<std::string, uint64_t>& filed() {
    static auto* m = new std::unordered_map<std::string, uint64_t>;
    return *m;
}

std::string filed_key(int slot, const MdrDocLabel& dl) {
    std::string k(1, static_cast<char>('0' + slot));
    k += dl.doc;
    k += '\0';
    k += dl.label;
    return k;
}

// The other names of documents, to their documents.
std::map<std::string, std::string>& aliases() {
    static auto* m = new std::map<std::string, std::string>;
    return *m;
}

// The argument with every text that is another name of a document (a PrintableString or a
// primitive [0], the two forms of a document name) replaced by the document's name. Names
// stand at most a few levels down in a template; deeper values are left as they are.
Asn1Value canonical_names(const Asn1Value& v, bool& changed, int depth = 0) {
    if (!v || depth > 16) return v;
    if (!v.constructed()) {
        if (v.tag() != TAG_PRINTSTR && v.tag() != TAG_CONT(0)) return v;
        std::string text;
        if (!mdr_octets(v, text)) return v;
        auto it = aliases().find(text);
        if (it == aliases().end()) return v;
        changed = true;
        Asn1Value out;
        out.encode_octets(v.tag(), reinterpret_cast<const unsigned char*>(it->second.data()), it->second.size());
        return out;
    }
    Asn1Value out;
    out.start_construct(v.tag(), 0);
    bool any = false;
    Asn1Value c;
    for (bool more = mdr_first(v, c); more && c; more = mdr_next(v, c))
        out.add_component(canonical_names(c, any, depth + 1));
    if (!any) return v;
    changed = true;
    return out;
}

// Why a registration did not resolve, from the value at fault: a value name that no module
// defines, an arc too large for an object identifier, or the whole value.
std::string unresolved(const Asn1Value& v) {
    std::string text;
    try {
        if (v && !v.constructed() && mdr_octets(v, text)) return "the value " + mdr_shown(text) + " is defined in no module";
        Asn1Value c;
        if (v && v.constructed() && mdr_first(v, c) && c && !c.constructed()) mdr_octets(c, text);
    } catch (ExceptionType* e) {
        delete e;
    }
    if (text.empty()) return "a registration that does not resolve";
    // An arc beyond 64 bits.
    for (size_t i = 0; i < text.size();) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        size_t b = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        std::string digits = text.substr(b, i - b);
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
        if (digits.size() > 20 || (digits.size() == 20 && digits > "18446744073709551615"))
            return "the arc " + mdr_shown(digits) + " of " + mdr_shown(text) + " is out of range";
    }
    return "the registration " + mdr_shown(text) + " does not resolve";
}

// The text of an error for a refusal list.
std::string cause_of(const ExceptionType* e) {
    if (!e) return "not filed";
    const char* r = e->reason();
    std::string text = r && *r ? r : e->name();
    if (e->type() == MdrAsn1ErrorXValue && static_cast<const MdrAsn1ErrorX*>(e)->error() == 10)
        return unresolved(static_cast<const MdrAsn1ErrorX*>(e)->value());
    if (e->type() == MdrAsn1ErrorXValue) {
        int code = static_cast<const MdrAsn1ErrorX*>(e)->error();
        const char* what = code == 2   ? "operation not supported"
                           : code == 3 ? "a component with the wrong tag"
                           : code == 4 ? "a component missing or unreadable"
                           : code == 10 ? "a value that does not resolve"
                                        : "a malformed argument";
        text = what;
    }
    return text;
}

struct PendingLoad {
    std::string requester;
    std::string doc;
    std::vector<MdrLoadRecord> records;
    size_t bytes = 0;
    // Set when the load can no longer succeed: its cause.
    std::string broken;
    // Set when it held a large amount before it broke: its end gives the memory back.
    bool big = false;
    std::chrono::steady_clock::time_point touched;
    // The order in which loads were opened: a load opened inside another of the same
    // requester joins it when it is closed.
    uint64_t opened = 0;
    // The closing arguments of the documents this load files, its own last: each is
    // announced once the load is in.
    std::vector<std::string> ends;
};

uint64_t opened_loads = 0;

// A load this large gives its memory back to the system when it ends, not only to the heap.
constexpr size_t kBigLoad = 1u << 20;

std::vector<std::unique_ptr<PendingLoad>>& loads() {
    static auto* v = new std::vector<std::unique_ptr<PendingLoad>>;
    return *v;
}

// What all loads in progress hold.
size_t held_bytes() {
    size_t n = 0;
    for (auto& l : loads()) n += l->bytes;
    return n;
}

PendingLoad* find_load(const std::string& who, const std::string& doc) {
    for (auto& l : loads())
        if (l->requester == who && l->doc == doc) return l.get();
    return nullptr;
}

void drop_load(PendingLoad* p) {
    auto& v = loads();
    for (auto it = v.begin(); it != v.end(); ++it)
        if (it->get() == p) {
            bool big = (*it)->big || (*it)->bytes >= kBigLoad;
            v.erase(it);
            // What a large load held goes back to the system, not only to the heap.
            if (big) ::malloc_trim(0);
            return;
        }
}

// The load of the same requester that `p` was opened inside: the latest opened before it.
PendingLoad* enclosing_load(const PendingLoad* p) {
    PendingLoad* outer = nullptr;
    for (auto& l : loads())
        if (l.get() != p && l->requester == p->requester && l->opened < p->opened &&
            (!outer || l->opened > outer->opened))
            outer = l.get();
    return outer;
}

// True when the records define something beside the document itself.
bool defines_templates(const std::vector<MdrLoadRecord>& records) {
    for (auto& r : records)
        if (r.slot != 0) return true;
    return false;
}

// The references of a load's templates that neither the load nor the repository defines,
// and the DERIVED FROM chains that come back to where they began: superclasses of
// classes, the attributes of packages, the attributes attributes are derived from.
bool defined(const char* doc, const char* label, LabelKind kind) {
    LabelRepositoryElem* name = nullptr;
    return doc && label && Repository::retrieve_b(doc, label, name, kind) != nullptr;
}

std::string quoted(const std::string& doc, const std::string& label) {
    return "\"" + mdr_shown(doc) + "\":" + mdr_shown(label);
}

std::string quoted(const char* doc, const char* label) {
    return quoted(std::string(doc ? doc : ""), std::string(label ? label : ""));
}

// True when following the superclasses of `start` comes back to it.
bool class_cycle(OCRepository* start) {
    std::vector<OCRepository*> todo{start};
    std::vector<OCRepository*> seen;
    while (!todo.empty() && seen.size() < 10000) {
        OCRepository* c = todo.back();
        todo.pop_back();
        for (InfoRepository* r = c->ocinfo.fiq(); r; r = c->ocinfo.niq(r)) {
            OCRepository* sup = r->doc_name() ? OCRepository::retrieve(r->doc_name(), r->label_name()) : nullptr;
            if (!sup) continue;
            if (sup == start) return true;
            if (std::find(seen.begin(), seen.end(), sup) != seen.end()) continue;
            seen.push_back(sup);
            todo.push_back(sup);
        }
    }
    return false;
}

bool attribute_cycle(AttributeRepository* start) {
    AttributeRepository* a = start;
    for (int depth = 0; a && a->syntax_kind() == DERIVED_ATTR && depth < 10000; ++depth) {
        const InfoReference& base = a->info();
        a = base.doc_name() ? AttributeRepository::retrieve(base.doc_name(), base.label_name()) : nullptr;
        if (a == start) return true;
    }
    return false;
}

// What a reference must name, by the kind of definition, as a refusal names it.
const char* reference_kind(LabelKind kind) {
    switch (kind) {
        case LK_OC: return "class";
        case LK_PKG: return "package";
        case LK_ATTR: return "attribute";
        case LK_BEHAVIOUR: return "behaviour";
        case LK_NOTIFICATION: return "notification";
        case LK_ACTION: return "action";
        case LK_PARAMETER: return "parameter";
        default: return "definition";
    }
}

// The references of one template, each with the kind of definition it must name. A
// reference that is not `whole` may name a document the server does not hold yet: it then
// stays open until that document is loaded (a standard not supplied, as X.741's
// notifications of X.740, or a document loaded in a later run). Superclasses, the
// attributes of packages and the attributes attributes derive from must be there.
struct Reference {
    LabelKind kind;
    const char* doc;
    const char* label;
    bool whole = false;
};

template <class Q>
void collect(Q& queue, LabelKind kind, std::vector<Reference>& out, bool whole = false) {
    for (auto* r = queue.fiq(); r; r = queue.niq(r)) out.push_back({kind, r->doc_name(), r->label_name(), whole});
}

void collect_one(const InfoReference& r, LabelKind kind, std::vector<Reference>& out, bool whole = false) {
    if (!r.empty()) out.push_back({kind, r.doc_name(), r.label_name(), whole});
}

// Every (document, label) reference the template of a slot makes, as filed. Attribute
// groups are left out: the loader does not send them.
std::vector<Reference> references_of(int slot, const char* d, const char* l) {
    std::vector<Reference> out;
    switch (slot) {
        case 1:
            if (OCRepository* oc = OCRepository::retrieve(d, l)) {
                collect(oc->ocinfo, LK_OC, out, true);
                collect(oc->pkginfo, LK_PKG, out);
                collect(oc->optpkginfo, LK_PKG, out);
            }
            break;
        case 2:
            if (PackageRepository* p = PackageRepository::retrieve(d, l)) {
                collect(p->behaviourinfo, LK_BEHAVIOUR, out);
                for (auto* a = p->attrinfo.fiq(); a; a = p->attrinfo.niq(a)) {
                    out.push_back({LK_ATTR, a->doc_name(), a->label_name(), true});
                    collect(a->parameters, LK_PARAMETER, out);
                }
                for (auto* a = p->actioninfo.fiq(); a; a = p->actioninfo.niq(a)) {
                    out.push_back({LK_ACTION, a->doc_name(), a->label_name()});
                    collect(a->parameters, LK_PARAMETER, out);
                }
                for (auto* n = p->notifinfo.fiq(); n; n = p->notifinfo.niq(n)) {
                    out.push_back({LK_NOTIFICATION, n->doc_name(), n->label_name()});
                    collect(n->parameters, LK_PARAMETER, out);
                }
            }
            break;
        case 3:
            if (ParameterRepository* p = ParameterRepository::retrieve(d, l)) collect(p->behaviours, LK_BEHAVIOUR, out);
            break;
        case 4:
            if (NBRepository* nb = NBRepository::retrieve(d, l)) {
                collect_one(nb->inferior, LK_OC, out);
                collect_one(nb->superior, LK_OC, out);
                collect_one(nb->naming, LK_ATTR, out);
                collect(nb->behaviours, LK_BEHAVIOUR, out);
                collect(nb->create_params, LK_PARAMETER, out);
                collect(nb->delete_params, LK_PARAMETER, out);
            }
            break;
        case 5:
            if (AttributeRepository* at = AttributeRepository::retrieve(d, l)) {
                if (at->syntax_kind() == DERIVED_ATTR) collect_one(at->info(), LK_ATTR, out, true);
                collect(at->behaviours, LK_BEHAVIOUR, out);
                collect(at->parameters, LK_PARAMETER, out);
            }
            break;
        case 8:
            if (ActionRepository* a = ActionRepository::retrieve(d, l)) {
                collect(a->behaviours, LK_BEHAVIOUR, out);
                collect(a->parameters, LK_PARAMETER, out);
            }
            break;
        case 9:
            if (NotificationRepository* n = NotificationRepository::retrieve(d, l)) {
                collect(n->behaviours, LK_BEHAVIOUR, out);
                collect(n->parameters, LK_PARAMETER, out);
                collect(n->and_attr_ids, LK_ATTR, out);
            }
            break;
        default:
            break;
    }
    return out;
}

// Whether a syntax type (module and type name) resolves: "" when it does (an empty
// module name is the predefined module), "no module" when the server holds no module of
// that name, else why not: the module holds no such type.
std::string type_fault(std::string module, const std::string& type) {
    if (!module.empty() && module.back() == '\0') module.pop_back();
    if (module.empty() || type.empty()) return std::string();
    PMIException frame;
    try {
        Asn1Module m = Asn1Module::find_module_by_name(DataUnit(module.c_str()).copy());
        if (!m) return "no module";
        if (!m.find_type(DataUnit(type.c_str()).copy())) return "undefined type " + mdr_shown(module) + "." + mdr_shown(type);
    } catch (ExceptionType* e) {
        delete e;
        return "no module";
    }
    return std::string();
}

// The syntax types an action's or a notification's information names, from its load
// argument: the components of these tags hold a module and a type.
std::vector<std::pair<std::string, std::string>> syntax_types(const Asn1Value& info, std::initializer_list<int> tags) {
    std::vector<std::pair<std::string, std::string>> out;
    PMIException frame;
    try {
        Asn1Value c;
        for (bool more = mdr_first(info, c); more && c; more = mdr_next(info, c))
            for (int t : tags) {
                Asn1Value sub;
                MdrDocLabel ref;
                if (mdr_has_tag(c, TAG_CONT(t)) && mdr_first(c, sub) && sub && MdrDocLabel::decode_reference(c, sub, ref))
                    out.emplace_back(ref.doc, ref.label);
            }
    } catch (ExceptionType* e) {
        delete e;
    }
    return out;
}

// Resolves every reference of the load's templates, within the load and in what is
// loaded (document names are the canonical ones by now: other names were replaced as the
// templates were filed). Each unresolved one is a failure of its template, but for a
// reference into a document the server does not hold, which stays open ("KIND
// \"doc\":label: kind \"document\":label in a document not held", into `open`). Every
// syntax type is checked the same way: a type its module lacks is a failure; a module
// the server does not hold fails an attribute's syntax and leaves the others open.
void check_references(const std::vector<MdrLoadRecord>& records, std::vector<std::string>& failures,
                      std::vector<std::string>& open) {
    for (auto& r : records) {
        if (r.slot <= 0 || r.slot >= MdrSetActions::NSETACTIONS) continue;
        Asn1Value info(DataUnit(r.body.size(), reinterpret_cast<const unsigned char*>(r.body.data())).copy());
        MdrDocLabel dl;
        if (!template_name(info, dl)) continue;
        const std::string doc = mdr_canonical_document(dl.doc);
        const char* d = doc.c_str();
        const char* l = dl.label_name();
        std::string what = std::string(kKindNames[r.slot]) + " " + quoted(doc, dl.label) + ": ";
        for (const Reference& ref : references_of(r.slot, d, l)) {
            if (defined(ref.doc, ref.label, ref.kind)) continue;
            // A label a held document (or the load) lacks is a fault.
            if (!ref.whole && ref.doc && !DocRepository::find(mdr_canonical_document(ref.doc).c_str())) {
                open.push_back(what + reference_kind(ref.kind) + " " + quoted(ref.doc, ref.label) + " in a document not held");
                continue;
            }
            failures.push_back(what + "undefined " + reference_kind(ref.kind) + " " + quoted(ref.doc, ref.label));
        }
        // The syntax types: those of actions and notifications from the load's argument,
        // a parameter's when it names a type (not an attribute).
        std::vector<std::pair<std::string, std::string>> types;
        if (r.slot == 8) types = syntax_types(info, {6, 7});
        if (r.slot == 9) types = syntax_types(info, {5, 7});
        if (r.slot == 3)
            if (ParameterRepository* p = ParameterRepository::retrieve(d, l); p && p->code() == 0)
                types.emplace_back(p->ref().doc(), p->ref().label());
        for (auto& [module, type] : types) {
            std::string why = type_fault(module, type);
            if (why == "no module")
                open.push_back(what + "type " + mdr_shown(module) + "." + mdr_shown(type) + " in a module not held");
            else if (!why.empty())
                failures.push_back(what + why);
        }
        if (r.slot == 1) {
            OCRepository* oc = OCRepository::retrieve(d, l);
            if (oc && class_cycle(oc)) failures.push_back(what + "DERIVED FROM comes back to the class itself");
        } else if (r.slot == 5) {
            AttributeRepository* at = AttributeRepository::retrieve(d, l);
            if (!at) continue;
            if (at->syntax_kind() == NAMED_SYNTAX) {
                std::string module = at->info().doc();
                if (!module.empty() && module.back() == '\0') module.pop_back();
                std::string why = type_fault(module, at->info().label());
                if (why == "no module") why = "undefined module " + mdr_shown(module);
                if (!why.empty()) failures.push_back(what + why);
            } else if (at->syntax_kind() == DERIVED_ATTR && defined(at->info().doc_name(), at->info().label_name(), LK_ATTR) &&
                       attribute_cycle(at)) {
                failures.push_back(what + "DERIVED FROM comes back to the attribute itself");
            }
        }
    }
}

Asn1Value status_reply(long code, std::string text) {
    // Control octets are shown escaped; what the causes quote is bounded where they are made.
    text = mdr_shown(text, text.size());
    Asn1Value status, str, rv;
    status.encode_enum(TAG_ENUM, code);
    str.encode_octets(TAG_PRINTSTR, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    rv.start_construct(TAG_SEQ, 0);
    rv.add_component(status);
    rv.add_component(str);
    return rv;
}

// A reply's list: the heading and the entries separated by "; ", within a bound (the
// entries left out counted at the end).
std::string listed(std::string t, const std::vector<std::string>& entries) {
    size_t shown = 0;
    for (auto& f : entries) {
        if (t.size() + f.size() > 60000) break;
        if (shown) t += "; ";
        t += f;
        ++shown;
    }
    if (shown < entries.size()) t += "; and " + std::to_string(entries.size() - shown) + " more";
    return t;
}

// The refusal text of a load: its document and every cause.
std::string refusal_text(const std::string& doc, const std::vector<std::string>& failures) {
    return listed("load of \"" + mdr_shown(doc) + "\" refused: ", failures);
}

// The text of a load's reply that lists its open references; "" when there are none.
std::string open_text(const std::vector<std::string>& open) {
    return open.empty() ? std::string() : listed("open references: ", open);
}

// Ends a load: a load opened inside another joins it (their documents are then filed
// together when the outer one ends, so that they may refer to each other); the outermost
// files everything whole, journals it, answers. A document without templates is refused.
Asn1Value finish(PendingLoad* p, const Asn1Value& end_arg) {
    std::string doc = p->doc;
    if (p->broken.empty() && !defines_templates(p->records)) p->broken = "no templates";
    if (PendingLoad* outer = enclosing_load(p)) {
        outer->touched = p->touched;
        if (!p->broken.empty()) {
            std::string why = p->broken;
            if (outer->broken.empty()) outer->broken = "\"" + mdr_shown(doc) + "\", loaded with it, was refused";
            outer->records.clear();
            outer->records.shrink_to_fit();
            outer->bytes = 0;
            drop_load(p);
            return status_reply(MDR_ERR_NOT_ENTERED, "load of \"" + mdr_shown(doc) + "\" refused: " + why);
        }
        if (outer->broken.empty()) {
            outer->bytes += p->bytes;
            for (auto& r : p->records) outer->records.push_back(std::move(r));
            for (auto& e : p->ends) outer->ends.push_back(std::move(e));
            outer->ends.push_back(bytes_of(end_arg));
        }
        p->records.clear();
        drop_load(p);
        return status_reply(0, "");
    }
    if (!p->broken.empty()) {
        std::string why = p->broken;
        drop_load(p);
        return status_reply(MDR_ERR_NOT_ENTERED, "load of \"" + mdr_shown(doc) + "\" refused: " + why);
    }
    std::vector<MdrLoadRecord> records = std::move(p->records);
    std::vector<std::string> ends = std::move(p->ends);
    ends.push_back(bytes_of(end_arg));
    const bool big = p->big || p->bytes >= kBigLoad;
    drop_load(p);
    mdr_crash_point("load-end");
    std::vector<std::string> failures, open;
    size_t mark = MdrUndo::mark();
    bool ok = mdr_file_records(records, true, failures, &open);
    std::string path;
    if (ok) {
        mdr_crash_point("load-filed");
        ok = mdr_write_load_journal(records, path);
        if (!ok) failures.push_back("the load journal cannot be written in " + sys_mdr_dir);
    }
    if (ok) {
        MdrUndo::release(mark);
    } else {
        MdrUndo::rollback(mark);
        // What the refused load took (its records, and what filing them built and the
        // rollback let go) goes back to the system.
        records.clear();
        records.shrink_to_fit();
        if (big) ::malloc_trim(0);
        mdr_error.print("%s\n", refusal_text(doc, failures).c_str());
        return status_reply(MDR_ERR_NOT_ENTERED, refusal_text(doc, failures));
    }
    // References into documents not held load, and stay open until those documents are
    // loaded: said in the log and to the requester.
    for (auto& o : open) mdr_error.print("load of \"%s\": open reference: %s\n", mdr_shown(doc).c_str(), o.c_str());
    mdr_crash_point("load-journaled");
    // The load is in: the announcements follow it, one per document.
    for (auto& e : ends) {
        PMIException frame;
        Asn1Value rv;
        Asn1Value arg(DataUnit(e.size(), reinterpret_cast<const unsigned char*>(e.data())).copy());
        if (!MdrSetActions::set_doc(arg, rv))
            mdr_error.print("A document-load event of the load of \"%s\" was not sent\n", doc.c_str());
    }
    return status_reply(0, open_text(open));
}

}  // namespace

void mdr_set_requester(std::string who) {
    requester = std::move(who);
}

void mdr_crash_point(const char* point) {
    static const char* at = std::getenv("VX_MDR_CRASH_AT");
    if (!at || !*at) return;
    static long passes = 0;
    size_t n = std::strlen(point);
    if (std::strncmp(at, point, n) != 0 || (at[n] != '\0' && at[n] != ':')) return;
    long want = at[n] == ':' ? std::atol(at + n + 1) : 1;
    if (++passes >= want) ::kill(::getpid(), SIGKILL);
}

bool mdr_add_alias(const std::string& alias, const std::string& doc, std::string& why) {
    if (alias == doc) return true;
    auto& m = aliases();
    auto it = m.find(alias);
    if (it != m.end()) {
        if (it->second == doc) return true;
        why = "already names \"" + it->second + "\"";
        return false;
    }
    if (DocRepository::find(alias.c_str())) {
        why = "is a document of its own";
        return false;
    }
    m[alias] = doc;
    MdrUndo::note([alias] { aliases().erase(alias); });
    return true;
}

const std::string& mdr_canonical_document(const std::string& name) {
    auto it = aliases().find(name);
    return it == aliases().end() ? name : it->second;
}

bool mdr_apply_template(int slot, const Asn1Value& given, Asn1Value& rv) {
    MdrDocLabel dl;
    Asn1Value info = given;
    if (!aliases().empty() && slot > 0 && slot < MdrSetActions::NSETACTIONS) {
        bool changed = false;
        try {
            Asn1Value c = canonical_names(given, changed);
            if (changed) info = c;
        } catch (ExceptionType* e) {
            delete e;
        }
    }
    if (slot <= 0 || slot >= MdrSetActions::NSETACTIONS || slot == 6 || !template_name(info, dl))
        return PerformDispatch[slot](info, rv);
    std::string key = filed_key(slot, dl);
    uint64_t d = digest(bytes_of(info));
    auto& f = filed();
    auto it = f.find(key);
    if (it != f.end()) {
        if (it->second == d) {
            mdr_debug.print("Ignoring duplicate insertion of \"%s\":%s\n", dl.doc_name(), dl.label_name());
            return true;
        }
        std::string why = mdr_shown(dl.label) + ": already loaded with another definition";
        mdr_raise(new MdrStringErrorX(MDR_ERR_PRESENT, dl.doc_name(), why.c_str()));
        return false;
    }
    LabelRepositoryElem* name = nullptr;
    if (Repository::retrieve_b(dl.doc_name(), dl.label_name(), name, kKinds[slot])) {
        // The server's own stand-in for a standard definition gives way to the standard's.
        LabelKind kind = kKinds[slot];
        if (!mdr_self_remove_stand_in(kind, dl.doc, dl.label)) {
            std::string why = mdr_shown(dl.label) + ": already defined";
            mdr_raise(new MdrStringErrorX(MDR_ERR_PRESENT, dl.doc_name(), why.c_str()));
            return false;
        }
        MdrUndo::note([kind, doc = dl.doc, label = dl.label] { mdr_self_restore_stand_in(kind, doc, label); });
    }
    if (!PerformDispatch[slot](info, rv)) {
        // The repository's refusal names the template; say why.
        const ExceptionType* e = PMIException::top()->get();
        if (e && e->type() == MdrStringErrorXValue && static_cast<const MdrStringErrorX*>(e)->error() == 6 &&
            e->reason() && std::string(e->reason()) == "\"" + dl.doc + "\":" + dl.label) {
            std::string why = mdr_shown(dl.label) + ": not entered (its registration names another definition)";
            PMIException::top()->set(new MdrStringErrorX(6, dl.doc_name(), why.c_str()));
        }
        return false;
    }
    f[key] = d;
    MdrUndo::note([key] { filed().erase(key); });
    return true;
}

bool mdr_file_records(const std::vector<MdrLoadRecord>& records, bool check_refs,
                      std::vector<std::string>& failures, std::vector<std::string>* open) {
    size_t mark = MdrUndo::mark();
    for (auto& r : records) {
        PMIException frame;
        Asn1Value info(DataUnit(r.body.size(), reinterpret_cast<const unsigned char*>(r.body.data())).copy());
        Asn1Value rv;
        size_t one = MdrUndo::mark();
        bool ok = mdr_run_slot(r.slot, info, rv);
        if (ok && static_cast<ExceptionValue>(frame) == NoException) {
            MdrUndo::release(one);
            continue;
        }
        MdrUndo::rollback(one);
        MdrDocLabel dl;
        // The whole name, a NUL in it shown escaped.
        std::string name = template_name(info, dl) ? quoted(dl.doc, dl.label) : "(unreadable)";
        const char* kind = r.slot >= 0 && r.slot < MdrSetActions::NSETACTIONS ? kKindNames[r.slot] : "?";
        std::string cause = cause_of(frame.get());
        // A refusal that names the template already says which.
        std::string own = "\"" + mdr_shown(dl.doc) + "\":";
        if (cause.compare(0, own.size(), own) == 0) name.clear();
        failures.push_back(std::string(kind) + " " + (name.empty() ? "" : name + ": ") + cause);
        frame.set(nullptr);
    }
    std::vector<std::string> opened;
    if (failures.empty() && check_refs) check_references(records, failures, opened);
    if (open) *open = std::move(opened);
    if (failures.empty()) {
        MdrUndo::release(mark);
        return true;
    }
    MdrUndo::rollback(mark);
    return false;
}

std::vector<std::string> mdr_open_references() {
    std::set<std::string> out;
    std::set<Repository*> seen;
    MdrTable<DocRepository>& docs = DocRepository::_hash();
    for (size_t i = 0; i < docs.entries(); ++i) {
        DocRepository* doc = docs.at(i);
        for (int slot = 1; slot < MdrSetActions::NSETACTIONS; ++slot) {
            LabelRepository& t = doc->labels(kKinds[slot]);
            for (size_t j = 0; j < t.entries(); ++j) {
                // Each definition once, under its first name.
                Repository* e = t.at(j)->get_meta();
                const LabelRepositoryElem* n = e ? e->alias().fiq() : nullptr;
                if (!n || !seen.insert(e).second) continue;
                const std::string what = std::string(kKindNames[slot]) + " " + quoted(n->doc_name(), n->label_name()) + ": ";
                for (const Reference& ref : references_of(slot, n->doc_name(), n->label_name()))
                    if (!defined(ref.doc, ref.label, ref.kind) && ref.doc &&
                        !DocRepository::find(mdr_canonical_document(ref.doc).c_str()))
                        out.insert(what + reference_kind(ref.kind) + " " + quoted(ref.doc, ref.label) +
                                   " in a document not held");
            }
        }
    }
    return std::vector<std::string>(out.begin(), out.end());
}

bool mdr_docload_route(int slot, const Asn1Value& info, Asn1Value& rv) {
    if (slot < 0 || slot >= MdrSetActions::NSETACTIONS) return false;
    auto now = std::chrono::steady_clock::now();
    if (slot == 0) {
        std::string doc;
        bool load = true, paired = false;
        if (!document_of(info, doc, load, paired)) return false;
        PendingLoad* p = find_load(requester, doc);
        if (!load) {
            if (!p) return false;
            rv = finish(p, info);
            return true;
        }
        // The document alone records it at once, as it always did; { document, TRUE }
        // opens a load.
        if (!paired) return false;
        if (!p) {
            auto& v = loads();
            if (v.size() >= MDR_MAX_OPEN_LOADS) {
                // The load that has waited longest gives way once it is idle a minute.
                auto oldest = v.begin();
                for (auto it = v.begin(); it != v.end(); ++it)
                    if ((*it)->touched < (*oldest)->touched) oldest = it;
                if (now - (*oldest)->touched < std::chrono::minutes(1)) {
                    rv = status_reply(MDR_ERR_NOT_ENTERED,
                                      "load of \"" + mdr_shown(doc) + "\" refused: too many loads in progress");
                    return true;
                }
                mdr_error.print("The unfinished load of \"%s\" is dropped\n", (*oldest)->doc.c_str());
                v.erase(oldest);
            }
            auto made = std::make_unique<PendingLoad>();
            made->requester = requester;
            made->doc = doc;
            made->opened = ++opened_loads;
            p = made.get();
            v.push_back(std::move(made));
        }
        // A load opened again goes on with what it holds: the same templates again are
        // duplicates, and filed once.
        p->touched = now;
        if (p->records.empty()) p->records.push_back({0, bytes_of(info)});
        mdr_crash_point("load-open");
        rv = status_reply(0, "");
        return true;
    }
    MdrDocLabel dl;
    PendingLoad* p = nullptr;
    if (template_name(info, dl)) {
        p = find_load(requester, dl.doc);
    } else {
        // An unreadable template in the middle of a load belongs to it, and breaks it.
        for (auto& l : loads())
            if (l->requester == requester && (!p || l->touched > p->touched)) p = l.get();
    }
    if (!p) return false;
    p->touched = now;
    std::string body = bytes_of(info);
    if (p->broken.empty()) {
        if (body.empty())
            p->broken = std::string(kKindNames[slot]) + ": an argument that does not encode";
        else if (p->bytes + body.size() > MDR_MAX_LOAD_BYTES || p->records.size() >= MDR_MAX_LOAD_RECORDS)
            p->broken = "the document is larger than a load may be";
        else if (held_bytes() + body.size() > MDR_MAX_HELD_BYTES)
            p->broken = "the loads in progress hold more than the server keeps";
    }
    if (!p->broken.empty()) {
        const bool was_big = p->bytes >= kBigLoad;
        p->records.clear();
        p->records.shrink_to_fit();
        p->bytes = 0;
        if (was_big) {
            p->big = true;
            ::malloc_trim(0);
        }
        rv = status_reply(MDR_ERR_NOT_ENTERED, "load of \"" + mdr_shown(p->doc) + "\" refused: " + p->broken);
        return true;
    }
    p->bytes += body.size();
    p->records.push_back({slot, std::move(body)});
    mdr_crash_point("load-pending");
    rv = status_reply(0, "");
    return true;
}
