// Name pairs, references and the conversion of registration values of the load actions.
#include <algorithm>
#include <cstring>
#include <cstdio>
#include <vector>

#include "HookKern.h"
#include "MdrUndo.h"
#include "MdrUtil.h"
#include "mis/MdrError.h"
#include "pmi/Asn1Module.h"
#include "pmi/Asn1ParsedValue.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Asn1Type.h"

namespace {
// Turns a registration value, whose arcs may refer to values defined in modules, into a plain
// object identifier. MdrOid::convert() rewrites each reference so that it carries both module and
// name, then has resolve_oid() evaluate the result. For a reference without a module it asks
// MdrOid::guess(), which searches the document's own module references and then the readable
// modules, and records its answer in the document and the name cache with undo notes. Failures are
// raised as errors and reported by a false result. mdr_shown() stands apart and makes text
// printable for messages.
constexpr const char* kUtilFile = "mdr_util";

std::string text_of(const DataUnit& du) {
    // The length comes from the data unit, so embedded zero bytes are kept; a null pointer gives
    // the empty string, since std::string must not be built from null.
    const unsigned char* p = du;
    return p ? std::string(reinterpret_cast<const char*>(p), du.size()) : std::string();
}

bool fail_m4(const Asn1Value& v) {
    mdr_raise(new MdrAsn1ErrorX(4, v));
    return false;
}

Asn1Value printable(const std::string& s) {
    Asn1Value v;
    v.encode_octets(TAG_PRINTSTR, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}

}  // namespace

// The argument must be a string literal, because it is joined to its neighbours at compile time.
// The macro only raises the error; the caller still has to return false.
#define MDR_UTIL_FAILED(expr) \
    mdr_raise(new InvalidX("Failed \"" expr "\" in %s line %d", kUtilFile, __LINE__))

// ---------------------------------------------------------------------------
// Registration values

namespace {

// The object identifier value of a parse tree, or the empty value; errors are dropped.
Asn1Value resolve_oid(const Asn1Value& tree) {
    PMIException frame;
    try {
        Asn1Value v = Asn1Type(AK_OBJECT_IDENTIFIER).determine_real_val(tree, false, 0);
        Oid probe;
        // Only a primitive value that decodes to at least one arc passes, so callers need test no
        // more than whether the result is empty.
        if (!v || v.constructed() || !v.decode_oid(probe) || !probe.size()) return Asn1Value();
        return v;
    } catch (ExceptionType* e) {
        delete e;
    } catch (std::exception&) {
    }
    return Asn1Value();
}

// Adds a module to the name's cache entry (made when there is none).
bool remember(const std::string& name, const std::string& module) {
    Asn1RefRepository* c = Asn1RefRepository::find(name.c_str());
    if (!c) {
        c = Asn1RefRepository::insert(name.c_str());
        if (!c) {
            MDR_UTIL_FAILED("Asn1RefRepository::insert(name)");
            return false;
        }
        // Noted only for an entry made here; one that existed before stays after a rollback.
        MdrUndo::note([name] { Asn1RefRepository::_hash().remove(name); });
    }
    // A module already listed counts as success and is not added twice.
    for (InfoRepository* r = c->imports.fiq(); r; r = c->imports.niq(r))
        if (module == (r->doc_name() ? r->doc_name() : "")) return true;
    if (!MdrUndo::appended(c->imports, c->insert_ref(module.c_str()))) {
        MDR_UTIL_FAILED("ap->insert_ref(module)");
        return false;
    }
    return true;
}

// An exception counts as "not defined here", so one bad module does not stop guess() from trying
// the next.
bool module_defines(const std::string& module, const DataUnit& name) {
    try {
        Asn1Module m = Asn1Module::find_module_by_name(DataUnit(module.c_str()));
        if (!m) return false;
        Asn1Type t;
        return static_cast<bool>(m.find_value(name, t));
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

// The first module, by name, whose own assignments define the value name, after every
// module the server can read is loaded; empty when none does.
std::string first_module_defining(const std::string& name) {
    PMIException frame;  // a module that cannot be read is no answer, not an error
    try {
        while (load_some_module_or_other()) {
        }
        std::vector<std::string> names;
        for (Asn1Module m = Asn1Module::first_module(); m; m = Asn1Module::next_module(m)) {
            bool own = false;
            for (unsigned long i = 0; i < m.num_values() && !own; ++i) own = text_of(m.value_name(i)) == name;
            if (own) names.push_back(text_of(m.name()));
        }
        // Sorting makes the choice independent of the order in which modules were loaded: if B and
        // A both define the name, A is the answer.
        std::sort(names.begin(), names.end());
        return names.empty() ? std::string() : names.front();
    } catch (ExceptionType* e) {
        delete e;
    } catch (std::exception&) {
    }
    return std::string();
}

}  // namespace

// False has two meanings: no module defines the name, which raises nothing here, or the answer
// could not be recorded, which does raise an error. convert() tells them apart with mdr_pending().
// The module argument is set only on success.
bool MdrOid::guess(DocRepository* dp, const DataUnit& name_du, DataUnit& module) {
    std::string name = text_of(name_du);
    // The answer follows the document alone: its own module references in order, then
    // the modules the server can read, by name. What this process happens to have loaded
    // or looked up before must not change it, or a restart would rebuild another store.
    if (dp) {
        for (InfoRepository* r = dp->asn1refs().fiq(); r; r = dp->asn1refs().niq(r)) {
            std::string m = r->doc_name() ? r->doc_name() : "";
            if (m.empty() || !module_defines(m, name_du)) continue;
            if (!remember(name, m)) return false;
            module = DataUnit(m.c_str()).copy();
            return true;
        }
    }
    std::string m = first_module_defining(name);
    if (m.empty()) return false;
    // Once added, the module is found by the first loop the next time this document asks for a
    // name it defines.
    if (dp && !MdrUndo::appended(dp->asn1refs(), dp->insert_asn1ref(m.c_str()))) {
        MDR_UTIL_FAILED("dp->insert_asn1ref(module)");
        return false;
    }
    if (!remember(name, m)) return false;
    module = DataUnit(m.c_str()).copy();
    return true;
}

// The first component of comp only has to be present; the second is the value converted. A
// primitive or empty value skips the rewriting and goes straight to resolve_oid().
bool MdrOid::convert(const char* doc, const Asn1Value& comp, Oid& oid) {
    DocRepository* dp = DocRepository::find(doc);
    Asn1Value elem, val;
    if (!mdr_first(comp, elem) || !elem) {
        MDR_UTIL_FAILED("comp.first_component(elem)");
        return false;
    }
    // mdr_next() steps on from the component it is handed, so val has to start as the first one.
    val = elem;
    if (!mdr_next(comp, val) || !val) {
        MDR_UTIL_FAILED("comp.next_component(elem, val)");
        return false;
    }
    Asn1Value resolved;
    bool have_resolved = false;
    Asn1Value tree = val;
    if (val.constructed() && val.num_comps() > 0) {
        if (val.tag() != TAG_CONT(PV_OID_LIST)) return fail_m4(val);
        Asn1Value rewritten;
        if (!rewritten.start_construct(TAG_CONT(PV_OID_LIST), 0)) {
            MDR_UTIL_FAILED("newval.start_construct(TAG_CONT(12), 0)");
            return false;
        }
        // Kept across arcs: a reference without a module string uses the last one read, so after
        // M.a a bare b is looked up in M. A guessed module is not stored here.
        std::string module_text;
        bool first_arc = true;
        bool whole_value_may_resolve = false;
        Asn1Value arc;
        if (!mdr_first(val, arc)) return fail_m4(val);
        for (; arc; first_arc = false) {
            if (!mdr_has_tag(arc, TAG_CONT(PV_DEFINED))) {
                rewritten.add_component(arc);
            } else {
                whole_value_may_resolve = false;
                Asn1Value e1;
                if (!mdr_first(arc, e1) || !e1) return fail_m4(arc);
                Asn1Value name_el = e1;
                if (mdr_has_tag(e1, TAG_PRINTSTR)) {
                    if (!mdr_octets(e1, module_text)) return fail_m4(e1);
                    Asn1Value e2 = e1;
                    if (!mdr_next(arc, e2) || !e2) {
                        MDR_UTIL_FAILED("elem.next_component(subelem, subelem)");
                        return false;
                    }
                    // Two printable strings are passed on as they stand, with no module lookup.
                    // The continue skips the step at the loop's end, so this branch advances arc
                    // itself.
                    if (mdr_has_tag(e2, TAG_PRINTSTR)) {
                        std::string second;
                        if (!mdr_octets(e2, second)) return fail_m4(e2);
                        Asn1Value ne;
                        ne.start_construct(TAG_CONT(PV_DEFINED), 0);
                        ne.add_component(e1);
                        ne.add_component(e2);
                        rewritten.add_component(ne);
                        if (!mdr_next(val, arc)) return fail_m4(val);
                        continue;
                    }
                    // True only for a first arc with an empty module string followed by a name. A
                    // first arc that has no module string at all does not get the fallback below.
                    whole_value_may_resolve = module_text.empty() && mdr_has_tag(e2, TAG_CONT(0)) && first_arc;
                    name_el = e2;
                }
                std::string name;
                if (!mdr_has_tag(name_el, TAG_CONT(0)) || !mdr_octets(name_el, name))
                    return fail_m4(name_el);
                std::string module = module_text;
                if (module.empty()) {
                    DataUnit m;
                    if (!guess(dp, DataUnit(name.size(), reinterpret_cast<const unsigned char*>(name.data())), m)) {
                        // An error is already waiting when guess() failed to record its answer;
                        // returning here keeps it from being replaced by error 10.
                        if (mdr_pending()) return false;
                        // A first arc that no module defines may still stand for a
                        // registered or well-known arc: the whole value as received.
                        if (whole_value_may_resolve) {
                            // On success the loop is left at once and the partly rewritten value
                            // goes unused, because have_resolved skips the second resolution.
                            if (Asn1Value v = resolve_oid(val)) {
                                resolved = v;
                                have_resolved = true;
                                break;
                            }
                        }
                        mdr_raise(new MdrAsn1ErrorX(10, name_el));
                        return false;
                    }
                    module = text_of(m);
                }
                Asn1Value ne, nv;
                ne.start_construct(TAG_CONT(PV_DEFINED), 0);
                ne.add_component(printable(module));
                nv.encode_octets(TAG_CONT(0), reinterpret_cast<const unsigned char*>(name.data()),
                                 name.size());
                ne.add_component(nv);
                rewritten.add_component(ne);
            }
            // The end of the list is a true result with an empty arc; a false result means the
            // value could not be read.
            if (!mdr_next(val, arc)) return fail_m4(val);
        }
        tree = rewritten;
    }
    if (!have_resolved) {
        resolved = resolve_oid(tree);
        if (!resolved) {
            // This failure is the one reported, whatever came before it.
            PMIException::top()->set(new MdrAsn1ErrorX(10, comp));
            return false;
        }
    }
    try {
        if (!resolved.decode_oid(oid)) {
            MDR_UTIL_FAILED("val.decode_oid(oid)");
            return false;
        }
    } catch (ExceptionType* e) {
        delete e;
        MDR_UTIL_FAILED("val.decode_oid(oid)");
        return false;
    }
    return true;
}

// The bound counts input bytes, not output: a, newline, b with bound 2 gives a\x0A followed by
// three dots. Text of exactly bound bytes gets no dots.
std::string mdr_shown(const std::string& text, size_t bound) {
    std::string out;
    size_t shown = 0;
    // The unsigned type matters: as signed char, bytes from 0x80 up would be negative and be
    // escaped as control characters, whereas here they pass unchanged.
    for (unsigned char c : text) {
        if (shown == bound) return out + "...";
        if (c < 0x20 || c == 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
        ++shown;
    }
    return out;
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef MDR_UTIL_FAILED
