// The query and dump handlers of the metaMgr object (slots 10 to 36 and 38 of the action
// table), their argument decoders and their result encoders.
//
// Every step that builds or reads a value is tested; a failed step records an InvalidX
// naming it ("Failed \"<step>\" in mdr_get line N") unless an error is pending already.
// Values of the wrong shape never throw out of a handler: component walks and octet reads
// go through the safe forms of MdrUtil.h, conversions of types and modules to their value
// forms are caught. Texts are held in dynamic strings.
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "HookKern.h"
#include "MdrActions.h"
#include "MdrUtil.h"
#include "mis/MdrError.h"
#include "mis/MdrServerVariant.h"
#include "mis/MdrSubr.h"
#include "mis/MetaFlags.h"
#include "mis/OCProcessedInfo.h"
#include "mis/Repository.h"
#include "pmi/Asn1Module.h"
#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Asn1Type.h"

namespace {

// Goes into each failure text as the "%s" of "in %s line %d"; the line number beside it comes from
// __LINE__ at the place where the macro is used, so it moves whenever lines are added above.
constexpr const char* kGetFile = "mdr_get";

// The step text is pasted into the format string by literal concatenation, so it has to be a
// string literal, and a percent sign in it would be read as a conversion. Because the macro ends
// in "return false", it fits only functions and lambdas that return bool. When nested calls fail,
// the innermost failure has been recorded first; the STEP around the call finds it pending and
// just returns, so the text names the deepest step.
#define GET_FAILED(expr)                                                                      \
    do {                                                                                      \
        if (!mdr_pending())                                                                   \
            mdr_raise(new InvalidX("Failed \"" expr "\" in %s line %d", kGetFile, __LINE__)); \
        return false;                                                                         \
    } while (0)
// Tests one step.
#define STEP(cond, expr)               \
    do {                               \
        if (!(cond)) GET_FAILED(expr); \
    } while (0)

// An InvalidX without reason that replaces whatever the frame holds.
bool wrong_form() {
    PMIException::top()->set(new InvalidX);
    return false;
}

// The line goes through "%s", so percent signs in it are printed as they stand. An empty value
// prints the line alone.
void trace(Debug& d, const char* line, const Asn1Value& v) {
    if (!d.is_on()) return;
    d.print("%s", line);
    if (v) v.print(d, 0);
}

// Takes the length from size(), not from a terminator, so octets of value zero inside the unit
// survive. A unit whose pointer is null gives the empty string instead of being handed to the
// string constructor.
std::string du_text(const DataUnit& du) {
    const unsigned char* p = du;
    return p ? std::string(reinterpret_cast<const char*>(p), du.size()) : std::string();
}

// An OID holding a copy of the contents octets.
Oid stored_oid_of(const std::string& contents) {
    // The decoders pass a local string that is gone before their caller uses the OID. The unit
    // built here over that string's buffer is therefore copied before the OID takes it.
    DataUnit du(static_cast<unsigned long>(contents.size()),
                reinterpret_cast<const unsigned char*>(contents.data()));
    return Oid(du.copy());
}

// Octet strings of a request may contain a NUL, while the repository look-ups take C strings.
// Cutting here makes the text compared in this code the same as the text a look-up sees: the three
// octets 'a', NUL, 'b' become "a", and text without a NUL is returned unchanged.
std::string cut_at_nul(const std::string& s) {
    size_t n = s.find('\0');
    return n == std::string::npos ? s : s.substr(0, n);
}

// Encodes exactly s.size() octets under the tag given, with no check that they suit the tag's
// character set. The result of encode_octets is not looked at here; a caller recognises a failure
// by testing the returned value, as put_text does.
Asn1Value text_value(const Asn1Tag& tag, std::string_view s) {
    Asn1Value v;
    v.encode_octets(tag, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}

// Appends at the end of out, so the order of the put calls is the order of the components in the
// reply. out must have been started as a construct before.
bool put_text(Asn1Value& out, const Asn1Tag& tag, std::string_view s) {
    Asn1Value v = text_value(tag, s);
    return v && out.add_component(v);
}

bool put_oid(Asn1Value& out, const Asn1Tag& tag, const Oid& oid) {
    Asn1Value v;
    return v.encode_oid(tag, oid) && out.add_component(v);
}

// The old value is dropped first, so an output parameter that still holds an earlier result does
// not carry components into the new construct.
bool start(Asn1Value& v, const Asn1Tag& tag) {
    v = Asn1Value();
    return v.start_construct(tag, 0);
}

// The value form of a type; empty for the empty type or one that cannot be converted.
Asn1Value type_value(const Asn1Type& t) {
    if (!t) return Asn1Value();
    try {
        // The conversion can throw an ExceptionType pointer. The catcher owns it and has to delete
        // it; the same holds for the other catch blocks here that swallow an error.
        return static_cast<Asn1Value>(t);
    } catch (ExceptionType* e) {
        delete e;
        return Asn1Value();
    }
}

// Like type_value, but for modules. The two callers treat the empty result differently: get_module
// hands it back as a successful empty reply, while encode_package_attrsyntax fails at its next
// step, since an empty value has no first component.
Asn1Value module_value(const Asn1Module& m) {
    if (!m) return Asn1Value();
    try {
        return static_cast<Asn1Value>(m);
    } catch (ExceptionType* e) {
        delete e;
        return Asn1Value();
    }
}

// A look-up that throws gives the empty module, which module_value turns into the empty value. The
// caller thus sees one kind of "not found", whether the registry refused or threw.
Asn1Module module_by_name(const std::string& name) {
    try {
        return Asn1Module::find_module_by_name(DataUnit(name.c_str()));
    } catch (ExceptionType* e) {
        delete e;
        return Asn1Module();
    }
}

// A registered name "\"document\":label" taken apart: only when it starts with a quote
// and its last colon stands after index 1, right behind a quote.
bool split_name(const std::string& name, std::string& doc, std::string& label) {
    // Example: "X.721":top with its quotes has the last colon at index 7 and a quote at index 6,
    // so doc is the 5 characters from index 1, X.721, and label is top. Searching from the end
    // lets a document name contain colons itself; a colon in the label, by contrast, has no quote
    // before it and makes the split fail. An empty document or label is accepted.
    if (name.size() < 3 || name[0] != '"') return false;
    size_t colon = name.rfind(':');
    if (colon == std::string::npos || colon < 2 || name[colon - 1] != '"') return false;
    doc = name.substr(1, colon - 2);
    label = name.substr(colon + 1);
    return true;
}

// Gives the empty string for an OID without a registered name. split_name refuses that string,
// which is how nb_query and encode_nb_values come to leave such entries out instead of failing.
std::string registered_name(const Oid& oid) {
    DataUnit n;
    try {
        PMIException frame;
        if (!OidNameRegistry::find_name_by_oid(oid, n)) return "";
    } catch (ExceptionType* e) {
        delete e;
        return "";
    }
    return du_text(n);
}

// Adds a test to mdr_first: the component must also be non-empty. A true result therefore means
// that c can be read.
bool first_of(const Asn1Value& a, Asn1Value& c) {
    return mdr_first(a, c) && c;
}

// c is position and result in one: it goes in as the component to continue from and comes out as
// the one after it. A caller that still needs the earlier component copies it into a second
// variable and advances that one, as encode_package_attrsyntax does with mod_id and tag_asn.
bool next_of(const Asn1Value& a, Asn1Value& c) {
    return mdr_next(a, c) && c;
}

// SEQUENCE { document PrintableString, [1] label } per reference of a queue, under tag.
template <class Q>
bool reference_list(Q& q, const Asn1Tag& tag, Asn1Value& list) {
    // An empty queue still leaves list as a started, empty construct. Whether such a list goes
    // into the reply is left to the caller, who asks has_references.
    STEP(start(list, tag), "list.start_construct(tag)");
    // fiq() gives the first element of a queue or null, niq(i) the one after i or null at the end.
    // The other queue walks here have the same form.
    for (auto* i = q.fiq(); i; i = q.niq(i)) {
        Asn1Value ref;
        STEP(start(ref, TAG_SEQ), "ref.start_construct(TAG_SEQ)");
        // A reference may lack a document name. It is then written as an empty text, so the label
        // stays the second component.
        STEP(put_text(ref, TAG_PRINTSTR, i->doc_name() ? i->doc_name() : ""),
             "ref.add_component(doc)");
        STEP(put_text(ref, TAG_CONT(1), i->label_name()), "ref.add_component(label)");
        STEP(list.add_component(ref), "list.add_component(ref)");
    }
    return true;
}

// Used for lists that are optional in a reply: encode_oc_rep leaves out an empty list of
// superclasses or optional packages, but writes the mandatory package list even when it is empty.
bool has_references(const Asn1Value& list) {
    return list.num_comps() > 0;
}

// Building a std::string or string_view from a null pointer is undefined behaviour, so a document
// name that may be null passes through here before it reaches put_text or a comparison.
const char* or_empty(const char* s) {
    return s ? s : "";
}

}  // namespace

// ---------------------------------------------------------------------------
// Arguments

bool MdrGetActions::decode_template_id(const Asn1Value& av, std::string& doc, std::string& label,
                                       Oid& oid, TransType& trans, int&) {
    // Accepts SEQUENCE { document, label }, both PrintableString, or a plain OID, and says in
    // trans which one it found. Only the outputs of that form are written, so a caller must look
    // at trans before it uses doc and label or oid. The last parameter is left untouched.
    trace(mdr_debug, "decode_template_id ...\n", av);
    if (mdr_has_tag(av, TAG_SEQ)) {
        Asn1Value elem;
        STEP(first_of(av, elem), "av.first_component(elem)");
        STEP(elem.tag() == TAG_PRINTSTR, "elem.tag() == TAG_PRINTSTR");
        STEP(mdr_octets(elem, doc), "elem.decode_octets(doc)");
        // elem holds the document component on entry and the label component afterwards; the
        // document text has already been taken out of it.
        STEP(next_of(av, elem), "av.next_component(elem, elem)");
        STEP(elem.tag() == TAG_PRINTSTR, "elem.tag() == TAG_PRINTSTR");
        STEP(mdr_octets(elem, label), "elem.decode_octets(label)");
        trans = TRANS_BY_LABEL;
        return true;
    }
    if (mdr_has_tag(av, TAG_OID)) {
        std::string contents;
        STEP(mdr_octets(av, contents), "av.decode_octets(oid)");
        oid = stored_oid_of(contents);
        trans = TRANS_BY_OID;
        return true;
    }
    return wrong_form();
}

// Accepts [0] { ENUMERATED type, identification }, where the identification is [0] { document,
// label }, [1] OID contents or [2] label, or else a bare [1] label. A label on its own is reported
// as TRANS_BY_LABEL with doc empty, and get_oid relies on that pair to tell a name list request
// from a look-up by document and label. type is written only for the [0] form.
bool MdrGetActions::decode_oid(const Asn1Value& av, std::string& doc, std::string& label, Oid& oid,
                               TransType& trans, int& type) {
    trace(mdr_debug, "decode_oid ...\n", av);
    if (mdr_has_tag(av, TAG_CONT(0))) {
        Asn1Value comp;
        STEP(first_of(av, comp), "av.first_component(comp)");
        STEP(comp.tag() == TAG_ENUM, "comp.tag() == TAG_ENUM");
        long kind = 0;
        bool ok = false;
        try {
            // A throw leaves ok false, so a refusal and a throw both end in the same recorded step
            // failure below.
            ok = comp.decode_enum(kind);
        } catch (ExceptionType* e) {
            delete e;
        }
        STEP(ok, "comp.decode_enum(type)");
        type = static_cast<int>(kind);
        STEP(next_of(av, comp), "av.next_component(comp, comp)");
        if (comp.tag() == TAG_CONT(0)) {
            Asn1Value elem;
            STEP(first_of(comp, elem), "comp.first_component(elem)");
            STEP(elem.tag() == TAG_PRINTSTR, "elem.tag() == TAG_PRINTSTR");
            STEP(mdr_octets(elem, doc), "elem.decode_octets(doc)");
            STEP(next_of(comp, elem), "comp.next_component(elem, elem)");
            STEP(elem.tag() == TAG_PRINTSTR, "elem.tag() == TAG_PRINTSTR");
            STEP(mdr_octets(elem, label), "elem.decode_octets(label)");
            trans = TRANS_BY_LABEL;
            return true;
        }
        if (comp.tag() == TAG_CONT(1)) {
            // The context tag has replaced the OID tag here, so the contents octets are read as
            // they are and made into an OID, instead of going through an OID decode.
            std::string contents;
            STEP(mdr_octets(comp, contents), "comp.decode_octets(oid)");
            oid = stored_oid_of(contents);
            trans = TRANS_BY_OID;
            return true;
        }
        if (comp.tag() == TAG_CONT(2)) {
            STEP(mdr_octets(comp, label), "comp.decode_octets(label)");
            // Clearing doc is part of the answer: the caller's string may hold something already,
            // and an empty document is what marks the label-only request.
            doc.clear();
            trans = TRANS_BY_LABEL;
            return true;
        }
        return wrong_form();
    }
    if (mdr_has_tag(av, TAG_CONT(1))) {
        STEP(mdr_octets(av, label), "av.decode_octets(label)");
        doc.clear();
        trans = TRANS_BY_LABEL;
        return true;
    }
    return wrong_form();
}

// Takes a registered name as PrintableString, an OID, or a dotted OID as text under universal tag
// 25 (GraphicString). The last two are both reported as TRANS_BY_OID. The name is passed on with
// any NUL in it; the callers hand it over as a C string, which ends there.
bool MdrGetActions::decode_oidname(const Asn1Value& av, Oid& oid, std::string& name,
                                   TransType& trans) {
    trace(mdr_debug, "decode_oidname ...\n", av);
    if (mdr_has_tag(av, TAG_PRINTSTR)) {
        STEP(mdr_octets(av, name), "av.decode_octets(name)");
        trans = TRANS_BY_LABEL;
        return true;
    }
    if (mdr_has_tag(av, TAG_OID)) {
        std::string contents;
        STEP(mdr_octets(av, contents), "av.decode_octets(oid)");
        oid = stored_oid_of(contents);
        trans = TRANS_BY_OID;
        return true;
    }
    if (mdr_has_tag(av, TAG_UNIV(25))) {
        std::string text;
        STEP(mdr_octets(av, text), "av.decode_octets(tmp)");
        text = cut_at_nul(text);
        // Text that is no dotted OID gives the empty OID, which no look-up finds.
        oid = Oid();
        try {
            // The parse can fail in two ways, by a throw or by an error recorded in this frame.
            // oid takes the parsed value only when neither happened, so "1.2.x" and the like end
            // as the empty OID while the decoder itself still reports success.
            PMIException frame;
            Oid parsed(text.c_str());
            if (static_cast<ExceptionValue>(frame) == NoException) oid = parsed;
        } catch (ExceptionType* e) {
            delete e;
        }
        trans = TRANS_BY_OID;
        return true;
    }
    return wrong_form();
}

// ---------------------------------------------------------------------------
// Names, OIDs and labels

bool MdrGetActions::encode_doclabel(Repository& r, Asn1Value& comp) {
    // Builds a nested list: one SEQUENCE { [0] document, [1] label } per alias of the object. comp
    // is started afresh here, unlike in encode_doc_n_label, and an object without aliases gives an
    // empty list.
    STEP(start(comp, TAG_SEQ), "comp.start_construct(TAG_SEQ)");
    for (LabelRepositoryElem* le = r.alias().fiq(); le; le = r.alias().niq(le)) {
        Asn1Value doclabel;
        STEP(start(doclabel, TAG_SEQ), "doclabel.start_construct(TAG_SEQ)");
        STEP(put_text(doclabel, TAG_CONT(0), or_empty(le->doc_name())),
             "elem.encode_octets(TAG_CONT(0), le->doc_name())");
        STEP(put_text(doclabel, TAG_CONT(1), le->label_name()),
             "elem.encode_octets(TAG_CONT(1), le->label_name())");
        STEP(comp.add_component(doclabel), "comp.add_component(doclabel)");
    }
    return true;
}

// Appends the pairs flat to comp, which must be started already: two aliases add four components
// in a row, document (universal 19, PrintableString) and label by turns. A reader of the dump
// replies finds the end of the pairs by the tag of what follows, so a field added right after them
// must not begin with universal 19.
bool MdrGetActions::encode_doc_n_label(Repository& r, Asn1Value& comp) {
    for (LabelRepositoryElem* le = r.alias().fiq(); le; le = r.alias().niq(le)) {
        STEP(put_text(comp, TAG_UNIV(19), or_empty(le->doc_name())),
             "elem.encode_octets(TAG_UNIV(19), le->doc_name())");
        STEP(put_text(comp, TAG_CONT(1), le->label_name()),
             "elem.encode_octets(TAG_CONT(1), le->label_name())");
    }
    return true;
}

bool MdrGetActions::encode_oidname(const Oid& oid, const std::string& name, Asn1Value& av) {
    STEP(start(av, TAG_SEQ), "av.start_construct(TAG_SEQ)");
    STEP(put_oid(av, TAG_OID, oid), "elem.encode_octets(TAG_OID, oid)");
    STEP(put_text(av, TAG_PRINTSTR, name), "elem.encode_octets(TAG_PRINTSTR, name)");
    return true;
}

bool MdrGetActions::encode_oid(OIDRepository& r, Asn1Value& av) {
    STEP(start(av, TAG_SEQ), "av.start_construct(TAG_SEQ)");
    // An entry without an OID is refused, since the first component of the reply is the OID in
    // dotted form.
    STEP(r.oid_value().size() > 0, "oid = r.oid_value()");
    std::string text = mdr_dotted_oid(r.oid_value());
    STEP(put_text(av, TAG_CONT(0), text),
         "elem.encode_octets(TAG_CONT(0),(const Octet *)buf, strlen(buf))");
    Asn1Value comp;
    STEP(encode_doclabel(r, comp), "encode_doclabel((Repository &)r, comp)");
    STEP(av.add_component(comp), "av.add_component(comp)");
    return true;
}

// ---------------------------------------------------------------------------
// Attributes and syntaxes

bool MdrGetActions::encode_attrsyntax(AttributeRepository* arp, Asn1Value& out) {
    // syntax() reports trouble through the exception frame. Opening one just for this call keeps
    // its errors apart from anything recorded earlier; mdr_reraise then hands the error on. A true
    // result says only that syntax() raised nothing: a type that has no value form leaves out
    // empty, and the caller has to cope with that.
    Asn1Type t;
    {
        PMIException frame;
        t = arp->syntax();
        if (static_cast<ExceptionValue>(frame) != NoException) {
            mdr_reraise(frame);
            return false;
        }
    }
    out = type_value(t);
    return true;
}

// Gives SEQUENCE { [0] OID, label list, syntax }. encode_attr_notation picks the first two
// components out by position, and encode_class appends the properties after the third, so a change
// in the order here has to be made in both.
bool MdrGetActions::encode_attr(AttributeRepository* arp, Asn1Value& attr) {
    STEP(start(attr, TAG_SEQ), "attr.start_construct(TAG_SEQ)");
    STEP(put_oid(attr, TAG_CONT(0), arp->oid_value()),
         "comp.encode_octets(TAG_CONT(0), arp->oid_value())");
    Asn1Value comp, syntax;
    STEP(encode_doclabel(*arp, comp), "encode_doclabel(*(Repository *)arp, comp)");
    STEP(attr.add_component(comp), "attr.add_component(comp)");
    STEP(encode_attrsyntax(arp, syntax), "encode_attrsyntax(arp, syntax)");
    STEP(attr.add_component(syntax), "attr.add_component(syntax)");
    return true;
}

// Finds the definition behind an attribute's syntax. The syntax is read as { module, type name };
// the module's value is walked through identifier, tagging, exports, imports and types in that
// order, and the entry with the wanted name is returned in types. If the name stands in the
// imports, the types of the module it comes from are searched instead of the module's own.
bool MdrGetActions::encode_package_attrsyntax(AttributeRepository* arp, Asn1Value& syn,
                                              Asn1Value& types) {
    STEP(encode_attrsyntax(arp, syn), "encode_attrsyntax(arp, syntax)");
    // types starts as an empty SEQUENCE and is replaced only when the search at the end finds the
    // name. A name that is not found thus gives an empty definition and success, not an error.
    STEP(start(types, TAG_SEQ), "types.start_construct(TAG_SEQ)");
    Asn1Value module_name_asn = Asn1Value(), attr_name_asn = Asn1Value();
    STEP(first_of(syn, module_name_asn), "syn.first_component(module_name_asn)");
    // next_of moves the value it is given, so the module name is copied first; otherwise it would
    // be overwritten by the type name. The same copy stands before each step through the module
    // below.
    attr_name_asn = module_name_asn;
    STEP(next_of(syn, attr_name_asn), "syn.next_component(module_name_asn, attr_name_asn)");
    std::string module_name, attr_name;
    STEP(mdr_octets(module_name_asn, module_name), "module_name_asn.decode_octets(module_name)");
    STEP(mdr_octets(attr_name_asn, attr_name), "attr_name_asn.decode_octets(attr_name)");
    if (mdr_debug.is_on()) {
        mdr_debug.print("Name of the module is : %s\n", module_name.c_str());
        mdr_debug.print("Name of the attribute is : %s\n", attr_name.c_str());
    }
    // An unknown module gives an empty value here, and the step that reads its first component
    // then reports the failure.
    Asn1Value mod_asn = module_value(module_by_name(module_name));
    Asn1Value mod_id, tag_asn, exports_asn, imports_asn, types_asn;
    STEP(first_of(mod_asn, mod_id), "mod_asn.first_component(mod_id)");
    tag_asn = mod_id;
    STEP(next_of(mod_asn, tag_asn), "mod_asn.next_component(mod_id, tag_asn)");
    exports_asn = tag_asn;
    STEP(next_of(mod_asn, exports_asn), "mod_asn.next_component(tag_asn, exports_asn)");
    imports_asn = exports_asn;
    STEP(next_of(mod_asn, imports_asn), "mod_asn.next_component(exports_asn, imports_asn)");
    bool imported = false;
    Asn1Value import_asn;
    // The loop tests mdr_first itself instead of using STEP, because a module without imports is
    // no error: the body is then skipped and the module's own types are used. The flag imported
    // ends the outer loop once the inner one has broken out with a match.
    for (bool more = mdr_first(imports_asn, import_asn) && import_asn; more && !imported;
         more = next_of(imports_asn, import_asn)) {
        Asn1Value module_id, symbols, symbol;
        STEP(first_of(import_asn, module_id), "import_asn.first_component(module_id)");
        symbols = module_id;
        STEP(next_of(import_asn, symbols), "import_asn.next_component(module_id, symbols)");
        for (bool s = mdr_first(symbols, symbol) && symbol; s; s = next_of(symbols, symbol)) {
            std::string sym;
            STEP(mdr_octets(symbol, sym), "symbol.decode_octets(symbol_du)");
            if (sym != attr_name) continue;
            // The first component of an import's module identifier is the name of the source
            // module. It goes into variables of its own, leaving module_name and the position in
            // the importing module as they were.
            Asn1Value source_name;
            std::string source;
            STEP(first_of(module_id, source_name), "module_id.first_component(module_name_asn)");
            STEP(mdr_octets(source_name, source), "module_name_asn.decode_octets(module_name)");
            Asn1Value mod1_asn = module_value(module_by_name(source));
            Asn1Value m_id, m_tag, m_exp, m_imp;
            STEP(first_of(mod1_asn, m_id), "mod1_asn.first_component(mod_id)");
            m_tag = m_id;
            STEP(next_of(mod1_asn, m_tag), "mod1_asn.next_component(mod_id, tag_asn)");
            m_exp = m_tag;
            STEP(next_of(mod1_asn, m_exp), "mod1_asn.next_component(tag_asn, exports_asn)");
            m_imp = m_exp;
            STEP(next_of(mod1_asn, m_imp), "mod1_asn.next_component(exports_asn, imports_asn)");
            // The types of the source module follow its imports. Only that module is searched from
            // here on; its own imports are passed over, not followed.
            types_asn = m_imp;
            STEP(next_of(mod1_asn, types_asn), "mod1_asn.next_component(imports_asn, types_asn)");
            imported = true;
            break;
        }
    }
    if (!imported) {
        // With no import of that name the type belongs to the first module, whose types come right
        // after the imports reached above.
        types_asn = imports_asn;
        STEP(next_of(mod_asn, types_asn), "mod_asn.next_component(imports_asn, types_asn)");
    }
    if (mdr_debug.is_on()) mdr_debug.print("Start looking for types\n");
    Asn1Value attr_info;
    for (bool more = mdr_first(types_asn, attr_info) && attr_info; more;
         more = next_of(types_asn, attr_info)) {
        Asn1Value attr;
        std::string name;
        STEP(first_of(attr_info, attr), "attr_info.first_component(attr)");
        STEP(mdr_octets(attr, name), "attr.decode_octets(name_du)");
        if (mdr_debug.is_on()) mdr_debug.print("Checking %s for types\n", name.c_str());
        if (name == attr_name) {
            // The whole entry is returned, name included, not just the type inside it.
            types = attr_info;
            break;
        }
    }
    return true;
}

// Gives SEQUENCE { [0] OID, label list, type definition, default, initial, permitted, required };
// encode_package then adds the properties as the last component. Compared with encode_attr, the
// third component is the definition found in the module and not the reference to it.
bool MdrGetActions::encode_package_attr(AttributeInfoRepository* air, AttributeRepository* arp,
                                        Asn1Value& attr) {
    STEP(start(attr, TAG_SEQ), "attr.start_construct(TAG_SEQ)");
    STEP(put_oid(attr, TAG_CONT(0), arp->oid_value()),
         "comp.encode_octets(TAG_CONT(0), arp->oid_value())");
    Asn1Value comp, syntax, types;
    STEP(encode_doclabel(*arp, comp), "encode_doclabel(*(Repository *)arp, comp)");
    STEP(attr.add_component(comp), "attr.add_component(comp)");
    STEP(encode_package_attrsyntax(arp, syntax, types),
         "encode_package_attrsyntax(arp, syntax, types)");
    // The retag to SEQUENCE is done on a copy, which leaves types itself with the tag it was found
    // under.
    Asn1Value retagged = types.copy();
    STEP(retagged.retag(TAG_SEQ), "types.retag(TAG_SEQ)");
    STEP(attr.add_component(retagged), "attr.add_component(types)");
    Asn1Value permitted = type_value(air->permitted_vals);
    Asn1Value required = type_value(air->required_vals);
    if (mdr_debug.is_on()) {
        trace(mdr_debug, "The default value is : \n", air->default_val);
        trace(mdr_debug, "The initial value is : \n", air->initial_val);
        trace(mdr_debug, "The permitted value is : \n", permitted);
        trace(mdr_debug, "The required value is : \n", required);
    }
    // All four sections are written in this fixed order, each in a SEQUENCE of its own that stays
    // empty when the value is missing. A reader can therefore go by position: an attribute with
    // nothing but an initial value gives an empty, a filled and two empty sections.
    for (const Asn1Value* item : {&air->default_val, &air->initial_val, &permitted, &required}) {
        Asn1Value section;
        STEP(start(section, TAG_SEQ), "comp.start_construct(TAG_SEQ)");
        if (*item) STEP(section.add_component(*item), "comp.add_component(air->default_val)");
        STEP(attr.add_component(section), "attr.add_component(comp)");
    }
    return true;
}

// ---------------------------------------------------------------------------
// Object classes and packages

namespace {

// SET OF ENUMERATED of the property flags, mandatory (5) last.
bool props_set(uint32_t flags, bool mandatory, Asn1Value& set) {
    STEP(start(set, TAG_SET), "comp1.start_construct(TAG_SET)");
    // Each pair is a flag bit and its ENUMERATED value, and the table order is the order in the
    // reply. Flags 0x0A, that is 0x02 and 0x08, give 0 and 2; flags 0x03 give 0 and then 4, since
    // bit 0x01 stands last. Other bits are ignored.
    const std::pair<uint32_t, int> bits[] = {{0x02, 0}, {0x04, 1}, {0x08, 2}, {0x10, 3}, {0x01, 4}};
    for (auto& b : bits) {
        if (!(flags & b.first)) continue;
        Asn1Value e;
        STEP(e.encode_enum(TAG_ENUM, b.second), "comp2.encode_int(TAG_ENUM, n)");
        STEP(set.add_component(e), "comp1.add_component(comp2)");
    }
    // Being mandatory is no bit of flags: the caller works it out and passes it separately, as
    // encode_class does from the list of mandatory attributes.
    if (mandatory) {
        Asn1Value e;
        STEP(e.encode_enum(TAG_ENUM, 5), "comp2.encode_int(TAG_ENUM, 5)");
        STEP(set.add_component(e), "comp1.add_component(comp2)");
    }
    return true;
}

// SET OF SEQUENCE { [0] attribute OID, [1] field, [2] "\"doc\":label" }, one per AND
// ATTRIBUTE IDS entry of the notification; NoSuchX for an attribute the repository lacks.
bool attribute_ids(NotificationRepository& notif, Asn1Value& rv) {
    STEP(start(rv, TAG_SET), "rv.start_construct(TAG_SET)");
    for (AndAttrIdInfoRepository* attr = notif.and_attr_ids.fiq(); attr;
         attr = notif.and_attr_ids.niq(attr)) {
        // This form of retrieve also reports the label entry through le. Only the attribute itself
        // is used here, for its OID.
        LabelRepositoryElem* le = nullptr;
        AttributeRepository* a =
            AttributeRepository::retrieve(attr->doc_name(), attr->label_name(), le);
        if (!a) {
            mdr_raise(new NoSuchX(
                "Failed \"attr_repository = AttributeRepository::retrieve( attr->doc_name(), "
                "attr->label_name(), label_elem)\" in %s line %d",
                kGetFile, __LINE__));
            return false;
        }
        Asn1Value seq;
        STEP(start(seq, TAG_SEQ), "sequence.start_construct(TAG_SEQ)");
        // The OID comes from the attribute found, while the label below is the one written in the
        // notification's own reference, which may be any of the attribute's aliases.
        STEP(put_oid(seq, TAG_CONT(0), a->oid_value()),
             "attr_oid.encode_octets(TAG_CONT(0), attr_repository->oid_value())");
        STEP(put_text(seq, TAG_CONT(1), attr->field_name()),
             "field_name.encode_octets(TAG_CONT(1), attr->field_name)");
        // Builds the same quoted form that split_name takes apart. A reference without a document
        // name gives two quotes with nothing between them, then the colon and the label.
        STEP(put_text(seq, TAG_CONT(2),
                      "\"" + std::string(or_empty(attr->doc_name())) + "\":" + attr->label_name()),
             "attribute_label.encode_octets(TAG_CONT(2), long_name)");
        STEP(rv.add_component(seq), "rv.add_component(sequence)");
    }
    return true;
}

// Compares by text, with a missing document name equal to an empty one. Nothing is looked up, so
// two different labels of the same object count as different references.
bool same_ref(const InfoRepository* a, const InfoRepository* b) {
    return std::string(or_empty(a->doc_name())) == or_empty(b->doc_name()) &&
           std::string(a->label_name()) == b->label_name();
}

// The ASN.1 notation of a type as the type printer gives it, read against an empty
// module (references written with their module, tagging always written out where it is
// not EXPLICIT); empty when it does not print.
std::string type_notation(const Asn1Type& t) {
    // Tries buffers of 1024, 4096, 16384, 65536, 262144 and 1048576 octets in turn. A notation
    // that does not fit the last one ends the loop and gives the empty string, as one that cannot
    // be printed does.
    for (unsigned long size = 1024; size <= (1UL << 20); size *= 4) {
        std::string text(size, '\0');
        // format_type moves p forward past the text it writes, so the length is the distance of p
        // from the start of the buffer. p and room are set anew in each round because the failed
        // attempt may have changed them.
        char* p = text.data();
        unsigned long room = size;
        try {
            if (!t.format_type(p, room, 0, EXPLICIT_TAGGING, DataUnit(), 0)) return "";
        } catch (ExceptionType* e) {
            // "Buffer overflow": again with more room; anything else does not print.
            bool overflow = e->type() == InvalidXValue && e->reason() && std::strstr(e->reason(), "overflow");
            // The type and the reason have been read by now; after this line e must not be
            // touched, which is why the decision is kept in overflow.
            delete e;
            if (overflow) continue;
            return "";
        }
        text.resize(static_cast<size_t>(p - text.data()));
        return text;
    }
    return "";
}

// The attribute element of a class-values reply. Its syntax is read as { module, type
// notation }: a type reference is that already ([17] { module, name }); any other syntax
// (a tagged, constrained or built-in type, as the server's own attributes have) goes in
// the same shape with an empty module and the type's notation, which reads back as the
// same type.
bool encode_attr_notation(AttributeRepository* arp, Asn1Value& attr) {
    // Begins with the ordinary element and replaces only its syntax. The type is read from the
    // attribute a second time because the element holds its value form, from which the kind of the
    // type cannot be asked.
    STEP(MdrGetActions::encode_attr(arp, attr), "encode_attr(arp, comp)");
    Asn1Type t;
    {
        PMIException frame;
        t = arp->syntax();
        if (static_cast<ExceptionValue>(frame) != NoException) {
            mdr_reraise(frame);
            return false;
        }
    }
    // Without a type, or with a plain reference to one, the element from encode_attr is left as it
    // is.
    if (!t || t.kind() == AK_DEFINED_TYPE) return true;
    const std::string text = type_notation(t);
    STEP(!text.empty(), "type_notation(arp->syntax())");
    Asn1Value head, oid, labels, ref;
    STEP(first_of(attr, oid), "attr.first_component(oid)");
    labels = oid;
    STEP(next_of(attr, labels), "attr.next_component(oid, labels)");
    STEP(start(ref, TAG_CONT(17)), "ref.start_construct(TAG_CONT(17))");
    STEP(put_text(ref, TAG_PRINTSTR, ""), "ref.encode_octets(TAG_PRINTSTR, module)");
    STEP(put_text(ref, TAG_PRINTSTR, text), "ref.encode_octets(TAG_PRINTSTR, notation)");
    // The element is put together again from its OID and label list, with ref in the third place.
    // The syntax that encode_attr wrote is dropped by not being copied over.
    STEP(start(head, TAG_SEQ), "attr.start_construct(TAG_SEQ)");
    STEP(head.add_component(oid) && head.add_component(labels) && head.add_component(ref),
         "attr.add_component(ref)");
    attr = head;
    return true;
}

// The class head and its attribute and action lists; values adds the default and initial
// values to each attribute element, whose syntax is then given as notation.
bool encode_class(OCRepository& r, bool values, Asn1Value& av) {
    // The reply has four parts by position: [0] class OID, label list, SEQUENCE of attributes, SET
    // of actions. encode_oc_values appends the look-up results as a fifth, so a new part would
    // shift what its readers expect.
    STEP(start(av, TAG_SEQ), "av.start_construct(TAG_SEQ)");
    STEP(put_oid(av, TAG_CONT(0), r.oid_value()), "comp.encode_octets(TAG_CONT(0), r.oid_value())");
    Asn1Value comp;
    STEP(MdrGetActions::encode_doclabel(r, comp), "encode_doclabel((Repository &)r, comp)");
    STEP(av.add_component(comp), "av.add_component(comp)");
    OCProcessedInfo* ocp = r.get_processed_info();
    STEP(ocp, "ocp = r.get_processed_info()");
    Asn1Value attrlist;
    STEP(start(attrlist, TAG_SEQ), "attrlist.start_construct(TAG_SEQ)");
    auto& attrs = ocp->attributes();
    auto& manda = ocp->mandatory_attributes();
    for (size_t i = 0; i < attrs.entries(); ++i) {
        AttributeInfoRepository* air = attrs.at(i);
        LabelRepositoryElem* le = nullptr;
        AttributeRepository* arp =
            AttributeRepository::retrieve(air->doc_name(), air->label_name(), le);
        // One attribute that cannot be resolved fails the whole class; there is no partial reply.
        STEP(arp, "arp = AttributeRepository::retrieve(air->doc_name(), air->label_name(), le)");
        Asn1Value entry, props;
        // The macros expand to a single do-while statement, which is what lets them stand without
        // braces between if and else.
        if (values)
            STEP(encode_attr_notation(arp, entry), "encode_attr_notation(arp, comp)");
        else
            STEP(MdrGetActions::encode_attr(arp, entry), "encode_attr(arp, comp)");
        // An attribute counts as mandatory when the list of mandatory attributes holds a reference
        // with the same document and label. The inner loop stops at the first match.
        bool mandatory = false;
        for (size_t j = 0; j < manda.entries() && !mandatory; ++j)
            mandatory = same_ref(manda.at(j), air);
        STEP(props_set(air->props, mandatory, props), "props");
        STEP(entry.add_component(props), "comp.add_component(comp1)");
        if (values) {
            // NULL stands in for a missing default or initial value, so that with values set the
            // element has the six parts OID, labels, syntax, properties, default, initial, each in
            // its place.
            Asn1Value v_null;
            v_null.encode_null(TAG_NULL);
            STEP(entry.add_component(air->default_val ? air->default_val : v_null),
                 "comp.add_component(air->default_val)");
            STEP(entry.add_component(air->initial_val ? air->initial_val : v_null),
                 "comp.add_component(air->initial_val)");
        }
        STEP(attrlist.add_component(entry), "attrlist.add_component(comp)");
    }
    STEP(av.add_component(attrlist), "av.add_component(attrlist)");
    // Actions are given by document and label just as the class refers to them. They are not
    // looked up here, so an unresolved action does not fail the reply; encode_package, which needs
    // their syntaxes, does look them up.
    Asn1Value actlist;
    STEP(start(actlist, TAG_SET), "actlist.start_construct(TAG_SET)");
    auto& acts = ocp->actions();
    for (size_t i = 0; i < acts.entries(); ++i) {
        Asn1Value doclabel;
        STEP(start(doclabel, TAG_SEQ), "doclabel.start_construct(TAG_SEQ)");
        STEP(put_text(doclabel, TAG_CONT(0), or_empty(acts.at(i)->doc_name())),
             "elem.encode_octets(TAG_CONT(0), actir->doc_name())");
        STEP(put_text(doclabel, TAG_CONT(1), acts.at(i)->label_name()),
             "elem.encode_octets(TAG_CONT(1), actir->label_name())");
        STEP(actlist.add_component(doclabel), "actlist.add_component(doclabel)");
    }
    STEP(av.add_component(actlist), "av.add_component(actlist)");
    return true;
}

}  // namespace

// Without values the attribute syntaxes stay in the form encode_attr gives them, and the default
// and initial values are left out.
bool MdrGetActions::encode_oc(OCRepository& r, Asn1Value& av) {
    return encode_class(r, false, av);
}

// Takes a list of { search text, ending } and answers each with { search text, found text,
// ENUMERATED }, where 1 means found and 0 not found. The found text runs from right behind the
// search text through the end of the ending. Example: in "id: 42; next" the search "id: " matches
// at 0, the value starts at 4, the ending ";" stands at 6, so "42;" is returned.
bool MdrGetActions::behaviour_lookups(const char* text_in, const Asn1Value& l,
                                      Asn1Value& looklist) {
    const std::string text = or_empty(text_in);  // up to its first NUL
    STEP(start(looklist, TAG_SEQ), "looklist.start_construct(TAG_SEQ)");
    Asn1Value enum0, enum1, null_str;
    STEP(enum0.encode_enum(TAG_ENUM, 0), "enum0.encode_enum(TAG_ENUM, 0)");
    STEP(enum1.encode_enum(TAG_ENUM, 1), "enum1.encode_enum(TAG_ENUM, 1)");
    // One empty PrintableString serves all misses: it keeps the second place filled, so that the
    // ENUMERATED is the third component in either case.
    STEP(null_str.start_construct(TAG_PRINTSTR, 0), "null_str.start_construct(TAG_PRINTSTR)");
    unsigned long n = l.num_comps();
    Asn1Value elem;
    for (unsigned long i = 0; i < n; ++i) {
        // elem carries the position from one round to the next, so it must not be changed inside
        // the loop; the parts of an element are read into comp1 and comp2.
        bool got = i == 0 ? first_of(l, elem) : next_of(l, elem);
        if (!got) {
            // The errors here follow one pattern: 4 with the enclosing value when a component
            // cannot be fetched, 3 with the component itself when its tag is not PrintableString.
            mdr_raise(new MdrAsn1ErrorX(4, l));
            return false;
        }
        Asn1Value comp1, comp2;
        if (!first_of(elem, comp1)) {
            mdr_raise(new MdrAsn1ErrorX(4, elem));
            return false;
        }
        if (comp1.tag() != TAG_PRINTSTR) {
            mdr_raise(new MdrAsn1ErrorX(3, comp1));
            return false;
        }
        std::string look;
        STEP(mdr_octets(comp1, look), "comp1.decode_octets(du)");
        look = cut_at_nul(look);
        Asn1Value lookresult;
        STEP(start(lookresult, TAG_SEQ), "lookresult.start_construct(TAG_SEQ)");
        // The search text is returned as it was received, not in the cut form used for the search,
        // so the sender can match answers to questions.
        STEP(lookresult.add_component(comp1), "lookresult.add_component(comp1)");
        // The first occurrence counts. An empty search text matches at position 0, so its value
        // starts at the beginning of the text.
        size_t at = text.find(look);
        if (at == std::string::npos) {
            STEP(lookresult.add_component(null_str), "lookresult.add_component(null_str)");
            STEP(lookresult.add_component(enum0), "lookresult.add_component(enum0)");
        } else {
            // The ending is read only after a hit. An element without a usable second component is
            // therefore accepted as long as its search text does not occur, and an error as soon
            // as it does.
            comp2 = comp1;
            if (!next_of(elem, comp2)) {
                mdr_raise(new MdrAsn1ErrorX(4, elem));
                return false;
            }
            if (comp2.tag() != TAG_PRINTSTR) {
                mdr_raise(new MdrAsn1ErrorX(3, comp2));
                return false;
            }
            std::string ending;
            STEP(mdr_octets(comp2, ending), "comp2.decode_octets(ending)");
            ending = cut_at_nul(ending);
            size_t from = at + look.size();
            size_t end = std::string::npos;
            // An empty ending would match at once and give an empty value, so it is treated like
            // an ending that does not occur.
            if (!ending.empty()) {
                size_t e = text.find(ending, from);
                if (e != std::string::npos) end = e + ending.size();
            }
            // Without a usable ending the value runs through the second newline after the search
            // text, or to the end of the text if there are fewer than two. From
            // "a(newline)b(newline)c" that gives the first two lines with both newlines.
            if (end == std::string::npos) {
                size_t nl1 = text.find('\n', from);
                size_t nl2 = nl1 == std::string::npos ? nl1 : text.find('\n', nl1 + 1);
                end = nl2 == std::string::npos ? text.size() : nl2 + 1;
            }
            STEP(
                put_text(lookresult, TAG_PRINTSTR, std::string_view(text).substr(from, end - from)),
                "temp_aval.encode_octets(TAG_PRINTSTR, value_str)");
            STEP(lookresult.add_component(enum1), "lookresult.add_component(enum1)");
        }
        STEP(looklist.add_component(lookresult), "looklist.add_component(lookresult)");
    }
    return true;
}

// Appends the look-up results to the class encoding. Look-ups that are missing, no SEQUENCE or
// empty give an empty list, and in that case the class needs no package or behaviour at all.
bool MdrGetActions::encode_oc_values(OCRepository& r, const Asn1Value& lookups, Asn1Value& av) {
    if (!encode_class(r, true, av)) return false;
    Asn1Value looklist;
    if (!mdr_has_tag(lookups, TAG_SEQ) || lookups.num_comps() == 0) {
        STEP(start(looklist, TAG_SEQ), "looklist.start_construct(TAG_SEQ)");
        STEP(av.add_component(looklist), "av.add_component(looklist)");
        return true;
    }
    // The text searched is the definition of the first behaviour of the class's first package. The
    // counts are tested before fiq() because its result is used without a further null test.
    STEP(r.pkginfo.nmq(), "r.pkginfo.nmq()");
    InfoRepository* package = r.pkginfo.fiq();
    PackageRepository* p = PackageRepository::retrieve(package->doc_name(), package->label_name());
    STEP(p && p->behaviourinfo.nmq(), "p && p->behaviourinfo.nmq()");
    InfoRepository* behav = p->behaviourinfo.fiq();
    BehaviourRepository* b = BehaviourRepository::retrieve(behav->doc_name(), behav->label_name());
    STEP(b, "b");
    if (!behaviour_lookups(b->definition(), lookups, looklist)) return false;
    STEP(av.add_component(looklist), "av.add_component(looklist)");
    return true;
}

// Gives SEQUENCE { [0] OID, label list, SEQUENCE of attributes, SET of actions, SET of
// notifications }. The package's own queues are walked and each attribute, action and notification
// is looked up, so a single reference that does not resolve fails the whole reply.
bool MdrGetActions::encode_package(PackageRepository& r, Asn1Value& av) {
    STEP(start(av, TAG_SEQ), "av.start_construct(TAG_SEQ)");
    STEP(put_oid(av, TAG_CONT(0), r.oid_value()), "comp.encode_octets(TAG_CONT(0), r.oid_value())");
    Asn1Value comp;
    STEP(encode_doclabel(r, comp), "encode_doclabel((Repository &)r, comp)");
    STEP(av.add_component(comp), "av.add_component(comp)");
    Asn1Value attrlist;
    STEP(start(attrlist, TAG_SEQ), "attrlist.start_construct(TAG_SEQ)");
    for (AttributeInfoRepository* air = r.attrinfo.fiq(); air; air = r.attrinfo.niq(air)) {
        LabelRepositoryElem* le = nullptr;
        AttributeRepository* arp =
            AttributeRepository::retrieve(air->doc_name(), air->label_name(), le);
        STEP(arp, "arp = AttributeRepository::retrieve(air->doc_name(), air->label_name(), le)");
        Asn1Value entry, props;
        STEP(encode_package_attr(air, arp, entry), "encode_package_attr(air, arp, comp)");
        // The mandatory mark is not given for a package on its own: only the five flag values can
        // appear here, while encode_class can add the 5.
        STEP(props_set(air->props, false, props), "props");
        STEP(entry.add_component(props), "comp.add_component(comp1)");
        STEP(attrlist.add_component(entry), "attrlist.add_component(comp)");
    }
    STEP(av.add_component(attrlist), "av.add_component(attrlist)");
    Asn1Value actlist;
    STEP(start(actlist, TAG_SET), "actlist.start_construct(TAG_SET)");
    for (ActionInfoRepository* ai = r.actioninfo.fiq(); ai; ai = r.actioninfo.niq(ai)) {
        Asn1Value doclabel;
        STEP(start(doclabel, TAG_SEQ), "doclabel.start_construct(TAG_SEQ)");
        STEP(put_text(doclabel, TAG_CONT(0), or_empty(ai->doc_name())),
             "elem.encode_octets(TAG_CONT(0), actir->doc_name())");
        STEP(put_text(doclabel, TAG_CONT(1), ai->label_name()),
             "elem.encode_octets(TAG_CONT(1), actir->label_name())");
        ActionRepository* action = ActionRepository::retrieve(ai->doc_name(), ai->label_name());
        STEP(action, "action");
        Asn1Value info_syntax = type_value(action->info_syntax);
        if (info_syntax) {
            STEP(info_syntax.retag(TAG_SEQ), "info_syntax.retag(TAG_SEQ)");
            STEP(doclabel.add_component(info_syntax), "doclabel.add_component(info_syntax)");
        } else {
            // A missing information syntax leaves an empty SEQUENCE, because a reply syntax may
            // follow and both carry the SEQUENCE tag: without it a lone reply syntax would be read
            // as the information syntax. A missing reply syntax is the last part and can simply be
            // left out.
            Asn1Value null_info_syntax;
            STEP(start(null_info_syntax, TAG_SEQ), "null_info_syntax.start_construct(TAG_SEQ)");
            STEP(doclabel.add_component(null_info_syntax),
                 "doclabel.add_component(null_info_syntax)");
        }
        Asn1Value reply_syntax = type_value(action->reply_syntax);
        if (reply_syntax) {
            STEP(reply_syntax.retag(TAG_SEQ), "reply_syntax.retag(TAG_SEQ)");
            STEP(doclabel.add_component(reply_syntax), "doclabel.add_component(reply_syntax)");
        }
        STEP(actlist.add_component(doclabel), "actlist.add_component(doclabel)");
    }
    STEP(av.add_component(actlist), "av.add_component(actlist)");
    Asn1Value notlist;
    STEP(start(notlist, TAG_SET), "notlist.start_construct(TAG_SET)");
    for (NotificationInfoRepository* ni = r.notifinfo.fiq(); ni; ni = r.notifinfo.niq(ni)) {
        Asn1Value seq, ids;
        STEP(start(seq, TAG_SEQ), "seq.start_construct(TAG_SEQ)");
        STEP(put_text(seq, TAG_PRINTSTR, or_empty(ni->doc_name())),
             "doc_av.encode_octets(TAG_PRINTSTR, notifir->doc_name())");
        STEP(put_text(seq, TAG_PRINTSTR, ni->label_name()),
             "lab.encode_octets(TAG_PRINTSTR, notifir->label_name())");
        NotificationRepository* notif =
            NotificationRepository::retrieve(ni->doc_name(), ni->label_name());
        // An unknown notification is reported as NoSuchX, which a caller can tell from the
        // InvalidX that a failed STEP records.
        if (!notif) {
            mdr_raise(new NoSuchX("Failed \"notif\" in %s line %d", kGetFile, __LINE__));
            return false;
        }
        if (!attribute_ids(*notif, ids)) return false;
        STEP(seq.add_component(ids), "seq.add_component(rv)");
        STEP(notlist.add_component(seq), "notlist.add_component(seq)");
    }
    STEP(av.add_component(notlist), "av.add_component(notlist)");
    return true;
}

// ---------------------------------------------------------------------------
// Queries on documents, object classes and packages

namespace {

// The common shape: identification, look-up, encoder.
// The definition a template identification names, or null (the reason recorded).
template <class K>
K* find_template(const Asn1Value& av) {
    std::string doc, label;
    Oid oid;
    MdrGetActions::TransType trans = MdrGetActions::TRANS_BY_OID;
    int type = 0;
    // The decoder has usually recorded the reason by the time it fails; the InvalidX below is for
    // the case that nothing is pending.
    if (!MdrGetActions::decode_template_id(av, doc, label, oid, trans, type)) {
        if (!mdr_pending())
            mdr_raise(new InvalidX(
                "Failed \"decode_template_id(av, doc, label, oid, trans, type)\" in %s line %d",
                kGetFile, __LINE__));
        return nullptr;
    }
    // trans decides which outputs of the decoder are filled in. The C string forms of document and
    // label end at their first NUL, so no separate cut is needed.
    K* r = trans == MdrGetActions::TRANS_BY_OID ? K::retrieve(oid)
                                                : K::retrieve(doc.c_str(), label.c_str());
    // An error that retrieve recorded itself is kept, as it says more than this general one.
    if (!r && !mdr_pending())
        mdr_raise(new InvalidX("Failed \"r\" in %s line %d", kGetFile, __LINE__));
    return r;
}

// The common shape: identification, look-up, encoder.
template <class K, class Enc>
bool template_query(const Asn1Value& av, Asn1Value& rv, Enc enc) {
    K* r = find_template<K>(av);
    // enc is called only with a definition that was found, so the encoders can take it by
    // reference.
    return r && enc(*r, rv);
}

}  // namespace

// The STEP inside the lambda returns from the lambda, not from the handler; template_query passes
// that result on. The same holds for get_package and get_oc_values.
bool MdrGetActions::get_oc(const Asn1Value& info, Asn1Value& rv) {
    return template_query<OCRepository>(info, rv, [](OCRepository& r, Asn1Value& out) {
        STEP(encode_oc(r, out), "encode_oc(*r, rv)");
        return true;
    });
}

bool MdrGetActions::get_package(const Asn1Value& info, Asn1Value& rv) {
    return template_query<PackageRepository>(info, rv, [](PackageRepository& r, Asn1Value& out) {
        STEP(encode_package(r, out), "encode_package(*r, rv)");
        return true;
    });
}

// The argument holds the template identification first and the optional look-up list second.
bool MdrGetActions::get_oc_values(const Asn1Value& info, Asn1Value& rv) {
    Asn1Value av1, av2;
    // The result is not tested here: if there is no first component, av1 is left for
    // decode_template_id to judge, which refuses whatever is neither a SEQUENCE nor an OID.
    mdr_first(info, av1);
    av2 = av1;
    // av2 began as a copy of av1 to mark the position. If there is no second component it has to
    // be emptied, or the identification, itself possibly a SEQUENCE, would be taken for the
    // look-up list.
    if (!mdr_next(info, av2)) av2 = Asn1Value();
    return template_query<OCRepository>(av1, rv, [&](OCRepository& r, Asn1Value& out) {
        STEP(encode_oc_values(r, av2, out), "encode_oc_values(*r, av2, rv)");
        return true;
    });
}

// The argument is ignored. Each document becomes a SEQUENCE with the name as its single [0]
// component, in the order of the document table.
bool MdrGetActions::get_all_documents(const Asn1Value&, Asn1Value& rv) {
    STEP(start(rv, TAG_SEQ), "rv.start_construct(TAG_SEQ)");
    auto& docs = DocRepository::_hash();
    for (size_t i = 0; i < docs.entries(); ++i) {
        Asn1Value seq;
        STEP(start(seq, TAG_SEQ), "seq.start_construct(TAG_SEQ)");
        STEP(put_text(seq, TAG_CONT(0), docs.at(i)->doc_name()),
             "comp.encode_octets(TAG_CONT(0), dp->doc_name())");
        STEP(rv.add_component(seq), "rv.add_component(seq)");
    }
    return true;
}

namespace {

bool document_table(const Asn1Value& av, LabelKind kind, Asn1Value& rv) {
    std::string doc;
    // Any primitive value is taken as the document name, whatever its tag; a constructed one is
    // refused.
    STEP(av && !av.constructed() && mdr_octets(av, doc), "av.decode_octets(doc)");
    STEP(start(rv, TAG_SEQ), "rv.start_construct(TAG_SEQ)");
    DocRepository* dp = DocRepository::find(cut_at_nul(doc).c_str());
    // An unknown document is no error: the reply is then an empty list. rv has to be started
    // before this return for that reason.
    if (!dp) return true;
    // Every name of the document's label table of the kind: those of registered entries
    // in the order of the OID table, then those of entries without an OID.
    std::set<const LabelRepositoryElem*> listed;
    // Writes one { [0] label, [1] dotted OID } entry per label element. Both passes below go
    // through it, and an element listed before is skipped with true, since false would end the
    // query.
    auto add = [&](const LabelRepositoryElem* le, Repository* r) {
        if (!listed.insert(le).second) return true;
        Asn1Value seq;
        STEP(start(seq, TAG_SEQ), "seq.start_construct(TAG_SEQ)");
        STEP(put_text(seq, TAG_CONT(0), le->label_name()), "comp.encode_octets(TAG_CONT(0), le->label_name())");
        STEP(put_text(seq, TAG_CONT(1), mdr_dotted_oid(r->oid_value())), "comp.encode_octets(TAG_CONT(1), buf)");
        STEP(rv.add_component(seq), "rv.add_component(seq)");
        return true;
    };
    auto& table = kind == LK_OC ? OCRepository::_hash() : NBRepository::_hash();
    for (size_t i = 0; i < table.entries(); ++i) {
        Repository* r = table.at(i);
        // An object may have aliases in several documents, and several in one. Only those of the
        // document asked for are listed, each as an entry of its own with the same OID.
        for (LabelRepositoryElem* le = r->alias().fiq(); le; le = r->alias().niq(le)) {
            if (!le->doc_name() || std::strcmp(le->doc_name(), dp->doc_name()) != 0) continue;
            if (!add(le, r)) return false;
        }
    }
    // The second pass covers the labels that the OID table did not lead to. Labels without an
    // object behind them are left out, as there is nothing to take an OID from.
    const LabelRepository& labels = dp->labels(kind);
    for (size_t i = 0; i < labels.entries(); ++i) {
        LabelRepositoryElem* le = labels.at(i);
        if (le && le->get_meta() && !add(le, le->get_meta())) return false;
    }
    return true;
}

}  // namespace

bool MdrGetActions::get_document(const Asn1Value& info, Asn1Value& rv) {
    return document_table(info, LK_OC, rv);
}

bool MdrGetActions::get_name_bindings(const Asn1Value& info, Asn1Value& rv) {
    return document_table(info, LK_NB, rv);
}

// Collects the packages of a class and of its superclasses, walking up from the class asked for.
// Each entry is { document, label, ENUMERATED }, with 0 for a package from pkginfo and 1 for one
// from optpkginfo.
bool MdrGetActions::get_packages_by_oc(const Asn1Value& info, Asn1Value& rv) {
    OCRepository* c = find_template<OCRepository>(info);
    if (!c) return false;
    STEP(start(rv, TAG_SET), "rv.start_construct(TAG_SET)");
    // There is one list per kind, so a package inherited more than once appears once, but one that
    // is mandatory in one class and optional in another appears under both kinds.
    std::vector<const InfoRepository*> seen[2];
    std::set<const OCRepository*> visited;
    auto add = [&](const InfoRepository* p, int kind) {
        // The duplicate test comes before the look-up, so each reference is resolved at most once
        // per kind. The lists hold pointers to the repository's own entries, not copies.
        for (auto* s : seen[kind])
            if (same_ref(s, p)) return true;
        seen[kind].push_back(p);
        if (!PackageRepository::retrieve(p->doc_name(), p->label_name())) {
            mdr_raise(new MdrStringErrorX(MDR_ERR_ABSENT, p->doc_name(), p->label_name()));
            return false;
        }
        Asn1Value seq, pkg_type;
        STEP(start(seq, TAG_SEQ), "seq.start_construct(TAG_SEQ)");
        STEP(put_text(seq, TAG_PRINTSTR, or_empty(p->doc_name())),
             "comp.encode_octets(TAG_PRINTSTR, rep->doc_name())");
        STEP(put_text(seq, TAG_PRINTSTR, p->label_name()),
             "comp.encode_octets(TAG_PRINTSTR, rep->label_name())");
        STEP(pkg_type.encode_enum(TAG_ENUM, kind), "pkg_type.encode_enum(TAG_ENUM, type)");
        STEP(seq.add_component(pkg_type), "seq.add_component(pkg_type)");
        STEP(rv.add_component(seq), "rv.add_component(seq)");
        return true;
    };
    for (;;) {
        // A DERIVED FROM chain that comes back to a class already walked ends the query.
        if (!visited.insert(c).second) {
            mdr_raise(new MdrStringErrorX(MDR_ERR_ABSENT, c->alias().fiq()->doc_name(),
                                          c->alias().fiq()->label_name()));
            return false;
        }
        // The packages of the nearest class come first and its mandatory ones before its optional
        // ones. rv is extended as the walk goes on, so on a failure it holds a partial set and
        // only the false result counts.
        for (InfoRepository* p = c->pkginfo.fiq(); p; p = c->pkginfo.niq(p))
            if (!add(p, 0)) return false;
        for (OptPackageInfoRepository* p = c->optpkginfo.fiq(); p; p = c->optpkginfo.niq(p))
            if (!add(p, 1)) return false;
        // The walk follows the first entry of ocinfo and ends with success at a class that has
        // none.
        InfoRepository* super = c->ocinfo.fiq();
        if (!super) return true;
        OCRepository* next = nullptr;
        {
            PMIException inner;
            next = OCRepository::retrieve(super->doc_name(), super->label_name());
            if (!next)
                mdr_raise(
                    new MdrStringErrorX(MDR_ERR_ABSENT, super->doc_name(), super->label_name()));
        }
        if (!next) return false;
        c = next;
    }
}

// Takes a module name as PrintableString or a module OID. A module that is not found gives an
// empty rv and true, so a caller must test rv; only an argument that cannot be decoded is an
// error.
bool MdrGetActions::get_module(const Asn1Value& info, Asn1Value& rv) {
    Asn1Module m;
    if (mdr_has_tag(info, TAG_PRINTSTR)) {
        std::string name;
        STEP(mdr_octets(info, name), "av.decode_octets(du)");
        m = module_by_name(cut_at_nul(name));
    } else if (mdr_has_tag(info, TAG_OID)) {
        Oid oid;
        bool ok = false;
        try {
            ok = info.decode_oid(oid);
        } catch (ExceptionType* e) {
            delete e;
        }
        STEP(ok, "av.decode_oid(oid)");
        try {
            m = Asn1Module::find_module_by_oid(oid);
        } catch (ExceptionType* e) {
            delete e;
        }
    } else {
        return wrong_form();
    }
    rv = module_value(m);
    return true;
}

// The argument is { name, defining name, value }; the three go to lookup_type together, which
// finds the type that the value selects.
bool MdrGetActions::get_anytype(const Asn1Value& info, Asn1Value& rv) {
    STEP(mdr_has_tag(info, TAG_SEQ), "av.tag() == TAG_SEQ");
    Asn1Value anyname, defbyname, anyval;
    STEP(first_of(info, anyname), "av.first_component(anyname)");
    defbyname = anyname;
    STEP(next_of(info, defbyname), "av.next_component(anyname,defbyname)");
    anyval = defbyname;
    STEP(next_of(info, anyval), "av.next_component(defbyname,anyval)");
    std::string any_name, def_by_name;
    STEP(mdr_octets(anyname, any_name), "anyname.decode_octets(any_name)");
    STEP(mdr_octets(defbyname, def_by_name), "defbyname.decode_octets(def_by_name)");
    // Whatever the look-up records or throws is dropped: the frame takes the errors and is cleared
    // before it goes out of scope. A type that is not found is thus answered by an empty rv and
    // true, like an unknown module in get_module.
    PMIException frame;
    try {
        rv = type_value(Asn1Type::lookup_type(DataUnit(any_name.c_str()),
                                              DataUnit(def_by_name.c_str()), anyval));
    } catch (ExceptionType* e) {
        delete e;
        rv = Asn1Value();
    }
    frame.set(nullptr);
    return true;
}

// ---------------------------------------------------------------------------
// Queries on name bindings, attributes, behaviours, notifications and OIDs

namespace {

// The two directions are not alike. A name is turned into an OID, which is written to oid. For an
// OID the registry is only asked whether it knows a name for it: the name is dropped, oid stays as
// it was, and an unregistered OID fails.
bool resolve_name(MdrGetActions::TransType trans, const std::string& name, Oid& oid) {
    if (trans == MdrGetActions::TRANS_BY_LABEL) {
        bool ok = false;
        try {
            ok = OidNameRegistry::find_oid_by_name(DataUnit(name.c_str()), oid);
        } catch (ExceptionType* e) {
            delete e;
        }
        STEP(ok, "OidNameRegistry::find_oid_by_name(name,oid)");
        return true;
    }
    if (trans == MdrGetActions::TRANS_BY_OID) {
        DataUnit n;
        bool ok = false;
        try {
            ok = OidNameRegistry::find_name_by_oid(oid, n);
        } catch (ExceptionType* e) {
            delete e;
        }
        STEP(ok, "OidNameRegistry::find_name_by_oid(oid,name)");
        return true;
    }
    return wrong_form();
}

// Serves both directions of the name binding queries. The two arrays run in parallel: first[i]
// supplies the name and second[i] the OID that goes with it as [2], and the loop is bounded by the
// size of first.
bool nb_query(const Asn1Value& av, Asn1Value& rv, bool superior) {
    Oid oid;
    std::string name;
    MdrGetActions::TransType trans = MdrGetActions::TRANS_BY_OID;
    STEP(MdrGetActions::decode_oidname(av, oid, name, trans),
         "decode_oidname(av, oid, name, trans)");
    if (!resolve_name(trans, name, oid)) return false;
    OidArray first, second;
    if (superior)
        MdrSubr::get_derived_sup_nb(oid, first, second);
    else
        MdrSubr::get_derived_sub_nb(oid, first, second);
    STEP(start(rv, TAG_SEQ), "rv.start_construct(TAG_SEQ)");
    for (unsigned long i = 0; i < first.size; ++i) {
        std::string doc, label;
        // Entries whose registered name is missing or not in the quoted form are left out, so the
        // reply can be shorter than the arrays.
        if (!split_name(registered_name(first[i]), doc, label)) continue;
        Asn1Value seq;
        STEP(start(seq, TAG_SEQ), "sequence.start_construct(TAG_SEQ)");
        STEP(put_text(seq, TAG_CONT(0), label), "comp.encode_octets(TAG_CONT(0), ss+1)");
        // The meaning of [1] depends on the direction: for superiors it is the dotted OID of the
        // entry named in [0], for subordinates the document that its label belongs to.
        if (superior) {
            STEP(put_text(seq, TAG_CONT(1), mdr_dotted_oid(first[i])),
                 "comp.encode_octets(TAG_CONT(1), buf)");
        } else {
            STEP(put_text(seq, TAG_CONT(1), doc), "comp.encode_octets(TAG_CONT(1), s+1)");
        }
        STEP(put_text(seq, TAG_CONT(2), mdr_dotted_oid(second[i])),
             "comp.encode_octets(TAG_CONT(2), buf)");
        STEP(rv.add_component(seq), "rv.add_component(sequence)");
    }
    return true;
}

// Like the subordinate form of nb_query, with a fourth component per entry: the results of the
// look-ups in the name binding's behaviour text, or an empty SEQUENCE when no look-ups were asked
// for.
bool encode_nb_values(const Oid& oid, const Asn1Value& l, Asn1Value& rv) {
    OidArray subs, nbs;
    MdrSubr::get_subord_oc(oid, subs, nbs);
    STEP(start(rv, TAG_SEQ), "rv.start_construct(TAG_SEQ)");
    bool lookups = mdr_has_tag(l, TAG_SEQ) && l.num_comps() > 0;
    for (unsigned long i = 0; i < subs.size; ++i) {
        std::string doc, label;
        if (!split_name(registered_name(subs[i]), doc, label)) continue;
        Asn1Value entry, results;
        STEP(start(entry, TAG_SEQ), "sequence.start_construct(TAG_SEQ)");
        STEP(put_text(entry, TAG_CONT(0), label), "comp.encode_octets(TAG_CONT(0), ss+1)");
        STEP(put_text(entry, TAG_CONT(1), doc), "comp.encode_octets(TAG_CONT(1), s+1)");
        STEP(put_text(entry, TAG_CONT(2), mdr_dotted_oid(nbs[i])),
             "comp.encode_octets(TAG_CONT(2), buf)");
        // The name binding must be in the repository even when there are no look-ups; an entry
        // that is missing fails the whole reply.
        NBRepository* r = NBRepository::retrieve(nbs[i]);
        STEP(r, "r");
        if (lookups) {
            // Despite its name, package is the first behaviour reference of the name binding; its
            // definition is the text searched.
            InfoRepository* package = r->behaviours.fiq();
            STEP(package, "package");
            BehaviourRepository* b =
                BehaviourRepository::retrieve(package->doc_name(), package->label_name());
            STEP(b, "b");
            if (!MdrGetActions::behaviour_lookups(b->definition(), l, results)) return false;
        } else {
            STEP(start(results, TAG_SEQ), "looklist.start_construct(TAG_SEQ)");
        }
        STEP(entry.add_component(results), "sequence.add_component(lookresult)");
        STEP(rv.add_component(entry), "rv.add_component(sequence)");
    }
    return true;
}

}  // namespace

bool MdrGetActions::get_nb(const Asn1Value& info, Asn1Value& rv) {
    return nb_query(info, rv, false);
}

bool MdrGetActions::get_sup_nb(const Asn1Value& info, Asn1Value& rv) {
    return nb_query(info, rv, true);
}

// The argument has the same shape as that of get_oc_values: an identification and an optional
// look-up list, with av2 emptied when there is no second component.
bool MdrGetActions::get_nb_values(const Asn1Value& info, Asn1Value& rv) {
    Asn1Value av1, av2;
    mdr_first(info, av1);
    av2 = av1;
    if (!mdr_next(info, av2)) av2 = Asn1Value();
    std::string doc, label;
    Oid oid;
    TransType trans = TRANS_BY_OID;
    int type = 0;
    STEP(decode_template_id(av1, doc, label, oid, trans, type),
         "decode_template_id(av1, doc, label, oid, trans, type)");
    if (trans == TRANS_BY_LABEL) {
        bool ok = false;
        try {
            // The registry is asked with the label text alone; doc, though decoded, takes no part
            // in this look-up.
            ok = OidNameRegistry::find_oid_by_name(DataUnit(label.c_str()), oid);
        } catch (ExceptionType* e) {
            delete e;
        }
        STEP(ok, "OidNameRegistry::find_oid_by_name(label,oid)");
    }
    STEP(encode_nb_values(oid, av2, rv), "encode_nb_values(oid, av2, rv)");
    return true;
}

bool MdrGetActions::get_attr(const Asn1Value& info, Asn1Value& rv) {
    AttributeRepository* arp = find_template<AttributeRepository>(info);
    if (!arp) return false;
    STEP(encode_attr(arp, rv), "encode_attr(arp, rv)");
    return true;
}

// By label, the text is that of the behaviour named. By OID, the OID is that of an object class,
// and the text is the first behaviour of its first package. An unknown behaviour or class, or a
// package without behaviours, is answered with empty text and true; a class without packages, or a
// reference that does not resolve, is an error.
bool MdrGetActions::get_behaviour(const Asn1Value& info, Asn1Value& rv) {
    std::string doc, label;
    Oid oid;
    TransType trans = TRANS_BY_OID;
    int type = 0;
    STEP(decode_template_id(info, doc, label, oid, trans, type),
         "decode_template_id(av, doc, label, oid, trans, type)");
    // Sends the text under universal tag 25 and turns a missing definition into an empty one. It
    // fails only when the encoding does.
    auto answer = [&](const char* text) {
        rv = text_value(TAG_UNIV(25), or_empty(text));
        return static_cast<bool>(rv);
    };
    if (trans == TRANS_BY_LABEL) {
        BehaviourRepository* b = BehaviourRepository::retrieve(doc.c_str(), label.c_str());
        return answer(b ? b->definition() : "");
    }
    OCRepository* oc = OCRepository::retrieve(oid);
    if (!oc) return answer("");
    STEP(oc->pkginfo.nmq(), "oc->pkginfo.nmq()");
    InfoRepository* package = oc->pkginfo.fiq();
    PackageRepository* p = PackageRepository::retrieve(package->doc_name(), package->label_name());
    STEP(p, "p");
    if (!p->behaviourinfo.nmq()) return answer("");
    InfoRepository* behav = p->behaviourinfo.fiq();
    BehaviourRepository* brptr =
        BehaviourRepository::retrieve(behav->doc_name(), behav->label_name());
    STEP(brptr, "brptr");
    return answer(brptr->definition());
}

// The notifications come from the processed form of the class and are given by document and label
// alone. None of them is looked up, so an undefined one is still listed.
bool MdrGetActions::get_notifs_by_oc(const Asn1Value& info, Asn1Value& rv) {
    OCRepository* r = find_template<OCRepository>(info);
    if (!r) return false;
    STEP(start(rv, TAG_SET), "rv.start_construct(TAG_SET)");
    OCProcessedInfo* ocp = r->get_processed_info();
    STEP(ocp, "ocp = r->get_processed_info()");
    auto& notifs = ocp->notifications();
    for (size_t i = 0; i < notifs.entries(); ++i) {
        Asn1Value seq;
        STEP(start(seq, TAG_SEQ), "seq.start_construct(TAG_SEQ)");
        STEP(put_text(seq, TAG_PRINTSTR, or_empty(notifs.at(i)->doc_name())),
             "doc.encode_octets(TAG_PRINTSTR, ni->doc_name())");
        STEP(put_text(seq, TAG_PRINTSTR, notifs.at(i)->label_name()),
             "lab.encode_octets(TAG_PRINTSTR, ni->label_name())");
        STEP(rv.add_component(seq), "rv.add_component(seq)");
    }
    return true;
}

// Only a plain OID is accepted, not the document and label form that the template queries take.
// attribute_ids builds the reply and records its own errors.
bool MdrGetActions::get_notification_attributes(const Asn1Value& info, Asn1Value& rv) {
    if (!mdr_has_tag(info, TAG_OID)) return wrong_form();
    std::string contents;
    STEP(mdr_octets(info, contents), "av.decode_octets(notif_oid)");
    Oid notif_oid = stored_oid_of(contents);
    NotificationRepository* notif = NotificationRepository::retrieve(notif_oid);
    if (!notif) {
        mdr_raise(new NoSuchX("Failed \"notif\" in %s line %d", kGetFile, __LINE__));
        return false;
    }
    return attribute_ids(*notif, rv);
}

bool MdrGetActions::get_oid(const Asn1Value& info, Asn1Value& rv) {
    std::string doc, label;
    Oid oid;
    TransType trans = TRANS_BY_OID;
    int type = 0;
    STEP(decode_oid(info, doc, label, oid, trans, type),
         "decode_oid(av, doc, label, oid, trans, type)");
    // An empty document means a label-only request, also when the sender gave a document and label
    // pair with an empty document. The reply is then the registry's name list retagged to [1],
    // whereas encode_oid gives a SEQUENCE, so the tag tells the two kinds of reply apart.
    if (trans == TRANS_BY_LABEL && doc.empty()) {
        rv = OIDRepository::get_oid_name_list_str(cut_at_nul(label).c_str());
        STEP(rv && rv.retag(TAG_CONT(1)), "rv.retag(TAG_CONT(1))");
        return true;
    }
    OIDRepository* r = trans == TRANS_BY_OID ? OIDRepository::retrieve(oid)
                                             : OIDRepository::retrieve(doc.c_str(), label.c_str());
    STEP(r, "r");
    STEP(encode_oid(*r, rv), "encode_oid(*r, rv)");
    return true;
}

// The argument is decoded before the frame below is opened, so a malformed argument is recorded
// with the caller, while errors of the look-ups land in the frame and are sorted out there.
bool MdrGetActions::get_oidname(const Asn1Value& info, Asn1Value& rv) {
    Oid oid;
    std::string name;
    TransType trans = TRANS_BY_OID;
    STEP(decode_oidname(info, oid, name, trans), "decode_oidname(av, oid, name, trans)");
    PMIException frame;
    if (trans == TRANS_BY_LABEL) {
        // The reply is built over the label's octets: it gets a copy of its own, since
        // `name` is gone before the reply is encoded.
        DataUnit du = DataUnit(name.c_str()).copy();
        bool ok = false;
        try {
            ok = get_oid_name_list(du, rv);
        } catch (ExceptionType* e) {
            delete e;
        }
        // Clears what the look-up recorded. An unknown name therefore comes back as false with no
        // error left in this frame.
        frame.set(nullptr);
        return ok;
    }
    DataUnit n;
    bool ok = false;
    try {
        ok = OidNameRegistry::find_name_by_oid(oid, n);
    } catch (ExceptionType* e) {
        delete e;
    }
    Asn1Value pair;
    // The pair is wrapped in a SET of one. rv is assigned only when every part has succeeded, so a
    // failed query leaves it unchanged.
    if (ok && encode_oidname(oid, du_text(n), pair)) {
        Asn1Value set;
        if (start(set, TAG_SET) && set.add_component(pair)) {
            rv = set;
            frame.set(nullptr);
            return true;
        }
    }
    // Only an error other than a plain refusal is passed on.
    if (static_cast<ExceptionValue>(frame) != NoException &&
        static_cast<ExceptionValue>(frame) != InvalidXValue)
        mdr_reraise(frame);
    // The frame is cleared on this path too, after an error worth passing on has been handed out
    // by mdr_reraise.
    frame.set(nullptr);
    return false;
}

bool MdrGetActions::get_parameter(const Asn1Value&, Asn1Value&) {
    return wrong_form();
}
bool MdrGetActions::get_action(const Asn1Value&, Asn1Value&) {
    return wrong_form();
}
bool MdrGetActions::get_notification(const Asn1Value&, Asn1Value&) {
    return wrong_form();
}
bool MdrGetActions::get_attrsecty(const Asn1Value&, Asn1Value&) {
    return wrong_form();
}
bool MdrGetActions::get_actionsecty(const Asn1Value&, Asn1Value&) {
    return wrong_form();
}

// ---------------------------------------------------------------------------
// Repository dumps

bool MdrGetActions::decode_rep_req(const Asn1Value& av, Oid& oid, MdrDocLabel& dl) {
    // Takes the argument of the dump queries: [1] OID contents, or [2] { document, label }. Any
    // other value also returns true, with oid and dl untouched; the callers deal with it, dump by
    // refusing an empty OID and encode_pack_rep by a look-up that has nothing to go by.
    if (mdr_has_tag(av, TAG_CONT(1))) {
        std::string contents;
        bool ok = mdr_octets(av, contents);
        // The contents must form an OID: whole arcs, none of them padded.
        if (ok) {
            // In an OID's contents each arc is a run of octets with the top bit set, closed by one
            // with it clear. So the last octet must have it clear, and an arc must not begin with
            // 0x80, a leading zero. 2A 88 37 passes; 2A 86 fails because its last arc is
            // unfinished, and 2A 80 01 because its second arc is padded.
            ok = !contents.empty() && !(static_cast<unsigned char>(contents.back()) & 0x80);
            bool arc_start = true;
            for (unsigned char c : contents) {
                if (arc_start && c == 0x80) ok = false;
                arc_start = !(c & 0x80);
            }
        }
        if (!ok) {
            mdr_raise(new MdrAsn1ErrorX(4, av));
            return false;
        }
        oid = stored_oid_of(contents);
        return true;
    }
    if (mdr_has_tag(av, TAG_CONT(2))) {
        Asn1Value elem;
        std::string tmp;
        STEP(first_of(av, elem), "av.first_component(elem)");
        STEP(mdr_octets(elem, tmp), "elem.decode_octets(tmp)");
        dl.doc = cut_at_nul(tmp);
        STEP(next_of(av, elem), "av.next_component(elem,elem)");
        STEP(mdr_octets(elem, tmp), "elem.decode_octets(tmp)");
        dl.label = cut_at_nul(tmp);
        OIDRepository* r = OIDRepository::retrieve(dl.doc.c_str(), dl.label.c_str());
        // A name that is not in the OID table leaves oid empty and is no error here, since a
        // package can exist without an OID. dl keeps the names for that case.
        if (r) oid = r->oid_value();
        return true;
    }
    return true;
}

namespace {

bool put_unsigned(Asn1Value& out, const Asn1Tag& tag, unsigned long v) {
    Asn1Value c;
    return c.encode_unsigned(tag, v) && out.add_component(c);
}

// A type that is missing or has no value form adds nothing and counts as success, so the field is
// simply absent from the reply. The tag then tells the reader which of the optional types is
// present.
bool put_retagged_type(Asn1Value& out, const Asn1Type& t, const Asn1Tag& tag) {
    Asn1Value v = type_value(t);
    if (!v) return true;
    Asn1Value c = v.copy();
    return c.retag(tag) && out.add_component(c);
}

}  // namespace

// Gives a flat SEQUENCE: document and label pairs, [2] OID, [2] standard events as an unsigned
// number, [3] superclasses, [4] mandatory packages, [5] optional packages. The two [2] fields can
// be told apart by order alone, so they must stay in this order. rv is set at the very end and is
// unchanged after a failure.
bool MdrGetActions::encode_oc_rep(const Oid& oid, Asn1Value& rv) {
    OCRepository* r = OCRepository::retrieve(oid);
    STEP(r, "r = OCRepository::retrieve(oid)");
    Asn1Value encoded_oc, supers, mandas, opts;
    STEP(start(encoded_oc, TAG_SEQ), "encoded_oc.start_construct(TAG_SEQ)");
    STEP(encode_doc_n_label(*r, encoded_oc), "encode_doc_n_label(*r,encoded_oc)");
    STEP(put_oid(encoded_oc, TAG_CONT(2), r->oid_value()), "comp.encode_oid(TAG_CONT(2), oid)");
    STEP(put_unsigned(encoded_oc, TAG_CONT(2), r->std_events()),
         "comp.encode_unsigned(TAG_CONT(2), r->std_events())");
    STEP(reference_list(r->ocinfo, TAG_CONT(3), supers), "supers");
    if (has_references(supers))
        STEP(encoded_oc.add_component(supers), "encoded_oc.add_component(supers)");
    STEP(reference_list(r->pkginfo, TAG_CONT(4), mandas), "mandas");
    STEP(encoded_oc.add_component(mandas), "encoded_oc.add_component(mandas)");
    STEP(reference_list(r->optpkginfo, TAG_CONT(5), opts), "opts");
    if (has_references(opts))
        STEP(encoded_oc.add_component(opts), "encoded_oc.add_component(opts)");
    rv = encoded_oc;
    return true;
}

bool MdrGetActions::encode_pack_rep(const Oid& oid, const MdrDocLabel& dl, Asn1Value& rv) {
    PackageRepository* r = nullptr;
    // An OID takes precedence; the names are used only when decode_rep_req found none for them.
    if (oid.size()) {
        r = PackageRepository::retrieve(oid);
        STEP(r, "(r = PackageRepository::retrieve(oid))");
    } else {
        LabelRepositoryElem* le = nullptr;
        r = PackageRepository::retrieve(dl.doc_name(), dl.label_name(), le);
        STEP(r, "r = PackageRepository::retrieve(dl.doc_name(),dl.label_name(),le)");
    }
    Asn1Value pack, attrs, acts, notifs;
    STEP(start(pack, TAG_SEQ), "pack.start_construct(TAG_SEQ)");
    STEP(encode_doc_n_label(*r, pack), "encode_doc_n_label(*r,pack)");
    // The OID field is present only if the package was found by OID. For a package without one,
    // the attribute list [3] follows the names directly.
    if (oid.size())
        STEP(put_oid(pack, TAG_CONT(2), r->oid_value()), "comp.encode_oid(TAG_CONT(2), oid)");
    // The attribute list is written even when it is empty, unlike the action and notification
    // lists [6] and [7] below.
    STEP(start(attrs, TAG_CONT(3)), "attrs.start_construct(TAG_CONT(3))");
    for (AttributeInfoRepository* air = r->attrinfo.fiq(); air; air = r->attrinfo.niq(air)) {
        Asn1Value entry;
        STEP(start(entry, TAG_SEQ), "entry.start_construct(TAG_SEQ)");
        STEP(put_text(entry, TAG_PRINTSTR, or_empty(air->doc_name())), "entry.add_component(doc)");
        STEP(put_text(entry, TAG_CONT(1), air->label_name()), "entry.add_component(label)");
        // Property flags go out as the raw number, not as the ENUMERATED set of props_set, and are
        // left out when zero.
        if (air->props)
            STEP(put_unsigned(entry, TAG_CONT(2), air->props),
                 "comp1.encode_int(TAG_INT,props[i])");
        // The number beside each value is its context tag. Since missing ones are skipped, the tag
        // is the only way to tell, say, an initial value [4] from a default value [3].
        const std::pair<Asn1Value, int> items[] = {{air->default_val, 3},
                                                   {air->initial_val, 4},
                                                   {type_value(air->permitted_vals), 5},
                                                   {type_value(air->required_vals), 6}};
        for (auto& it : items) {
            if (!it.first) continue;
            // The value is turned into its encoded octets, and these are carried as an octet
            // string under the context tag. The reader has to decode them once more to get the
            // value or the type.
            DataUnit ber = it.first;
            STEP(put_text(entry, TAG_CONT(it.second),
                          std::string_view(
                              reinterpret_cast<const char*>(static_cast<const unsigned char*>(ber)),
                              ber.size())),
                 "comp.encode_octets(TAG_CONT(n), encoding)");
        }
        STEP(attrs.add_component(entry), "attrs.add_component(entry)");
    }
    STEP(pack.add_component(attrs), "pack.add_component(attrs)");
    STEP(reference_list(r->actioninfo, TAG_CONT(6), acts), "acts");
    if (has_references(acts)) STEP(pack.add_component(acts), "pack.add_component(acts)");
    STEP(reference_list(r->notifinfo, TAG_CONT(7), notifs), "notifs");
    if (has_references(notifs)) STEP(pack.add_component(notifs), "pack.add_component(notifs)");
    rv = pack;
    return true;
}

// The reply mixes two attributes: names, OID and matching rule come from the one asked for, while
// the syntax comes from the end of its derivation chain.
bool MdrGetActions::encode_attr_rep(const Oid& oid, Asn1Value& rv) {
    if (mdr_info.is_on()) mdr_info.print("In encode_attr_rep() function \n");
    AttributeRepository* r = AttributeRepository::retrieve(oid);
    STEP(r, "r = AttributeRepository::retrieve(oid)");
    // Down the derivation to the attribute whose syntax names a type; a chain that comes
    // back to an attribute already met fails like a reference that does not resolve.
    AttributeRepository* rnew = r;
    std::set<const AttributeRepository*> visited{rnew};
    while (rnew->syntax_kind() != NAMED_SYNTAX) {
        LabelRepositoryElem* le = nullptr;
        const InfoReference& info = rnew->info();
        // Only a derived attribute that names its source can be followed; any other kind without a
        // named syntax ends in null and so in the failure below. or_empty covers a reference
        // without a document.
        rnew = rnew->syntax_kind() == DERIVED_ATTR && info.label_name()
                   ? AttributeRepository::retrieve(or_empty(info.doc_name()), info.label_name(), le)
                   : nullptr;
        // Example: A derives from B and B from A. A is in the set from the start, B is added, and
        // A cannot be added again, so the walk ends there instead of going round for ever.
        if (rnew && !visited.insert(rnew).second) rnew = nullptr;
        STEP(rnew,
             "rnew = AttributeRepository::retrieve(rnew->info.doc_name(), "
             "rnew->info.label_name(),le)");
    }
    Asn1Value attr, syntax;
    STEP(start(attr, TAG_SEQ), "attr.start_construct(TAG_SEQ)");
    STEP(encode_doc_n_label(*r, attr), "encode_doc_n_label(*r,attr)");
    STEP(put_oid(attr, TAG_CONT(2), r->oid_value()), "comp.encode_oid(TAG_CONT(2), oid)");
    STEP(encode_attrsyntax(rnew, syntax), "encode_attrsyntax(rnew,syntax)");
    STEP(attr.add_component(syntax), "attr.add_component(syntax)");
    STEP(put_unsigned(attr, TAG_CONT(4), r->match_rule()),
         "comp.encode_unsigned(TAG_CONT(4), match)");
    rv = attr;
    return true;
}

// The four arrays run in parallel, one index per name binding. Each element holds document and
// label pairs, three OIDs in the order superior, naming attribute, name binding, and the
// properties as INTEGER. The OIDs share one tag, so their order is their only mark. No name
// bindings at all give an empty list and true.
bool MdrGetActions::encode_nb_rep(const Oid& oid, Asn1Value& rv) {
    if (mdr_info.is_on()) mdr_info.print("In encode_nb_rep() function \n ");
    OidArray sups, nms, nb_oid;
    intArray props;
    MdrSubr::get_derived_sup_nb_detail(oid, sups, nms, nb_oid, props);
    Asn1Value list;
    STEP(start(list, TAG_SEQ), "list.start_construct(TAG_SEQ)");
    for (unsigned long i = 0; i < nb_oid.size; ++i) {
        OIDRepository* r = OIDRepository::retrieve(nb_oid[i]);
        STEP(r, "r = OIDRepository::retrieve(nb_oid[i])");
        Asn1Value elem, comp1;
        STEP(start(elem, TAG_SEQ), "elem.start_construct(TAG_SEQ)");
        STEP(encode_doc_n_label(*r, elem), "encode_doc_n_label(*r,elem)");
        STEP(put_oid(elem, TAG_OID, sups[i]), "comp.encode_oid(TAG_OID, sup)");
        STEP(put_oid(elem, TAG_OID, nms[i]), "comp.encode_oid(TAG_OID, nm)");
        STEP(put_oid(elem, TAG_OID, nb_oid[i]), "comp.encode_oid(TAG_OID, nb)");
        STEP(comp1.encode_int(TAG_INT, props[i]) && elem.add_component(comp1),
             "comp1.encode_int(TAG_INT,props[i])");
        STEP(list.add_component(elem), "list.add_component(elem)");
    }
    rv = list;
    return true;
}

// Describes a single name binding, where the OID is that of the binding itself. Its element has
// one OID more than those of encode_nb_rep: superior, subordinate, naming attribute, name binding.
bool MdrGetActions::encode_nb_info(const Oid& nb_oid, Asn1Value& rv) {
    if (mdr_info.is_on()) mdr_info.print("In encode_nb_info() function \n ");
    NBRepository* nb = NBRepository::retrieve(nb_oid);
    STEP(nb, "nb = NBRepository::retrieve(nb_oid)");
    LabelRepositoryElem* le = nullptr;
    OCRepository* sub = nullptr;
    // Each of the three parties is stored either as a document and label reference or as an OID.
    // The document name decides: when it is set the reference is used, otherwise the OID. A
    // reference that fails to resolve is an error; the OID is not tried as a second way.
    if (nb->inferior.doc_name()) {
        sub = OCRepository::retrieve(nb->inferior.doc_name(), or_empty(nb->inferior.label_name()),
                                     le);
        STEP(sub,
             "(sub = OCRepository::retrieve( nb->inferior.doc_name(), nb->inferior.label_name(), "
             "le))");
    } else {
        sub = OCRepository::retrieve(nb->inferior_oc);
        STEP(sub, "sub = OCRepository::retrieve(nb->inferior_oc)");
    }
    OCRepository* sup = nullptr;
    if (nb->superior.doc_name()) {
        sup = OCRepository::retrieve(nb->superior.doc_name(), or_empty(nb->superior.label_name()),
                                     le);
        STEP(sup,
             "(sup = OCRepository::retrieve( nb->superior.doc_name(), nb->superior.label_name(), "
             "le))");
    } else {
        sup = OCRepository::retrieve(nb->superior_oc);
        STEP(sup, "sup = OCRepository::retrieve(nb->superior_oc)");
    }
    AttributeRepository* nm = nullptr;
    if (nb->naming.doc_name()) {
        nm = AttributeRepository::retrieve(nb->naming.doc_name(), or_empty(nb->naming.label_name()),
                                           le);
        STEP(nm,
             "(nm = AttributeRepository::retrieve( nb->naming.doc_name(), nb->naming.label_name(), "
             "le))");
    } else {
        nm = AttributeRepository::retrieve(nb->naming_attr);
        STEP(nm, "nm = AttributeRepository::retrieve( nb->naming_attr)");
    }
    OIDRepository* r = OIDRepository::retrieve(nb_oid);
    STEP(r, "r = OIDRepository::retrieve(nb_oid)");
    Asn1Value elem, comp1;
    STEP(start(elem, TAG_SEQ), "elem.start_construct(TAG_SEQ)");
    STEP(encode_doc_n_label(*r, elem), "encode_doc_n_label(*r,elem)");
    // The OIDs are taken from the objects found, so a binding stored by reference also yields
    // them.
    STEP(put_oid(elem, TAG_OID, sup->oid_value()), "comp.encode_oid(TAG_OID, sup)");
    STEP(put_oid(elem, TAG_OID, sub->oid_value()), "comp.encode_oid(TAG_OID, sub)");
    STEP(put_oid(elem, TAG_OID, nm->oid_value()), "comp.encode_oid(TAG_OID, nm)");
    STEP(put_oid(elem, TAG_OID, nb_oid), "comp.encode_oid(TAG_OID, nb)");
    STEP(comp1.encode_int(TAG_INT, static_cast<long>(nb->props)) && elem.add_component(comp1),
         "comp1.encode_int(TAG_INT,nb->props)");
    rv = elem;
    return true;
}

// The types are optional: information syntax [3] and reply syntax [4] are absent when the action
// has none. The confirmed flag before them is written in either case.
bool MdrGetActions::encode_action_rep(const Oid& oid, Asn1Value& rv) {
    if (mdr_info.is_on()) mdr_info.print("In encode_action_rep() function \n ");
    ActionRepository* r = ActionRepository::retrieve(oid);
    STEP(r, "r = ActionRepository::retrieve(oid)");
    Asn1Value act, mode;
    STEP(start(act, TAG_SEQ), "act.start_construct(TAG_SEQ)");
    STEP(encode_doc_n_label(*r, act), "encode_doc_n_label(*r,act)");
    STEP(put_oid(act, TAG_CONT(2), r->oid_value()), "comp.encode_oid(TAG_CONT(2), oid)");
    STEP(mode.encode_boolean(TAG_UNIV(1), r->confirmed()) && act.add_component(mode),
         "comp.encode_boolean(TAG_BOOL, mode)");
    STEP(put_retagged_type(act, r->info_syntax, TAG_CONT(3)), "info_syntax.retag(TAG_CONT(3))");
    STEP(put_retagged_type(act, r->reply_syntax, TAG_CONT(4)), "reply_syntax.retag(TAG_CONT(4))");
    rv = act;
    return true;
}

// Tag [2] occurs twice: first for the OID, then for the information syntax, which is optional. A
// second [2] is therefore the syntax; the reply syntax is [3] and the attribute list [4].
bool MdrGetActions::encode_notif_rep(const Oid& oid, Asn1Value& rv) {
    if (mdr_info.is_on()) mdr_info.print("In encode_notif_rep() function \n ");
    NotificationRepository* r = NotificationRepository::retrieve(oid);
    STEP(r, "r = NotificationRepository::retrieve(oid)");
    Asn1Value notif, ids;
    STEP(start(notif, TAG_SEQ), "notif.start_construct(TAG_SEQ)");
    STEP(encode_doc_n_label(*r, notif), "encode_doc_n_label(*r,notif)");
    STEP(put_oid(notif, TAG_CONT(2), r->oid_value()), "comp.encode_oid(TAG_CONT(2), oid)");
    STEP(put_retagged_type(notif, r->info_syntax, TAG_CONT(2)), "info_syntax.retag(TAG_CONT(2))");
    STEP(put_retagged_type(notif, r->reply_syntax, TAG_CONT(3)), "reply_syntax.retag(TAG_CONT(3))");
    STEP(start(ids, TAG_CONT(4)), "ids.start_construct(TAG_CONT(4))");
    // The attribute references are written as document, label and field name without being looked
    // up, so an attribute the repository lacks does not fail this dump, while it does fail
    // attribute_ids.
    for (AndAttrIdInfoRepository* a = r->and_attr_ids.fiq(); a; a = r->and_attr_ids.niq(a)) {
        Asn1Value entry;
        STEP(start(entry, TAG_SEQ), "entry.start_construct(TAG_SEQ)");
        STEP(put_text(entry, TAG_PRINTSTR, or_empty(a->doc_name())), "entry.add_component(doc)");
        STEP(put_text(entry, TAG_CONT(1), a->label_name()), "entry.add_component(label)");
        STEP(put_text(entry, TAG_CONT(2), a->field_name()), "entry.add_component(field)");
        STEP(ids.add_component(entry), "ids.add_component(entry)");
    }
    if (ids.num_comps()) STEP(notif.add_component(ids), "notif.add_component(ids)");
    rv = notif;
    return true;
}

namespace {

// The shared course of the dumps that need an OID: decode the request, encode into a local value,
// and hand that over only on success, so rv is unchanged after a failure.
bool dump(const char* name, const Asn1Value& av, Asn1Value& rv,
          bool (*enc)(const Oid&, Asn1Value&)) {
    if (mdr_info.is_on()) mdr_info.print("\n\nMdrGetActions::%s :\n\n", name);
    Oid oid;
    MdrDocLabel dl;
    STEP(MdrGetActions::decode_rep_req(av, oid, dl), "decode_rep_req(av,oid,dl)");
    // No OID means a request of another shape or a name that is not registered. It is refused here
    // without an error being recorded, and the encoders can count on an OID that is not empty.
    if (!oid.size()) return false;
    Asn1Value out;
    if (!enc(oid, out)) return false;
    rv = out;
    return true;
}

}  // namespace

bool MdrGetActions::get_oc_rep(const Asn1Value& info, Asn1Value& rv) {
    return dump("get_oc_rep", info, rv, &encode_oc_rep);
}
// Here the OID goes to MdrSubr, which collects the bindings to list; get_nb_info below expects the
// OID of one name binding instead.
bool MdrGetActions::get_nb_rep(const Asn1Value& info, Asn1Value& rv) {
    return dump("get_nb_rep", info, rv, &encode_nb_rep);
}
bool MdrGetActions::get_attr_rep(const Asn1Value& info, Asn1Value& rv) {
    return dump("get_attr_rep", info, rv, &encode_attr_rep);
}
bool MdrGetActions::get_action_rep(const Asn1Value& info, Asn1Value& rv) {
    return dump("get_action_rep", info, rv, &encode_action_rep);
}
bool MdrGetActions::get_notif_rep(const Asn1Value& info, Asn1Value& rv) {
    return dump("get_notif_rep", info, rv, &encode_notif_rep);
}
bool MdrGetActions::get_nb_info(const Asn1Value& info, Asn1Value& rv) {
    return dump("get_nb_info", info, rv, &encode_nb_info);
}
// Does not go through dump, which refuses an empty OID: a package may have none, and then
// encode_pack_rep finds it by the names in dl.
bool MdrGetActions::get_pack_rep(const Asn1Value& info, Asn1Value& rv) {
    if (mdr_info.is_on()) mdr_info.print("\n\nMdrGetActions::get_pack_rep :\n\n");
    Oid oid;
    MdrDocLabel dl;
    STEP(decode_rep_req(info, oid, dl), "decode_rep_req(av,oid,dl)");
    Asn1Value out;
    if (!encode_pack_rep(oid, dl, out)) return false;
    rv = out;
    return true;
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef GET_FAILED
#undef STEP
