// Run-time composition of classes known only to the metadata repository.
#include "mis/MdrCompose.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "mis/ActionSecty.h"
#include "mis/AttrSecty.h"
#include "mis/MdrAccess.h"
#include "mis/MdrError.h"
#include "mis/OCProcessedInfo.h"
#include "mis/ObjMethMOC.h"
#include "mis/Repository.h"
#include "pmi/PMIException.h"

namespace {

// Turns an OID argument into a composed object class. The entry point mdr_compose_oc decodes the
// OID, takes the class from the repository or fetches it, refuses one that is already registered,
// and chooses the plain or the event-record path by ancestry. Either path divides the class's
// attributes between top's secretary and a second one, then passes both lists to
// enter_and_compose. That step enters the attribute, action and implementation entries in this
// order, because the last refers to the first two by name, and composes at the end. A failure
// raises an error and returns false, so callers simply pass the false on.
const char* const X721 = "Rec. X.721 | ISO/IEC 10165-2 : 1992";
const char* const VX = "VX";
// Built on first call, so code that runs during another source's static initialisation still gets
// a constructed Oid.
const Oid& oc_top() {
    static const Oid o("2.9.3.2.3.14");
    return o;
}
const Oid& oc_evr() {
    static const Oid o("2.9.3.2.3.5");
    return o;
}

const char* const kTopNames[4] = {"objectClass", "nameBinding", "packages", "allomorphs"};
const char* const kEvrNames[6] = {"logRecordId",           "loggingTime", "managedObjectClass",
                                  "managedObjectInstance", "eventType",   "eventTime"};

// A failed check: InvalidX naming it, unless an error is already current.
bool check_failed(const char* text, int line) {
    mdr_raise(new InvalidX("Failed \"%s\" in %s line %d", text, __FILE__, line));
    return false;
}
// The text in the error is the source text of the expression, so renaming a variable inside a
// check changes the message a caller sees. The macro returns from the enclosing function, which
// must therefore return bool.
#define COMPOSE_CHECK(expr) \
    do {                    \
        if (!(expr)) return check_failed(#expr, __LINE__); \
    } while (0)

bool no_memory() {
    mdr_raise(new ResourceLimX);
    return false;
}

// The document has to match as well as the label: an attribute of another document that is also
// called "packages" counts as the class's own.
bool is_x721(const AttributeInfoRepository* a, const char* const* names, int n) {
    const char* doc = a->doc_name();
    if (!doc || std::strcmp(doc, X721) != 0) return false;
    for (int i = 0; i < n; ++i)
        if (std::strcmp(a->label_name(), names[i]) == 0) return true;
    return false;
}

bool is_top_attr(const AttributeInfoRepository* a) {
    return is_x721(a, kTopNames, 4);
}

bool is_evr_attr(const AttributeInfoRepository* a) {
    return is_x721(a, kEvrNames, 6);
}

// The class's attribute list in order, walked once (the list's own indexing walks from
// its start on every call).
std::vector<AttributeInfoRepository*> attribute_list(OCProcessedInfo& info) {
    // Emptied by the loop below, so it has to be a list object of its own. The vector only borrows
    // the attribute pointers; nothing here frees them.
    RWTPtrSlist<AttributeInfoRepository> walk = info.attributes();
    std::vector<AttributeInfoRepository*> v;
    v.reserve(walk.entries());
    while (AttributeInfoRepository* a = walk.removeFirst()) v.push_back(a);
    return v;
}

// The class's first (document, label) name.
bool first_name(OCRepository& ref, std::string& doc, std::string& label) {
    LabelRepositoryElem* n = ref.alias().fiq();
    // A class without a complete name is reported as ResourceLimX, just like an allocation
    // failure.
    if (!n || !n->doc_name() || !n->label_name()) return no_memory();
    doc = n->doc_name();
    label = n->label_name();
    return true;
}

std::string label_of(const char* format, const std::string& l) {
    // Large enough for any label: the two characters of "%s" are counted but not printed. With
    // "%s-impl-attr" and the label "foo" this gives 3 + 12 + 1 = 16 bytes for 14 used.
    std::vector<char> buf(l.size() + std::strlen(format) + 1);
    std::snprintf(buf.data(), buf.size(), format, l.c_str());
    return buf.data();
}

bool fill_top(OCImplElement& e) {
    e.secty.set(X721, "topAttrSecty");
    if (!e.attrs.alloc(4)) return no_memory();
    for (int i = 0; i < 4; ++i) e.attrs[i].set(X721, kTopNames[i]);
    return true;
}

// Runs f under a frame of its own whose error is dropped (the caller reports the failure
// its own way, outside that frame).
template <class F>
bool quietly(F f) {
    PMIException frame;
    bool ok = false;
    try {
        // Failure reaches this point as a false result or as a thrown ExceptionType pointer, which
        // is owned and deleted here. Exceptions of other types, such as std::bad_alloc, pass
        // through to the caller.
        ok = f();
    } catch (ExceptionType* e) {
        delete e;
        ok = false;
    }
    frame.set(nullptr);
    return ok;
}

// Enters the three implementation entries, their factories, and composes the class.
bool enter_and_compose(OCRepository& ref, const std::string& doc, const char* const formats[3],
                       AttrSectyInfoRepositoryArray& input, OCImplElementArray& output,
                       InfoReferenceArray& contain, InfoReferenceArray& instance,
                       const std::string& l) {
    const Oid& c = ref.oid_value();
    const Oid attr_oid = mdr_compose_arc(c, 91), action_oid = mdr_compose_arc(c, 92),
              impl_oid = mdr_compose_arc(c, 93);
    if (!attr_oid.size() || !action_oid.size() || !impl_oid.size()) return no_memory();
    const std::string attr_label = label_of(formats[0], l), action_label = label_of(formats[1], l),
                      impl_label = label_of(formats[2], l);
    // The specific error is raised only after quietly has returned; raised inside, it would be
    // dropped together with that frame's own error.
    if (!quietly([&] {
            return AttrSectyRepository::insert(doc.c_str(), attr_label.c_str(), attr_oid, input,
                                               output, 1) != nullptr;
        })) {
        mdr_raise(new MdrStringErrorX(MDR_ERR_NOT_ENTERED, doc.c_str(), attr_label.c_str()));
        return false;
    }
    // A factory already registered under this OID is kept, so a second one is not created for it.
    if (!AttrSectyRegistry::find(attr_oid) &&
        !new (std::nothrow) AttrSectyRegistry(attr_oid, nullptr, nullptr, nullptr))
        return no_memory();
    // Both stay empty: the action-secretary is entered with no actions and no secretaries below
    // it.
    ActionSectyInfoRepositoryArray no_actions;
    OCImplElementArray no_subs;
    if (!quietly([&] {
            return ActionSectyRepository::insert(doc.c_str(), action_label.c_str(), action_oid,
                                                 no_actions, no_subs, 1) != nullptr;
        })) {
        mdr_raise(new MdrStringErrorX(MDR_ERR_NOT_ENTERED, doc.c_str(), action_label.c_str()));
        return false;
    }
    if (!ActionSectyRegistry::find(action_oid) &&
        !new (std::nothrow) ActionSectyRegistry(action_oid, nullptr, nullptr, nullptr))
        return no_memory();
    if (!quietly([&] {
            // The two secretaries are referred to by document and label, not by OID, so these
            // strings must be the ones used in the inserts above.
            return OCImplRepository::insert(doc.c_str(), impl_label.c_str(), impl_oid,
                                            InfoReference(doc.c_str(), attr_label.c_str()),
                                            InfoReference(doc.c_str(), action_label.c_str()),
                                            contain, instance, 1, 0) != nullptr;
        })) {
        mdr_raise(new MdrStringErrorX(MDR_ERR_NOT_ENTERED, doc.c_str(), impl_label.c_str()));
        return false;
    }
    // These two names show up in the error text of the check below.
    const Oid& ocoid = c;
    const Oid& ocimploid = impl_oid;
    COMPOSE_CHECK(ObjMethMOC::compose_oc(ocoid, ocimploid));
    return true;
}

// The server said it does not know the class: the fetch's error becomes code 8.
bool server_does_not_know(const PMIException& frame) {
    // The decision rests on the wording of the reason. Should that text change, an unknown class
    // would be reported with the fetch's own error instead of code 8.
    const ExceptionType* e = frame.get();
    return e && e->type() == ProcessFailXValue &&
           std::strstr(e->reason(), "is not known to the metadata repository server");
}

}  // namespace

Oid mdr_compose_arc(const Oid& c, uint32_t n) {
    if (!c.size()) return Oid();
    const unsigned char* p = static_cast<const unsigned char*>(c);
    std::vector<unsigned char> bytes(p, p + c.size());
    // Five groups of 7 bits hold any 32-bit arc.
    unsigned char sub[5];
    int k = 0;
    // Groups are collected lowest first and appended highest first, with the top bit set on all
    // but the last. For n = 200 sub holds 0x48, 0x01 and the bytes appended are 0x81, 0x48; 91 is
    // the single byte 0x5B. Testing n at the end of the loop gives an arc of 0 its one byte.
    do {
        sub[k++] = static_cast<unsigned char>(n & 0x7F);
        n >>= 7;
    } while (n);
    while (k > 0) {
        --k;
        bytes.push_back(static_cast<unsigned char>(sub[k] | (k ? 0x80 : 0)));
    }
    return Oid(DataUnit(bytes.size(), bytes.data()));
}

bool mdr_compose_decode_oid(const Asn1Value& arg, Oid& oid) {
    if (!arg || !(arg.tag() == TAG_OID) || arg.constructed()) return false;
    return quietly([&] {
        if (!arg.decode_oid(oid) || !oid.size() || oid.num_ids() < 2) return false;
        // A last subidentifier cut short is not counted as an arc but cannot be printed.
        const unsigned char* b = static_cast<const unsigned char*>(oid);
        if (b[oid.size() - 1] & 0x80) return false;
        // The text is thrown away; formatting is a trial that must succeed. Four characters a byte
        // are enough, since a one-byte arc is at most 127, three digits and a dot. The extra 16
        // cover the first subidentifier, which stands for two arcs, and the terminator.
        std::vector<char> text(oid.size() * 4 + 16);
        return oid.format(text.data(), text.size());
    });
}

bool mdr_compose_oc(const Asn1Value& arg, bool persistent) {
    Oid oid;
    if (!mdr_compose_decode_oid(arg, oid)) {
        mdr_raise(new MdrAsn1ErrorX(MDR_ERR_BAD_OID, arg));
        return false;
    }
    OCRepository* ref = OCRepository::retrieve(oid);
    if (!ref) {
        bool unknown = false;
        {
            // Keeps the fetch's error apart, so that it can be examined before anything reaches
            // the caller.
            PMIException frame;
            ref = MdrAccess::mdr_retrieve(oid);
            if (!ref) {
                // A fetch that fails without leaving an error also counts as an unknown class; any
                // other error is passed on as it is.
                unknown = !frame.get() || server_does_not_know(frame);
                if (!unknown) mdr_reraise(frame);
            }
            frame.set(nullptr);
        }
        // Raised after the block has closed, as the inner frame would otherwise receive it.
        if (unknown) mdr_raise(new MdrAsn1ErrorX(MDR_ERR_ABSENT, arg));
        if (!ref) return false;
    }
    // Tested before anything is entered, so a refused class leaves no new implementation entries
    // behind.
    if (ManagedObjectClass::find_class(ref->oid_value())) {
        mdr_raise(new MdrAsn1ErrorX(MDR_ERR_PRESENT, arg));
        return false;
    }
    // is_subclass_of returns whether the question could be settled and puts the yes or no in
    // answer, hence two checks for top. The second call reuses answer to select the path.
    char answer = 0;
    COMPOSE_CHECK(is_subclass_of(*ref, oc_top(), answer));
    COMPOSE_CHECK(answer);
    COMPOSE_CHECK(is_subclass_of(*ref, oc_evr(), answer));
    return answer ? compose_evr_oc(*ref, persistent) : compose_plain_oc(*ref, persistent);
}

bool compose_plain_oc(OCRepository& ref, bool persistent) {
    OCProcessedInfo* ocp;
    COMPOSE_CHECK(ocp = ref.get_processed_info());
    const std::vector<AttributeInfoRepository*> attrs = attribute_list(*ocp);
    const size_t nelems = attrs.size();
    const size_t top_elems = 4;
    COMPOSE_CHECK(nelems >= top_elems);
    // The slots of the storage secretary are the attributes that are not top's: a class
    // whose list lacks some of top's attributes has more of them than slots.
    size_t others = 0;
    for (size_t i = 0; i < nelems; ++i)
        if (!is_top_attr(attrs[i])) ++others;
    // With 7 attributes there are 3 slots. If all four of top's are present, others is 3 and fits;
    // if one is missing, others is 4 and the class is refused, which keeps slot within the array
    // filled below.
    COMPOSE_CHECK(nelems - top_elems >= others);
    if (nelems == top_elems) COMPOSE_CHECK(others == 0);

    AttrSectyInfoRepositoryArray input;
    if (!input.alloc(nelems)) return no_memory();
    OCImplElementArray output;
    // A class with just top's four attributes gets one element; one with 9 gets a second element
    // with 5 slots. Top's secretary comes first here.
    if (!output.alloc(nelems == top_elems ? 1 : 2) || !fill_top(output[0])) return no_memory();
    if (nelems > top_elems) {
        output[1].secty.set(VX, persistent ? "persist-attr" : "volatile-attr");
        if (!output[1].attrs.alloc(nelems - top_elems)) return no_memory();
        size_t slot = 0;
        for (size_t i = 0; i < nelems; ++i) {
            AttributeInfoRepository* a = attrs[i];
            if (is_top_attr(a)) continue;
            output[1].attrs[slot++].set(a->doc_name(), a->label_name());
        }
    }
    std::string doc, l;
    if (!first_name(ref, doc, l)) return false;
    InfoReferenceArray contain, instance;
    if (persistent) {
        if (!contain.alloc(1) || !instance.alloc(1)) return no_memory();
        contain[0].set(VX, "persist-contain");
        instance[0].set(VX, "persist-instance");
    }
    // enter_and_compose picks these by position: attribute, action, implementation.
    static const char* const formats[3] = {"%s-impl-attr", "%s-impl-action", "%s-impl-ocimpl"};
    return enter_and_compose(ref, doc, formats, input, output, contain, instance, l);
}

// Follows the plain path's scheme with the order of the secretaries reversed: the event-record one
// is output[0] and top's is output[1]. The persistent flag has no influence.
bool compose_evr_oc(OCRepository& ref, bool /*persistent*/) {
    OCProcessedInfo* ocp;
    COMPOSE_CHECK(ocp = ref.get_processed_info());
    const std::vector<AttributeInfoRepository*> attrs = attribute_list(*ocp);
    const size_t nelems = attrs.size();
    COMPOSE_CHECK(nelems >= 10);
    size_t others = 0;
    for (size_t i = 0; i < nelems; ++i)
        if (!is_top_attr(attrs[i]) && !is_evr_attr(attrs[i])) ++others;
    // Ten is top's 4 plus the 6 event-record attributes. With 12 attributes at most 2 may be
    // others; a class lacking one of the ten has 3 and is refused.
    COMPOSE_CHECK(nelems - 10 >= others);

    AttrSectyInfoRepositoryArray input;
    if (!input.alloc(nelems)) return no_memory();
    OCImplElementArray output;
    if (!output.alloc(2) || !fill_top(output[1])) return no_memory();
    output[0].secty.set(VX, "evr-attr");
    if (!output[0].attrs.alloc(nelems - 4)) return no_memory();
    for (int i = 0; i < 6; ++i) output[0].attrs[i].set(X721, kEvrNames[i]);
    // The six event-record names take slots 0 to 5 in fixed order, whatever their order in the
    // class. With 12 attributes there are 8 slots, and the others go to 6 and 7.
    size_t slot = 6;
    for (size_t i = 0; i < nelems; ++i) {
        AttributeInfoRepository* a = attrs[i];
        if (is_top_attr(a) || is_evr_attr(a)) continue;
        output[0].attrs[slot++].set(a->doc_name(), a->label_name());
    }
    std::string doc, l;
    if (!first_name(ref, doc, l)) return false;
    InfoReferenceArray contain, instance;
    if (!instance.alloc(1)) return no_memory();
    instance[0].set(VX, "evr-instance");
    static const char* const formats[3] = {"%s-evr-attr", "%s-evr-action", "%s-evr-ocimpl"};
    return enter_and_compose(ref, doc, formats, input, output, contain, instance, l);
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef COMPOSE_CHECK
