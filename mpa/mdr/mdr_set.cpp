// The handlers of the ten journaled load actions: each decodes its template argument and
// files the definition and its references in the repository. Every change is noted in
// the transaction's record (MdrUndo), so that a load that fails half-way is taken back.
//
// A template argument is a SEQUENCE walked with one cursor: an optional document
// (PrintableString or [0]), the label [1], usually the registration [2], then the
// template's own fields in a fixed order. The cursor is the empty value at the end, and
// the empty value matches no field.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "MdrActions.h"
#include "MdrDocLoad.h"
#include "MdrUndo.h"
#include "MdrUtil.h"
#include "mis/MdrError.h"
#include "mis/MetaFlags.h"
#include "mis/Repository.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Asn1Type.h"
#include "pmi/Asn1Views.h"

namespace {

// Goes into the messages of both macros below, together with the line on which the macro is used,
// so the text tells which check gave up even when several checks share the same wording.
constexpr const char* kSetFile = "mdr_set";

// Reports a failed call unless a more precise error is already pending, then returns false from
// the enclosing function. It therefore fits only functions returning bool, and expr must be a
// string literal because it is pasted into the format. Nested decoders can each use it: the
// innermost error stays and the outer ones add nothing.
#define SET_FAILED(expr)                                                                   \
    do {                                                                                   \
        if (!mdr_pending())                                                                \
            mdr_raise(new InvalidX("Failed \"" expr "\" in %s line %d", kSetFile, __LINE__)); \
        return false;                                                                      \
    } while (0)
// Same rule as SET_FAILED, for a failure with no call worth quoting. The do/while wrapper makes
// the macro one statement, so it can stand after an if without braces.
#define WEIRD()                                                                        \
    do {                                                                               \
        if (!mdr_pending())                                                            \
            mdr_raise(new InvalidX("Weird error (in %s line %d)", kSetFile, __LINE__)); \
        return false;                                                                  \
    } while (0)

// Raises without looking for a pending error, unlike the macros, so it belongs where the fault is
// first found. Code 4 goes with a component that is missing or cannot be read, 3 with an
// unexpected tag, as in header(). The constant false lets a caller write "return m_err(...)".
bool m_err(int code, const Asn1Value& v) {
    mdr_raise(new MdrAsn1ErrorX(code, v));
    return false;
}

// Used after a repository insertion returned nothing. If the insertion left its own error pending,
// that one stays; otherwise the caller gets MDR_ERR_NOT_ENTERED with the names passed in, which
// may be those of a failing reference rather than of the template itself.
bool refused(const std::string& doc, const std::string& label) {
    if (!mdr_pending()) mdr_raise(new MdrStringErrorX(MDR_ERR_NOT_ENTERED, doc.c_str(), label.c_str()));
    return false;
}

// The early return keeps the cost of printing a whole template away from ordinary loads; the value
// is walked only while the info trace is on.
void trace(const char* line, const Asn1Value& v) {
    if (!mdr_info.is_on()) return;
    mdr_info.print("%s", line);
    v.print(mdr_info, 0);
}

void trace_oid(const char* line, const Oid& oid) {
    if (!mdr_info.is_on()) return;
    mdr_info.print("%s", line);
    oid.print(mdr_info);
}

// The bits of a BIT STRING in ASN.1 order; a bit beyond the octets is clear.
bool bits_of(const Asn1Value& v, std::vector<bool>& bits) {
    // The vector is cleared first, so after a failure it holds no bits of an earlier call. An
    // empty or constructed value is turned down before the decoder sees it.
    bits.clear();
    try {
        if (!v || v.constructed()) return false;
        DataUnit du;
        unsigned long n = 0;
        if (!v.decode_bits(du, n)) return false;
        // Runs over whole octets, so a string of one octet gives eight entries. Callers pick out
        // the positions they know through bit().
        for (unsigned long i = 0; i < du.size() * 8; ++i) {
            bool b = false;
            get_bit(du, i, b);
            bits.push_back(b);
        }
        return true;
    } catch (ExceptionType* e) {
        // The exception arrives as an owned pointer and must be deleted here. Its reason is
        // dropped: the caller sees false and raises an error of its own with the value at fault.
        delete e;
        return false;
    }
}

// Reading past the end gives false instead of failing. A named-bit string may be sent without its
// trailing zero bits, so a vector shorter than the flag table is normal input.
bool bit(const std::vector<bool>& bits, size_t i) {
    return i < bits.size() && bits[i];
}

// Refuses the empty value and constructed ones, and turns a throwing decoder into false. The tag
// is left to the caller, which lets set_action use it on a field tagged [4] as well as
// set_parameter on a plain ENUMERATED.
bool enum_of(const Asn1Value& v, long& x) {
    try {
        return v && !v.constructed() && v.decode_enum(x);
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

// Works like enum_of, again without checking the tag: set_doc passes a plain BOOLEAN, attr_entry a
// field tagged [2].
bool bool_of(const Asn1Value& v, char& x) {
    try {
        return v && !v.constructed() && v.decode_boolean(x);
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

// Gives 0 for an empty value, a primitive one or one whose components cannot be counted. The list
// decoders size their output and their loop by this number, so in those cases they produce an
// empty list and succeed.
unsigned long count_of(const Asn1Value& v) {
    try {
        return v && v.constructed() ? v.num_comps() : 0;
    } catch (ExceptionType* e) {
        delete e;
        return 0;
    }
}

// Template header: the name pair, then the registration ([2], required or optional).
// The cursor c stands after them.
bool header(const Asn1Value& av, Asn1Value& c, MdrDocLabel& dl, Oid& oid, bool reg_required) {
    // An argument without a first component is refused here, so the label decoder below starts on
    // a real element.
    if (!mdr_first(av, c) || !c) return m_err(4, av);
    if (!MdrDocLabel::decode_doclabel(1, av, c, dl))
        SET_FAILED("MdrDocLabel::decode_doclabel(1, av, comp, dl)");
    // Without a registration the cursor is left where it is, on the template's next field, and oid
    // keeps the empty value the caller gave it. Packages, attributes and behaviours allow this;
    // the other templates pass reg_required and fail.
    if (!mdr_has_tag(c, TAG_CONT(2))) {
        if (reg_required) return m_err(3, c);
        return true;
    }
    // The conversion is also given the document name, so it has to come after the label has been
    // decoded into dl.
    if (!MdrOid::convert(dl.doc_name(), c, oid)) SET_FAILED("MdrOid::convert(dl.doc_name(), comp, oid)");
    if (!mdr_next(av, c)) return m_err(4, av);
    return true;
}

// A list of name pairs (a constructed value of constructed elements).
bool name_pair_list(const Asn1Value& list, std::vector<MdrDocLabel>& out) {
    // The output is sized before the loop so that each element can be decoded straight into its
    // slot; whatever the vector held before is discarded.
    unsigned long n = count_of(list);
    out.assign(n, MdrDocLabel());
    Asn1Value elem;
    for (unsigned long i = 0; i < n; ++i) {
        // The conditional operator binds more loosely than ||, so this reads: for the first
        // element mdr_first must succeed and yield a value, for later ones mdr_next must. Running
        // out before n elements is an error, since n was counted from the same list.
        if (i == 0 ? !mdr_first(list, elem) || !elem : !mdr_next(list, elem) || !elem)
            return m_err(4, list);
        Asn1Value sub;
        if (!mdr_first(elem, sub) || !sub) return m_err(4, elem);
        if (!MdrDocLabel::decode_doclabel(1, elem, sub, out[i]))
            SET_FAILED("MdrDocLabel::decode_doclabel(1, elem, subelem, behav[i])");
    }
    return true;
}

// A list of references: SEQUENCEs whose first two components are the texts.
bool reference_list(const Asn1Value& list, std::vector<MdrIdentifier>& out, bool conditional) {
    unsigned long n = count_of(list);
    out.assign(n, MdrIdentifier());
    Asn1Value elem;
    for (unsigned long i = 0; i < n; ++i) {
        if (i == 0 ? !mdr_first(list, elem) || !elem : !mdr_next(list, elem) || !elem)
            return m_err(4, list);
        if (!mdr_has_tag(elem, TAG_SEQ) || !elem.constructed()) return m_err(3, elem);
        Asn1Value sub;
        if (!mdr_first(elem, sub) || !sub) return m_err(4, elem);
        if (!MdrDocLabel::decode_reference(elem, sub, out[i]))
            SET_FAILED("MdrDocLabel::decode_reference(elem, subelem, info)");
        // decode_reference has moved sub past the two texts, so it now stands on the third
        // component, or is empty if there is none. The empty value fails the tag test and is
        // reported with code 3.
        if (conditional) {
            if (!mdr_has_tag(sub, TAG_CONT(2))) return m_err(3, sub);
            if (!mdr_octets(sub, out[i].id)) return m_err(4, sub);
        }
    }
    return true;
}

// Steps the cursor; false only when the step itself breaks.
bool step(const Asn1Value& av, Asn1Value& c) {
    // Reaching the end is a success that leaves c empty. The tag tests that follow then simply
    // find no field, which is how optional trailing fields are skipped.
    if (!mdr_next(av, c)) WEIRD();
    return true;
}

// A syntax pair: (module, type text).
bool syntax_pair(const Asn1Value& comp, MdrDocLabel& out) {
    // Fills doc with the module and label with the type text, the form build_type expects.
    Asn1Value sub;
    if (!mdr_first(comp, sub) || !sub) return m_err(4, comp);
    if (!MdrDocLabel::decode_reference(comp, sub, out))
        SET_FAILED("MdrDocLabel::decode_reference(comp, subelem, is)");
    return true;
}

// The type that the text denotes in the module; a text that does not parse fails with the
// parser's reason.
bool build_type(const MdrDocLabel& s, Asn1Type& t) {
    // No text means that the template had no such syntax. That counts as success and leaves t as
    // the caller prepared it, which set_notification relies on for its NULL default.
    if (s.label.empty() || !*s.label_name()) return true;
    try {
        t = Asn1Type(DataUnit(s.doc_name()), s.label_name(), 0);
    } catch (ExceptionType* e) {
        // Here the caught exception is passed on as the pending error, so it must not be deleted,
        // in contrast to the small decoders above.
        mdr_raise(e);
        return false;
    }
    // The constructor can also come back with an empty type and no exception; that is treated as a
    // failure too.
    if (!t) SET_FAILED("Asn1Type(module, text)");
    return true;
}

// Runs one insertion of a definition and notes what it made.
template <class K, class F>
K* insert_entry(const MdrDocLabel& dl, LabelKind kind, F f) {
    // The insertion runs inside MdrUndo::insertion, which needs the names and the kind to note it,
    // and hands its result back through the captured r. A null result means that nothing was
    // entered, and callers turn it into refused().
    K* r = nullptr;
    MdrUndo::insertion(dl.doc_name(), dl.label_name(), kind, [&] { r = f(); });
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Documents and object classes

namespace {

// Fills one of two outputs: a PrintableString goes to dl.doc, an OBJECT IDENTIFIER to oid. The
// other stays empty, and set_doc tells the two forms apart by that.
bool decode_doc(const Asn1Value& v, MdrDocLabel& dl, Oid& oid) {
    trace("\n\nMdrSetActions::decode_doc :\n\n", v);
    if (mdr_has_tag(v, TAG_PRINTSTR)) {
        if (!mdr_octets(v, dl.doc)) return m_err(4, v);
        return true;
    }
    if (mdr_has_tag(v, TAG_OID)) {
        // A decoder that returns false and one that throws end in the same report below: the
        // exception is deleted and control falls through to code 4.
        try {
            if (!v.constructed() && v.decode_oid(oid)) return true;
        } catch (ExceptionType* e) {
            delete e;
        }
        return m_err(4, v);
    }
    mdr_raise(new Asn1ErrorX(v));
    return false;
}

}  // namespace

// Accepts either a bare document name or a SEQUENCE of the name, a BOOLEAN and an optional list of
// other names. A true BOOLEAN enters the document in the repository; a false one enters nothing
// and sends a document load notification instead.
bool MdrSetActions::set_doc(const Asn1Value& av, Asn1Value&) {
    trace("\n\nMdrSetActions::set_doc\n\n", av);
    MdrDocLabel dl;
    Oid oid;
    // The bare form carries no BOOLEAN, so it keeps this default and means "load".
    char load = 1;
    Asn1Value docval;
    std::vector<std::string> aliases;
    if (mdr_has_tag(av, TAG_SEQ) && av.constructed()) {
        Asn1Value comp;
        if (!mdr_first(av, comp) || !comp) return m_err(4, av);
        if (!decode_doc(comp, dl, oid)) SET_FAILED("decode_doc(comp, dl, oid)");
        // The original value is kept beside the decoded name because the notification is built
        // from it.
        docval = comp;
        if (!mdr_next(av, comp)) return m_err(4, av);
        // The BOOLEAN is mandatory in this form. If the SEQUENCE ended after the name, comp is
        // empty, matches no tag and is refused here.
        if (!mdr_has_tag(comp, TAG_BOOL)) {
            mdr_raise(new Asn1ErrorX(av));
            return false;
        }
        if (!bool_of(comp, load)) return m_err(4, av);
        // The document's other names: [0] { PrintableString ... }.
        if (mdr_next(av, comp) && mdr_has_tag(comp, TAG_CONT(0)) && comp.constructed()) {
            Asn1Value n;
            // The loop ends on the empty value after the last name, so an empty [0] adds no
            // aliases.
            for (bool more = mdr_first(comp, n); more && n; more = mdr_next(comp, n)) {
                std::string alias;
                // One entry that is not a PrintableString, cannot be read or is empty refuses the
                // whole argument. Names are collected first and registered later, so nothing has
                // been changed at this point.
                if (!mdr_has_tag(n, TAG_PRINTSTR) || !mdr_octets(n, alias) || alias.empty()) return m_err(3, n);
                aliases.push_back(alias);
            }
        }
    } else {
        if (!decode_doc(av, dl, oid)) SET_FAILED("decode_doc(av, dl, oid)");
        docval = av;
    }
    if (load) {
        if (mdr_info.is_on()) mdr_info.print("\n\nLoad doc: %s\n\n", dl.doc_name());
        // Documents are kept by name: an OID names none.
        if (oid.size() || dl.doc.empty()) {
            mdr_raise(new MdrStringErrorX(5, dl.doc_name(), ""));
            return false;
        }
        // Registered before the look-up of the document, so loading a document that is already
        // present can still give it further names. The first alias that cannot be added ends the
        // action, with the reason passed along in the error.
        for (auto& a : aliases) {
            std::string why;
            if (!mdr_add_alias(a, dl.doc, why)) {
                mdr_raise(new MdrStringErrorX(MDR_ERR_PRESENT, a.c_str(), why.c_str()));
                return false;
            }
        }
        // A document already present counts as loaded. No undo is noted for it, so taking back
        // this transaction does not delete a document that an earlier load made.
        if (DocRepository::find(dl.doc_name())) return true;
        DocRepository* dp = DocRepository::new_elem(dl.doc_name());
        if (dp) {
            // The undo step runs after this function's locals are gone, so it captures its own
            // copy of the name and looks the document up again. If the document has gone by then,
            // find yields null and the delete does nothing.
            std::string name = dl.doc;
            MdrUndo::note([name] { delete DocRepository::find(name.c_str()); });
        }
        if (!dp) {
            if (!mdr_pending()) mdr_raise(new MdrStringErrorX(6, dl.doc_name(), ""));
            return false;
        }
        return true;
    }
    if (mdr_info.is_on()) mdr_info.print("\n\nEmit MDR Document Load Notification: %s", dl.doc_name());
    bool failed;
    {
        // The frame collects what is raised while the notification is made. A false return without
        // an error is turned into ResourceLimX, so the frame alone decides the outcome: the action
        // succeeds only if nothing was raised in it.
        PMIException frame;
        if (!make_mdr_document_load_notification(docval) && !mdr_pending())
            mdr_raise(new ResourceLimX);
        failed = static_cast<ExceptionValue>(frame) != NoException;
    }
    return !failed;
}

// Decodes the complete template before touching the repository, so a malformed argument enters
// nothing. The class is then inserted, followed by its superclasses, mandatory packages and
// conditional packages, each noted for undo.
bool MdrSetActions::set_oc(const Asn1Value& av, Asn1Value&) {
    trace("\n\nMdrSetActions::set_oc :\n\n", av);
    MdrDocLabel dl;
    Oid oid;
    std::vector<MdrIdentifier> derived, manda, cond;
    {
        trace("\n\nMdrSetActions::decode_oc :\n\n", av);
        Asn1Value c;
        if (!header(av, c, dl, oid, true))
            SET_FAILED("decode_oc(av, dl, oid, derived, m_pkginfo, c_pkginfo, se)");
        // The three lists [3], [4] and [5] are optional but have to come in this order, because
        // the cursor only moves forward.
        if (mdr_has_tag(c, TAG_CONT(3))) {
            if (!reference_list(c, derived, false) || !step(av, c))
                SET_FAILED("decode_oc(av, dl, oid, derived, m_pkginfo, c_pkginfo, se)");
        }
        if (mdr_has_tag(c, TAG_CONT(4))) {
            if (!reference_list(c, manda, false) || !step(av, c))
                SET_FAILED("decode_oc(av, dl, oid, derived, m_pkginfo, c_pkginfo, se)");
        }
        if (mdr_has_tag(c, TAG_CONT(5))) {
            // The last field of the template, so the cursor is not stepped after it. The flag true
            // asks for the identifier that each conditional package must carry.
            if (!reference_list(c, cond, true))
                SET_FAILED("decode_oc(av, dl, oid, derived, m_pkginfo, c_pkginfo, se)");
        }
    }
    trace_oid("\n\nLoad OC:\n\n", oid);
    // The template has no field for the standard events, so each class loaded this way gets this
    // same set.
    const uint32_t se = STD_ADDVAL | STD_CHANGE | STD_DEENROL | STD_ENROL | STD_RMVAL;
    OCRepository* oc = insert_entry<OCRepository>(
        dl, LK_OC, [&] { return OCRepository::insert(dl.doc_name(), dl.label_name(), oid, se, 1); });
    if (!oc) return refused(dl.doc, dl.label);
    // MdrUndo::appended takes the list and the element just added to it, and gives the element
    // back. The list named here must be the one the insert call extends, or the undo record would
    // not match the change.
    for (auto& r : derived)
        if (!MdrUndo::appended(oc->ocinfo, oc->insert_derived_from(r.doc_name(), r.label_name(), 1)))
            return refused(dl.doc, dl.label);
    for (auto& r : manda)
        if (!MdrUndo::appended(oc->pkginfo, oc->insert_manda_pkg(r.doc_name(), r.label_name(), 1)))
            return refused(dl.doc, dl.label);
    for (auto& r : cond)
        if (!MdrUndo::appended(oc->optpkginfo,
                               oc->insert_opt_pkg(r.doc_name(), r.label_name(), r.id_name(), 1)))
            return refused(dl.doc, dl.label);
    return true;
}

// ---------------------------------------------------------------------------
// Packages

namespace {

// Holds one attribute entry of a package between decoding and insertion. The four references keep
// an empty document when their field was absent, and set_package tests exactly that.
struct AttrInfo {
    MdrDocLabel attr;
    uint32_t props = 0;
    MdrDocLabel default_val, initial_val, permitted, required;
    std::vector<MdrDocLabel> params;
};

// Serves actions and notifications alike. The id in params is filled for actions and stays empty
// for notifications.
struct ActionInfo {
    MdrDocLabel name;
    std::vector<MdrIdentifier> params;
};

// DEFAULT VALUE or INITIAL VALUE: [n] { SEQUENCE { module, value reference } }.
bool value_ref(const Asn1Value& comp, MdrDocLabel& out) {
    Asn1Value sub;
    if (!mdr_first(comp, sub) || !sub) return m_err(4, comp);
    // The alternative [1] is recognised but not served, and is answered with code 2 instead of the
    // code 4 for an unexpected element.
    if (mdr_has_tag(sub, TAG_CONT(1))) return m_err(2, sub);
    if (!mdr_has_tag(sub, TAG_SEQ) || !sub.constructed()) return m_err(4, sub);
    Asn1Value s3;
    if (!mdr_first(sub, s3) || !s3) return m_err(4, sub);
    if (!MdrDocLabel::decode_reference(sub, s3, out))
        SET_FAILED("MdrDocLabel::decode_reference( sub2elem, sub3elem, info.default_val)");
    return true;
}

// Reads one attribute of a package: its name pair, then the optional fields [2] to [8] in rising
// order. A helper that fails has already raised its error, so a plain return false is enough after
// it.
bool attr_entry(const Asn1Value& entry, AttrInfo& info) {
    Asn1Value c;
    if (!mdr_first(entry, c) || !c) return m_err(4, entry);
    if (!MdrDocLabel::decode_doclabel(1, entry, c, info.attr))
        SET_FAILED("MdrDocLabel::decode_doclabel(1, elem, subelem, info)");
    if (mdr_has_tag(c, TAG_CONT(2))) {
        char b = 0;
        if (!bool_of(c, b)) return m_err(4, c);
        // A field present with the value false has the same effect as an absent field: the flag
        // stays clear.
        if (b) info.props |= AP_REPLACE_WITH_DEFAULT;
        if (!step(entry, c)) return false;
    }
    if (mdr_has_tag(c, TAG_CONT(3))) {
        if (!value_ref(c, info.default_val) || !step(entry, c)) return false;
    }
    if (mdr_has_tag(c, TAG_CONT(4))) {
        if (!value_ref(c, info.initial_val) || !step(entry, c)) return false;
    }
    // The fields [5] and [6] have the same form and differ only in the target. If [5] is missing,
    // the cursor stays put and is tested against [6] in the next round.
    for (int t : {5, 6}) {
        if (!mdr_has_tag(c, TAG_CONT(t))) continue;
        Asn1Value sub;
        if (!mdr_first(c, sub) || !sub) return m_err(4, c);
        if (!MdrDocLabel::decode_reference(c, sub, t == 5 ? info.permitted : info.required))
            SET_FAILED("MdrDocLabel::decode_reference(subelem, sub2elem, info.permitted_vals)");
        if (!step(entry, c)) return false;
    }
    if (mdr_has_tag(c, TAG_CONT(7))) {
        std::vector<bool> bits;
        if (!bits_of(c, bits)) return m_err(4, c);
        // Position i in the table is bit i of the field. The values are not consecutive powers:
        // 0x20 is skipped between bits 3 and 4. With bits 0 and 4 set, for example, props gains
        // 0x02 | 0x40 = 0x42.
        const uint32_t flags[] = {0x02, 0x04, 0x08, 0x10, 0x40, 0x80};
        for (size_t i = 0; i < 6; ++i)
            if (bit(bits, i)) info.props |= flags[i];
        if (!step(entry, c)) return false;
    }
    if (mdr_has_tag(c, TAG_CONT(8))) {
        Asn1Value set;
        if (!mdr_first(c, set) || !set) return m_err(4, c);
        if (!mdr_has_tag(set, TAG_SET) || !set.constructed()) return m_err(3, set);
        // Successive name pairs (optional document, [1] label) to the end of the SET.
        Asn1Value p;
        // An empty SET leaves p empty, so the loop below does not run and the attribute has no
        // parameters.
        if (!mdr_first(set, p)) return m_err(4, set);
        while (p) {
            MdrDocLabel name;
            // decode_doclabel moves p past the pair it read, which is what advances this loop; an
            // extra step here would skip a name.
            if (!MdrDocLabel::decode_doclabel(1, set, p, name))
                SET_FAILED("MdrDocLabel::decode_doclabel(1, sub2elem, sub3elem, info.params[i2])");
            info.params.push_back(name);
        }
    }
    return true;
}

// Each element is a SEQUENCE of a nested name pair and an optional SET of parameters. The flag
// notification makes the check on each parameter stricter and leaves out the identifier that an
// action's parameter may have.
bool action_entries(const Asn1Value& list, std::vector<ActionInfo>& out, bool notification) {
    unsigned long n = count_of(list);
    out.assign(n, ActionInfo());
    Asn1Value elem;
    for (unsigned long i = 0; i < n; ++i) {
        if (i == 0 ? !mdr_first(list, elem) || !elem : !mdr_next(list, elem) || !elem)
            return m_err(4, list);
        if (!mdr_has_tag(elem, TAG_SEQ) || !elem.constructed()) return m_err(3, elem);
        Asn1Value np;
        if (!mdr_first(elem, np) || !np) return m_err(4, elem);
        if (!mdr_has_tag(np, TAG_SEQ) || !np.constructed()) return m_err(3, np);
        Asn1Value s;
        if (!mdr_first(np, s) || !s) return m_err(4, np);
        if (!MdrDocLabel::decode_doclabel(1, np, s, out[i].name))
            SET_FAILED("MdrDocLabel::decode_doclabel(1, subelem, sub2elem, info)");
        // The cursor starts as a copy of the first component, so that mdr_next moves it to the
        // second. An empty result means no parameters, and the entry is complete as it stands.
        Asn1Value params = np;
        if (!mdr_next(elem, params)) return m_err(4, np);
        if (!params) continue;
        if (!mdr_has_tag(params, TAG_SET) || !params.constructed()) return m_err(3, params);
        unsigned long pn = count_of(params);
        out[i].params.assign(pn, MdrIdentifier());
        Asn1Value p;
        for (unsigned long j = 0; j < pn; ++j) {
            if (j == 0 ? !mdr_first(params, p) || !p : !mdr_next(params, p) || !p)
                return m_err(4, params);
            // A notification's parameter must be a SET; for an action the wrapper's tag is not
            // checked, and it only needs a first component.
            if (notification && (!mdr_has_tag(p, TAG_SET) || !p.constructed())) return m_err(3, p);
            Asn1Value q;
            if (!mdr_first(p, q) || !q) return m_err(4, p);
            if (!MdrDocLabel::decode_doclabel(1, p, q, out[i].params[j]))
                SET_FAILED("MdrDocLabel::decode_doclabel( 1, sub3elem, sub4elem, info.params[i2])");
            // After the name pair q stands on whatever follows it. For an action that component,
            // if there is one, must be readable as octets.
            if (!notification && q && !mdr_octets(q, out[i].params[j].id)) return m_err(4, q);
        }
    }
    return true;
}

}  // namespace

// Collects the template in local vectors first and inserts afterwards. The package entry comes
// first because behaviours, attributes, actions and notifications are appended to lists that it
// owns.
bool MdrSetActions::set_package(const Asn1Value& av, Asn1Value&) {
    trace("\n\nMdrSetActions::set_package :\n\n", av);
    MdrDocLabel dl;
    Oid oid;
    std::vector<MdrDocLabel> behav;
    std::vector<AttrInfo> attrs;
    std::vector<ActionInfo> actions, notifs;
    {
        trace("\n\nMdrSetActions::decode_package :\n\n", av);
        Asn1Value c;
        // From here ok carries the state through the optional fields: once a decoder fails, the
        // later ones are skipped and SET_FAILED at the end of the block returns, keeping the error
        // already raised.
        bool ok = header(av, c, dl, oid, false);
        if (ok && mdr_has_tag(c, TAG_CONT(3))) ok = name_pair_list(c, behav) && step(av, c);
        if (ok && mdr_has_tag(c, TAG_CONT(4))) {
            unsigned long n = count_of(c);
            attrs.assign(n, AttrInfo());
            Asn1Value e;
            for (unsigned long i = 0; ok && i < n; ++i) {
                if (i == 0 ? !mdr_first(c, e) || !e : !mdr_next(c, e) || !e) {
                    ok = m_err(4, c);
                    break;
                }
                if (!mdr_has_tag(e, TAG_SEQ) || !e.constructed()) {
                    ok = m_err(3, e);
                    break;
                }
                ok = attr_entry(e, attrs[i]);
            }
            ok = ok && step(av, c);
        }
        // The field [5] is passed over without reading its contents, so that the fields [6] and
        // [7] behind it are still reached.
        if (ok && mdr_has_tag(c, TAG_CONT(5))) ok = step(av, c);
        if (ok && mdr_has_tag(c, TAG_CONT(6))) ok = action_entries(c, actions, false) && step(av, c);
        if (ok && mdr_has_tag(c, TAG_CONT(7))) ok = action_entries(c, notifs, true);
        if (!ok)
            SET_FAILED("decode_package(av, dl, oid, behav, attrinfo, attrgroupinfo, actioninfo, notifinfo)");
    }
    trace_oid("\n\nLoad Package:\n\n", oid);
    PackageRepository* pk = insert_entry<PackageRepository>(
        dl, LK_PKG, [&] { return PackageRepository::insert(dl.doc_name(), dl.label_name(), oid, 1); });
    if (!pk) return refused(dl.doc, dl.label);
    for (auto& b : behav)
        if (!MdrUndo::appended(pk->behaviourinfo, pk->insert_behaviour(b.doc_name(), b.label_name(), 1)))
            return refused(b.doc, b.label);
    for (auto& a : attrs) {
        Asn1Value dv, iv;
        Asn1Type pt, rt;
        try {
            // An empty document means the field was absent, so nothing is parsed and the value
            // stays empty.
            if (!a.default_val.doc.empty())
                dv = Asn1Type().parse_value(DataUnit(a.default_val.doc_name()), a.default_val.label_name(), 0);
            if (!a.initial_val.doc.empty())
                iv = Asn1Type().parse_value(DataUnit(a.initial_val.doc_name()), a.initial_val.label_name(), 0);
        } catch (ExceptionType* e) {
            // A value that cannot be read stays empty.
            delete e;
        }
        // Built directly from the module and type names, without the text parser that build_type
        // uses. An absent field leaves the type empty.
        if (!a.permitted.doc.empty()) pt = Asn1TypeDefinedType(DataUnit(a.permitted.doc_name()), DataUnit(a.permitted.label_name()));
        if (!a.required.doc.empty()) rt = Asn1TypeDefinedType(DataUnit(a.required.doc_name()), DataUnit(a.required.label_name()));
        // The new entry is kept in ai because the attribute's parameters are appended to its own
        // list next, each with its own undo note.
        AttributeInfoRepository* ai = MdrUndo::appended(
            pk->attrinfo, pk->insert_attrinfo(a.attr.doc_name(), a.attr.label_name(), a.props, dv, iv, pt, rt, 1));
        if (!ai) return refused(a.attr.doc, a.attr.label);
        for (auto& p : a.params)
            if (!MdrUndo::appended(ai->parameters, ai->insert_parameter(p.doc_name(), p.label_name(), 1)))
                return refused(a.attr.doc, a.attr.label);
    }
    // A package keeps the actions of its first load.
    if (!pk->actioninfo.fiq()) {
        for (auto& a : actions) {
            ActionInfoRepository* ai = MdrUndo::appended(
                pk->actioninfo, pk->insert_actioninfo(a.name.doc_name(), a.name.label_name(), 1));
            if (!ai) return refused(a.name.doc, a.name.label);
            for (auto& p : a.params)
                if (!MdrUndo::appended(ai->parameters, ai->insert_parameter(p.doc_name(), p.label_name(), 1)))
                    return refused(a.name.doc, a.name.label);
        }
    }
    // The notifications have no test like the one on the actions above: they are inserted again
    // when the package is loaded again.
    for (auto& n : notifs) {
        NotificationInfoRepository* ni = MdrUndo::appended(
            pk->notifinfo, pk->insert_notifinfo(n.name.doc_name(), n.name.label_name(), 1));
        if (!ni) return refused(n.name.doc, n.name.label);
        for (auto& p : n.params)
            if (!MdrUndo::appended(ni->parameters, ni->insert_parameter(p.doc_name(), p.label_name(), 1)))
                return refused(p.doc, p.label);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Parameters

bool MdrSetActions::set_parameter(const Asn1Value& av, Asn1Value&) {
    trace("\n\nMdrSetActions::set_parameter :\n\n", av);
    MdrDocLabel dl, syntax;
    Oid oid;
    long kind = 0;
    MdrIdentifier keyword;
    char tag = 0;
    std::vector<MdrDocLabel> behav;
    {
        trace("\n\nMdrSetActions::decode_parameter :\n\n", av);
        Asn1Value c;
        if (!header(av, c, dl, oid, true))
            SET_FAILED("decode_parameter(av, dl, oid, con, name, syntax, tag, behav)");
        // The keyword form holds a name pair and then an identifier text. It leaves kind at 0, and
        // the code after the block uses that to choose the reference.
        if (mdr_has_tag(c, TAG_SEQ) && c.constructed()) {
            Asn1Value e, s;
            if (!mdr_first(c, e) || !e) return m_err(4, c);
            if (!mdr_first(e, s) || !s) return m_err(4, e);
            if (!MdrDocLabel::decode_doclabel(1, e, s, keyword))
                SET_FAILED("MdrDocLabel::decode_doclabel(1, elem, subelem, con.keyword)");
            if (!mdr_next(c, e) || !e) return m_err(4, c);
            if (!mdr_octets(e, keyword.id)) return m_err(4, e);
        } else if (mdr_has_tag(c, TAG_ENUM)) {
            if (!enum_of(c, kind)) return m_err(4, c);
            // X.722's context kinds: 1 ACTION-INFO, 2 ACTION-REPLY, 3 EVENT-INFO,
            // 4 EVENT-REPLY, 5 SPECIFIC-ERROR; the store has room for eight.
            if (kind < 0 || kind > 8) return m_err(3, c);
        } else {
            mdr_raise(new Asn1ErrorX(c));
            return false;
        }
        if (!mdr_next(av, c)) return m_err(4, av);
        // Both tags hold a single name pair. The tag number itself is kept as 0 for [1] and 1 for
        // [2] and is stored with the entry, since the pair alone does not tell which form was
        // used.
        if (mdr_has_tag(c, TAG_CONT(1)) || mdr_has_tag(c, TAG_CONT(2))) {
            tag = mdr_has_tag(c, TAG_CONT(1)) ? 0 : 1;
            Asn1Value e;
            if (!mdr_first(c, e) || !e) return m_err(4, c);
            if (!MdrDocLabel::decode_doclabel(1, c, e, syntax))
                SET_FAILED("MdrDocLabel::decode_doclabel(1, comp, elem, syntax)");
        } else {
            mdr_raise(new Asn1ErrorX(c));
            return false;
        }
        if (!step(av, c)) return false;
        // Nothing but the behaviours [5] may follow the syntax; an end of the template is fine,
        // any other tag is refused.
        if (c) {
            if (!mdr_has_tag(c, TAG_CONT(5))) return m_err(3, c);
            if (count_of(c) && !name_pair_list(c, behav)) return false;
        }
    }
    trace_oid("\n\nLoad Parameter:\n\n", oid);
    ContextType con;
    // This value stands when the keyword form was used, together with the reference set below.
    con.kind = 1;
    if (kind != 0)
        con.kind = 1 << (kind - 1);
    else
        con.ref.set(keyword.doc_name(), keyword.label_name());
    con.identifier = keyword.id_name();
    ParameterRepository* pr = insert_entry<ParameterRepository>(dl, LK_PARAMETER, [&] {
        return ParameterRepository::insert(dl.doc_name(), dl.label_name(), oid, con,
                                           syntax.doc_name(), syntax.label_name(), tag, 1);
    });
    if (!pr) return refused(dl.doc, dl.label);
    for (auto& b : behav)
        if (!MdrUndo::appended(pr->behaviours, pr->insert_behaviour(b.doc_name(), b.label_name(), 1)))
            return refused(b.doc, b.label);
    return true;
}

// ---------------------------------------------------------------------------
// Name bindings

bool MdrSetActions::set_nb(const Asn1Value& av, Asn1Value&) {
    trace("\n\nMdrSetActions::set_nb :\n\n", av);
    MdrDocLabel dl, sub, sup, naming;
    Oid oid;
    std::vector<MdrDocLabel> behav, cparam, dparam;
    // Set before any field is read, so a binding has this flag whatever the template says; the
    // fields below only add bits.
    uint32_t props = NBP_CREATE_OK;
    {
        trace("\n\nMdrSetActions::decode_nb :\n\n", av);
        Asn1Value c;
        if (!header(av, c, dl, oid, true)) return false;
        // Each row gives a mandatory field, where its name pair goes, and an optional marker that
        // may follow it with the flag it stands for. For example, [3] fills sub, and a [4]
        // directly after it adds NBP_INFERIOR_DERIVED_CLASSES.
        struct Required {
            int tag;
            MdrDocLabel* out;
            int and_tag;
            uint32_t and_flag;
        } req[] = {{3, &sub, 4, NBP_INFERIOR_DERIVED_CLASSES},
                   {5, &sup, 6, NBP_SUPERIOR_DERIVED_CLASSES},
                   {7, &naming, 0, 0}};
        for (auto& r : req) {
            if (!mdr_has_tag(c, TAG_CONT(r.tag))) return m_err(3, c);
            Asn1Value e;
            if (!mdr_first(c, e) || !e) return m_err(4, c);
            if (!MdrDocLabel::decode_doclabel(1, c, e, *r.out))
                SET_FAILED("MdrDocLabel::decode_doclabel(1, comp, elem, sub)");
            // A zero and_tag marks the last row, which has no marker: step past the field and
            // leave the loop.
            if (!r.and_tag) {
                if (!step(av, c)) return false;
                break;
            }
            if (!mdr_next(av, c)) return m_err(4, av);
            // The presence of the marker is enough to set the flag; its contents are not read.
            if (mdr_has_tag(c, TAG_CONT(r.and_tag))) {
                props |= r.and_flag;
                if (!mdr_next(av, c)) return m_err(4, av);
            }
        }
        // The form used for optional fields from here on: an absent field is skipped, a present
        // one must decode and be stepped over. The helpers raise their own errors, so false is
        // returned as it is.
        if (mdr_has_tag(c, TAG_CONT(8)) && !(name_pair_list(c, behav) && step(av, c))) return false;
        if (mdr_has_tag(c, TAG_CONT(9))) {
            std::vector<bool> bits;
            if (!bits_of(c, bits)) return m_err(4, c);
            if (bit(bits, 0)) props |= 0x01;
            if (bit(bits, 1)) props |= 0x02;
            if (bit(bits, 2)) props |= 0x04;
            if (!step(av, c)) return false;
        }
        if (mdr_has_tag(c, TAG_CONT(10)) && !(name_pair_list(c, cparam) && step(av, c))) return false;
        // Bits 0 to 2 of this field land three places above those of [9]. With bits 0 and 2 set in
        // [9] and bit 1 set here, props gains 0x01 | 0x04 | 0x10 = 0x15.
        if (mdr_has_tag(c, TAG_CONT(11))) {
            std::vector<bool> bits;
            if (!bits_of(c, bits)) return m_err(4, c);
            if (bit(bits, 0)) props |= 0x08;
            if (bit(bits, 1)) props |= 0x10;
            if (bit(bits, 2)) props |= 0x20;
            if (!step(av, c)) return false;
        }
        if (mdr_has_tag(c, TAG_CONT(12)) && !(name_pair_list(c, dparam) && step(av, c))) return false;
        // A component still under the cursor is unknown or out of order. It is refused rather than
        // ignored, before anything has been entered.
        if (c) return m_err(3, c);
    }
    trace_oid("\n\nLoad NB:\n\n", oid);
    NBRepository* nb = insert_entry<NBRepository>(dl, LK_NB, [&] {
        // The superior class is passed before the subordinate one, the reverse of the order in the
        // template. Both have the same type, so the compiler would not notice them being swapped.
        return NBRepository::insert(dl.doc_name(), dl.label_name(), oid,
                                    InfoReference(sup.doc_name(), sup.label_name()),
                                    InfoReference(sub.doc_name(), sub.label_name()),
                                    InfoReference(naming.doc_name(), naming.label_name()), props, 1);
    });
    if (!nb) return refused(dl.doc, dl.label);
    for (auto& b : behav)
        if (!MdrUndo::appended(nb->behaviours, nb->insert_behaviour(b.doc_name(), b.label_name(), 1)))
            return refused(b.doc, b.label);
    // The third argument of insert_parameter is 0 for the create list and 1 for the delete list
    // below. It has to agree with the list given to MdrUndo::appended.
    for (auto& p : cparam)
        if (!MdrUndo::appended(nb->create_params, nb->insert_parameter(p.doc_name(), p.label_name(), 0, 1)))
            return refused(p.doc, p.label);
    for (auto& p : dparam)
        if (!MdrUndo::appended(nb->delete_params, nb->insert_parameter(p.doc_name(), p.label_name(), 1, 1)))
            return refused(p.doc, p.label);
    return true;
}

// ---------------------------------------------------------------------------
// Attributes, attribute groups, behaviours

bool MdrSetActions::set_attr(const Asn1Value& av, Asn1Value&) {
    trace("\n\nMdrSetActions::set_attr :\n\n", av);
    MdrDocLabel dl, dsdl;
    Oid oid;
    DerivedOrSyntaxType type = DERIVED_ATTR;
    uint32_t matches = 0;
    {
        trace("\n\nMdrSetActions::decode_attr :\n\n", av);
        Asn1Value c;
        if (!header(av, c, dl, oid, false)) return false;
        // Unlike the registration before it, this field is mandatory, and so is [4] below.
        if (!mdr_has_tag(c, TAG_CONT(3))) return m_err(3, c);
        Asn1Value e;
        if (!mdr_first(c, e) || !e) return m_err(4, c);
        if (mdr_has_tag(e, TAG_CONT(0)))
            type = DERIVED_ATTR;
        else if (mdr_has_tag(e, TAG_CONT(1)))
            type = NAMED_SYNTAX;
        else
            return m_err(3, e);  // neither DERIVED FROM nor WITH ATTRIBUTE SYNTAX
        Asn1Value s;
        if (!mdr_first(e, s) || !s) return m_err(4, e);
        if (!MdrDocLabel::decode_reference(e, s, dsdl))
            SET_FAILED("MdrDocLabel::decode_reference(elem, subelem, dsdl)");
        if (!mdr_next(av, c)) return m_err(4, av);
        if (!mdr_has_tag(c, TAG_CONT(4))) return m_err(3, c);
        std::vector<bool> bits;
        if (!bits_of(c, bits)) return m_err(4, c);
        // Position in the table equals the bit number, so bits 0 and 2 give F_EQUALITY |
        // F_SUBSTRINGS. Changing the order would change the meaning of templates already in use.
        const uint32_t flags[] = {F_EQUALITY, F_ORDERING, F_SUBSTRINGS, F_SET_COMPARISON,
                                  F_SET_INTERSECTION};
        for (size_t i = 0; i < 5; ++i)
            if (bit(bits, i)) matches |= flags[i];
    }
    trace_oid("\n\nLoad Attribute:\n\n", oid);
    AttributeRepository* ar = insert_entry<AttributeRepository>(dl, LK_ATTR, [&] {
        return AttributeRepository::insert(dl.doc_name(), dl.label_name(), oid,
                                           InfoReference(dsdl.doc_name(), dsdl.label_name()), type,
                                           matches, 1);
    });
    if (!ar) return refused(dl.doc, dl.label);
    return true;
}

// Decodes nothing and enters nothing: after the trace, the whole argument is answered with code 2,
// so the action fails whatever it is given.
bool MdrSetActions::set_attrgroup(const Asn1Value& av, Asn1Value&) {
    trace("\n\nMdrSetActions::set_attrgroup :\n\n", av);
    return m_err(2, av);
}

// A behaviour is a label with an optional registration and one mandatory text in [3], which is
// stored as it was received.
bool MdrSetActions::set_behaviour(const Asn1Value& av, Asn1Value&) {
    trace("\n\nMdrSetActions::set_behaviour :\n\n", av);
    MdrDocLabel dl;
    Oid oid;
    std::string da;
    {
        trace("\n\nMdrSetActions::decode_behaviour :\n\n", av);
        Asn1Value c;
        if (!header(av, c, dl, oid, false)) return false;
        if (!mdr_has_tag(c, TAG_CONT(3))) return m_err(3, c);
        if (!mdr_octets(c, da)) return m_err(4, c);
        // A text is not binary: a NUL octet in it is refused, not cut at.
        if (da.find('\0') != std::string::npos) {
            std::string why = mdr_shown(dl.label) + ": a NUL octet in the behaviour's text";
            mdr_raise(new MdrStringErrorX(4, dl.doc_name(), why.c_str()));
            return false;
        }
    }
    trace_oid("\n\nLoad Behaviour:\n\n", oid);
    BehaviourRepository* br = insert_entry<BehaviourRepository>(dl, LK_BEHAVIOUR, [&] {
        // The text is handed over as a C string, which would end at the first NUL; the check in
        // the decoder makes sure that the whole text arrives.
        return BehaviourRepository::insert(dl.doc_name(), dl.label_name(), oid, da.c_str(), 1);
    });
    if (!br) return refused(dl.doc, dl.label);
    return true;
}

// ---------------------------------------------------------------------------
// Actions and notifications

bool MdrSetActions::set_action(const Asn1Value& av, Asn1Value&) {
    trace("\n\nMdrSetActions::set_action :\n\n", av);
    MdrDocLabel dl, is, rs;
    Oid oid;
    std::vector<MdrDocLabel> behav, param;
    long mode = 0;
    {
        trace("\n\nMdrSetActions::decode_action :\n\n", av);
        Asn1Value c;
        if (!header(av, c, dl, oid, true)) return false;
        if (mdr_has_tag(c, TAG_CONT(3)) && !(name_pair_list(c, behav) && step(av, c))) return false;
        if (mdr_has_tag(c, TAG_CONT(4))) {
            long v = 0;
            if (!enum_of(c, v)) return m_err(4, c);
            // The enumeration is inverted on its way to a flag: 0 gives mode 1, any other value
            // gives 0. An absent field also gives 0, so it is not the same as an explicit 0.
            mode = v == 0 ? 1 : 0;
            if (!step(av, c)) return false;
        }
        if (mdr_has_tag(c, TAG_CONT(5)) && !(name_pair_list(c, param) && step(av, c))) return false;
        if (mdr_has_tag(c, TAG_CONT(6)) && !(syntax_pair(c, is) && step(av, c))) return false;
        if (mdr_has_tag(c, TAG_CONT(7)) && !(syntax_pair(c, rs) && step(av, c))) return false;
        if (c) return m_err(3, c);
    }
    trace_oid("\n\nLoad Action:\n\n", oid);
    Asn1Type it, rt;
    // Done before the insertion, so a syntax that does not parse leaves no half-made action. If
    // the information syntax fails, the reply syntax is not tried.
    if (!build_type(is, it) || !build_type(rs, rt)) return false;
    ActionRepository* ar = insert_entry<ActionRepository>(dl, LK_ACTION, [&] {
        return ActionRepository::insert(dl.doc_name(), dl.label_name(), oid, mode ? 1 : 0, it, rt, 1);
    });
    if (!ar) return refused(dl.doc, dl.label);
    for (auto& b : behav)
        if (!MdrUndo::appended(ar->behaviours, ar->insert_behaviour(b.doc_name(), b.label_name(), 1)))
            return refused(b.doc, b.label);
    for (auto& p : param)
        if (!MdrUndo::appended(ar->parameters, ar->insert_parameter(p.doc_name(), p.label_name(), 1)))
            return refused(p.doc, p.label);
    return true;
}

// Follows set_action, but without a mode field, and with a list [6] that ties attributes to
// identifiers and is filed in and_attr_ids.
bool MdrSetActions::set_notification(const Asn1Value& av, Asn1Value&) {
    trace("\n\nMdrSetActions::set_notification :\n\n", av);
    MdrDocLabel dl, is, rs;
    Oid oid;
    std::vector<MdrDocLabel> behav, param;
    std::vector<MdrIdentifier> notif;
    {
        trace("\n\nMdrSetActions::decode_notification :\n\n", av);
        Asn1Value c;
        if (!header(av, c, dl, oid, true)) return false;
        if (mdr_has_tag(c, TAG_CONT(3)) && !(name_pair_list(c, behav) && step(av, c))) return false;
        if (mdr_has_tag(c, TAG_CONT(4)) && !(name_pair_list(c, param) && step(av, c))) return false;
        if (mdr_has_tag(c, TAG_CONT(5)) && !(syntax_pair(c, is) && step(av, c))) return false;
        if (mdr_has_tag(c, TAG_CONT(6))) {
            unsigned long n = count_of(c);
            notif.assign(n, MdrIdentifier());
            Asn1Value e;
            // Each element holds a wrapped name pair and then a text; both are required, and the
            // text ends up in id.
            for (unsigned long i = 0; i < n; ++i) {
                if (i == 0 ? !mdr_first(c, e) || !e : !mdr_next(c, e) || !e) return m_err(4, c);
                Asn1Value a, s;
                if (!mdr_first(e, a) || !a) return m_err(4, e);
                if (!mdr_first(a, s) || !s) return m_err(4, a);
                if (!MdrDocLabel::decode_doclabel(1, a, s, notif[i]))
                    SET_FAILED("MdrDocLabel::decode_doclabel(1, subelem, sub2elem, notif[i])");
                // The copy lets f move on to the second component while a still refers to the name
                // pair.
                Asn1Value f = a;
                if (!mdr_next(e, f) || !f) return m_err(4, e);
                if (!mdr_octets(f, notif[i].id)) return m_err(4, f);
            }
            if (!step(av, c)) return false;
        }
        if (mdr_has_tag(c, TAG_CONT(7)) && !(syntax_pair(c, rs) && step(av, c))) return false;
        if (c) return m_err(3, c);
    }
    trace_oid("\n\nLoad Notification:\n\n", oid);
    // The two defaults differ: a notification without an information syntax gets the type NULL,
    // one without a reply syntax gets an empty type.
    Asn1Type it(AK_NULL), rt;
    if (!is.label.empty() && !build_type(is, it)) return false;
    if (!build_type(rs, rt)) return false;
    NotificationRepository* nr = insert_entry<NotificationRepository>(dl, LK_NOTIFICATION, [&] {
        return NotificationRepository::insert(dl.doc_name(), dl.label_name(), oid, it, rt, 1);
    });
    if (!nr) return refused(dl.doc, dl.label);
    for (auto& b : behav)
        if (!MdrUndo::appended(nr->behaviours, nr->insert_behaviour(b.doc_name(), b.label_name(), 1)))
            return refused(b.doc, b.label);
    for (auto& p : param)
        if (!MdrUndo::appended(nr->parameters, nr->insert_parameter(p.doc_name(), p.label_name(), 1)))
            return refused(p.doc, p.label);
    // The identifier decoded from the second component goes in along with the two names; a refusal
    // reports the attribute that failed, not the notification.
    for (auto& a : notif)
        if (!MdrUndo::appended(nr->and_attr_ids,
                               nr->insert_and_attr_ids(a.doc_name(), a.label_name(), a.id_name(), 1)))
            return refused(a.doc, a.label);
    return true;
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef SET_FAILED
#undef WEIRD
