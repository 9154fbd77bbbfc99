// The entry kinds of the repository: their fields, inserts, list inserts and the two
// computed answers of attributes (resolved syntax, combined matching rules).
#include <unordered_set>

#include "meta_internal.h"
#include "mis/OCProcessedInfo.h"
#include "mis/MdrServerVariant.h"
#include "mis/Repository.h"
#include "pmi/Asn1Views.h"

namespace {
// Builds, fills and destroys the repository's entries, one class for each kind of definition. Each
// static insert hands insert_with a lambda that makes the entry, and stamp_update is called once
// its fields are set. An entry's lists grow through list_insert and are emptied by mdr::drain in
// the destructor. Entries name one another by document and label, and get_oid, syntax and
// composit_match_rule look such names up only when asked. An attribute can therefore be built
// before the one it derives from, and a missing parent shows up at those calls.
#define MDR_FILE "../meta/repository_kinds"

// Creates a list element in an error frame of its own and appends it; null on failure.
template <class E, class Q, class... A>
E* list_insert(Q& q, A&&... args) {
    // The frame is opened before the try block, so it is still open when the handler below raises
    // its error.
    PMIException scope;
    try {
        // The arguments are forwarded unchanged, so each caller must give them in the order of the
        // element's constructor. A wrong order between two strings, such as document and label,
        // would still compile.
        E* e = new E(std::forward<A>(args)...);
        // From here on the element is part of the owner's list. The returned pointer is for
        // filling it further: insert_actioninfo returns the element on which insert_parameter is
        // then called.
        q.enq(e);
        return e;
    } catch (std::bad_alloc&) {
        // Only a failed allocation becomes an error report and a null result. Any other exception
        // from the constructor or from enq passes through to the caller.
        mdr_raise(new ResourceLimX);
        return nullptr;
    }
}

// An empty string gives a default DataUnit rather than one made from a pointer and length 0.
// Otherwise the length is passed explicitly, so zero bytes inside the string count as content.
DataUnit du_copy(const std::string& s) {
    if (s.empty()) return DataUnit();
    // The casts only fit the pointer to the parameter type; the length comes from size(), not from
    // a search for a terminating zero.
    return DataUnit(s.size(), reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())));
}

// The defined type named by (module, type). A module name ending in a zero byte is taken
// without it; an empty module name stands for the predefined module.
Asn1Type named_syntax(const InfoReference& info) {
    // The name is copied into a local string, so cutting its last byte leaves the reference itself
    // unchanged.
    std::string module = info.doc();
    // At most one byte goes: a three-byte name of 'A', 'b' and zero becomes "Ab", and a name that
    // is a single zero byte becomes empty. The empty test must come first, because back() is
    // undefined on an empty string.
    if (!module.empty() && module.back() == '\0') module.pop_back();
    return Asn1TypeDefinedType(du_copy(module), du_copy(info.label()));
}

// Reports a reference whose attribute is not in the repository. Both walks along a derivation,
// syntax() and composit_match_rule(), use it and then return by themselves.
void raise_unable_to_find(const InfoReference& ref) {
    mdr_raise(new InvalidX("Unable to find attribute '%s':'%s' in Attribute repository",
                           mdr::s(ref.doc_name()), mdr::s(ref.label_name())));
}

// Covers two cases: a derivation that comes back to an attribute already visited, and one that
// ends at an attribute without a syntax.
void raise_unresolved(const InfoReference& ref) {
    mdr_raise(new InvalidX("Couldn't resolve syntax forattribute '%s':'%s' in Attribute repository",
                           mdr::s(ref.doc_name()), mdr::s(ref.label_name())));
}
}  // namespace

// ---------------------------------------------------------------------------
// References with lists

ActionInfoRepository::~ActionInfoRepository() {
    // Every list filled through list_insert is drained by its owner's destructor. A new list field
    // needs its own drain call there.
    mdr::drain(parameters);
}
// These parameters belong to this one reference to an action. Those of the action's definition are
// kept apart, in the list of ActionRepository.
InfoRepository* ActionInfoRepository::insert_parameter(const char* doc, const char* label, char f) {
    return list_insert<InfoRepository>(parameters, doc, label, f);
}

AttributeGroupInfoRepository::~AttributeGroupInfoRepository() {
    mdr::drain(additional_attrs);
}
// Adds to the group as this one reference sees it; the elements of the group's definition are in
// AttributeGroupRepository and do not change.
InfoRepository* AttributeGroupInfoRepository::insert_additional_attr(const char* doc,
                                                                     const char* label, char f) {
    return list_insert<InfoRepository>(additional_attrs, doc, label, f);
}

NotificationInfoRepository::~NotificationInfoRepository() {
    mdr::drain(parameters);
}
// Works as for actions: the parameter is tied to this reference, not to the NotificationRepository
// entry of the same name.
InfoRepository* NotificationInfoRepository::insert_parameter(const char* doc, const char* label,
                                                             char f) {
    return list_insert<InfoRepository>(parameters, doc, label, f);
}

// Parameters and fields share their names. In each initializer the name outside the parentheses is
// the field and the one inside is the parameter.
AttributeInfoRepository::AttributeInfoRepository(const char* doc, const char* label, uint32_t props,
                                                 const Asn1Value& default_val,
                                                 const Asn1Value& initial_val,
                                                 const Asn1Type& permitted_vals,
                                                 const Asn1Type& required_vals, char flag)
    : InfoRepository(doc, label, flag),
      props(props),
      default_val(default_val),
      initial_val(initial_val),
      permitted_vals(permitted_vals),
      required_vals(required_vals) {}

AttributeInfoRepository::~AttributeInfoRepository() {
    mdr::drain(parameters);
}

// Kept per reference, so two packages that name the same attribute can carry different parameters
// for it.
InfoRepository* AttributeInfoRepository::insert_parameter(const char* doc, const char* label,
                                                          char f) {
    return list_insert<InfoRepository>(parameters, doc, label, f);
}

// Gives the OID of the attribute this reference names, looking it up by document and label on
// first use and keeping it in oid_. The result tells whether oid was set.
bool AttributeInfoRepository::get_oid(Oid& oid) {
    // An oid_ of size 0 means not looked up yet, so no separate flag is needed.
    if (oid_.size()) {
        oid = oid_;
        return true;
    }
    // The lookup takes a label element pointer as its third argument; its value is not used here.
    LabelRepositoryElem* le = nullptr;
    AttributeRepository* arp = AttributeRepository::retrieve(doc_name(), label_name(), le);
    if (!arp) {
        // On this path oid keeps the value the caller passed in and oid_ stays empty, so a later
        // call searches again and can succeed once the attribute has been inserted.
        MDR_FAILED(InvalidX, "arp = AttributeRepository::retrieve( doc_name(), label_name(), le)");
        return false;
    }
    // Later calls answer from this field without a lookup, so they do not notice a change of the
    // repository's entry.
    oid_ = arp->oid_value();
    oid = oid_;
    return true;
}

// ---------------------------------------------------------------------------
// Object classes

OCRepository::OCRepository(const char* doc, const char* label, const Oid& oid, uint32_t std_events)
    : RepositoryKind(doc, label, oid), std_events_(std_events) {
    // Called last, when the fields are set. The constructors of the other kinds do the same,
    // except that of NBRepository, whose inserts do it.
    stamp_update();
}

OCRepository::~OCRepository() {
    // May still be null if get_processed_info() was never called; delete accepts that. It goes
    // before the lists because it was made from this entry.
    delete processed_info;
    mdr::drain(ocinfo);
    mdr::drain(pkginfo);
    mdr::drain(optpkginfo);
}

// The unnamed last char is accepted but not used, as in the inserts of the other kinds. The lambda
// captures by reference, which is sound only while it runs within this call, since the arguments
// live no longer.
OCRepository* OCRepository::insert(const char* doc, const char* label, const Oid& oid,
                                   uint32_t std_events, char) {
    return insert_with(doc, label, oid,
                       [&] { return new OCRepository(doc, label, oid, std_events); });
}

InfoRepository* OCRepository::insert_derived_from(const char* doc, const char* label, char f) {
    return list_insert<InfoRepository>(ocinfo, doc, label, f);
}

// Mandatory packages go to pkginfo and conditional ones to optpkginfo, so the list alone tells
// them apart.
InfoRepository* OCRepository::insert_manda_pkg(const char* doc, const char* label, char f) {
    return list_insert<InfoRepository>(pkginfo, doc, label, f);
}

// Uses an element type of its own because a conditional package also carries its condition text.
OptPackageInfoRepository* OCRepository::insert_opt_pkg(const char* doc, const char* label,
                                                       const char* condition, char f) {
    return list_insert<OptPackageInfoRepository>(optpkginfo, doc, label, condition, f);
}

// Built on first request and kept until the destructor deletes it, so callers must not delete the
// result. The list inserts above do not reset it. If building leaves the pointer null, null is
// returned and the next call tries again.
OCProcessedInfo* OCRepository::get_processed_info() {
    if (!processed_info) OCProcessedInfo::NewOCProcessedInfo(*this, processed_info);
    return processed_info;
}

// ---------------------------------------------------------------------------
// Packages

PackageRepository::PackageRepository(const char* doc, const char* label, const Oid& oid)
    : RepositoryKind(doc, label, oid) {
    stamp_update();
}

// Five lists are kept, one for each sort of thing a package can refer to, and each needs its own
// call.
PackageRepository::~PackageRepository() {
    mdr::drain(actioninfo);
    mdr::drain(attrinfo);
    mdr::drain(attrgroupinfo);
    mdr::drain(behaviourinfo);
    mdr::drain(notifinfo);
}

PackageRepository* PackageRepository::insert(const char* doc, const char* label, const Oid& oid,
                                             char) {
    return insert_with(doc, label, oid, [&] { return new PackageRepository(doc, label, oid); });
}

// The new reference starts with the given names and flag; its parameters are added afterwards
// through the returned pointer.
ActionInfoRepository* PackageRepository::insert_actioninfo(const char* doc, const char* label,
                                                           char f) {
    return list_insert<ActionInfoRepository>(actioninfo, doc, label, f);
}

// Defaults, initial value and value restrictions are stored with the package's reference, so they
// apply to the attribute in this package and leave its AttributeRepository entry alone.
AttributeInfoRepository* PackageRepository::insert_attrinfo(const char* doc, const char* label,
                                                            uint32_t props,
                                                            const Asn1Value& default_val,
                                                            const Asn1Value& initial_val,
                                                            const Asn1Type& permitted_vals,
                                                            const Asn1Type& required_vals, char f) {
    return list_insert<AttributeInfoRepository>(attrinfo, doc, label, props, default_val,
                                                initial_val, permitted_vals, required_vals, f);
}

AttributeGroupInfoRepository* PackageRepository::insert_attrgroupinfo(const char* doc,
                                                                      const char* label, char f) {
    return list_insert<AttributeGroupInfoRepository>(attrgroupinfo, doc, label, f);
}

InfoRepository* PackageRepository::insert_behaviour(const char* doc, const char* label, char f) {
    return list_insert<InfoRepository>(behaviourinfo, doc, label, f);
}

NotificationInfoRepository* PackageRepository::insert_notifinfo(const char* doc, const char* label,
                                                                char f) {
    return list_insert<NotificationInfoRepository>(notifinfo, doc, label, f);
}

// ---------------------------------------------------------------------------
// Attributes

AttributeRepository::AttributeRepository(const char* doc, const char* label, const Oid& oid,
                                         const InfoReference& info, DerivedOrSyntaxType kind,
                                         uint32_t match_rule)
    : RepositoryKind(doc, label, oid), match_rule_(match_rule), kind_(kind), info_(info) {
    // A named syntax is looked up at once. If the type is not known yet, syntax_ stays empty and
    // syntax() tries again. A derived attribute is left unresolved here, because its parent may
    // not be inserted yet.
    if (kind_ == NAMED_SYNTAX) syntax_ = named_syntax(info_);
    stamp_update();
}

// For a syntax handed over directly. GIVEN_SYNTAX keeps syntax() and composit_match_rule() from
// ever following info_, which has no reference in this form.
AttributeRepository::AttributeRepository(const char* doc, const char* label, const Oid& oid,
                                         const Asn1Type& syntax, uint32_t match_rule)
    : RepositoryKind(doc, label, oid),
      syntax_(syntax),
      match_rule_(match_rule),
      kind_(GIVEN_SYNTAX) {
    stamp_update();
}

AttributeRepository::~AttributeRepository() {
    mdr::drain(behaviours);
    mdr::drain(parameters);
}

// Serves both named and derived attributes: kind decides whether info is read as the name of a
// type or of a parent attribute.
AttributeRepository* AttributeRepository::insert(const char* doc, const char* label, const Oid& oid,
                                                 const InfoReference& info,
                                                 DerivedOrSyntaxType kind, uint32_t match_rule,
                                                 char) {
    return insert_with(doc, label, oid, [&] {
        return new AttributeRepository(doc, label, oid, info, kind, match_rule);
    });
}

AttributeRepository* AttributeRepository::insert(const char* doc, const char* label, const Oid& oid,
                                                 const Asn1Type& syntax, uint32_t match_rule,
                                                 char) {
    return insert_with(doc, label, oid, [&] {
        return new AttributeRepository(doc, label, oid, syntax, match_rule);
    });
}

InfoRepository* AttributeRepository::insert_behaviour(const char* doc, const char* label, char f) {
    return list_insert<InfoRepository>(behaviours, doc, label, f);
}

InfoRepository* AttributeRepository::insert_parameter(const char* doc, const char* label, char f) {
    return list_insert<InfoRepository>(parameters, doc, label, f);
}

// Returns the attribute's own syntax, or for a derived attribute that of its nearest ancestor with
// one. Failure gives an empty type, and errors are raised only for derived attributes.
Asn1Type AttributeRepository::syntax() {
    // Also answers for derived attributes resolved by an earlier call, since the walk below stores
    // its result in syntax_.
    if (!!syntax_) return syntax_;
    // Reached only if the lookup in the constructor found nothing. The answer is not stored, so
    // the lookup is repeated on each call until the type is known, and after that too.
    if (kind_ == NAMED_SYNTAX) return named_syntax(info_);
    if (kind_ != DERIVED_ATTR) return syntax_;

    // Follow the derivation to the first attribute that has a syntax of its own. The
    // chain comes from definitions a peer may have sent: a cycle is refused, and the
    // walk does not recurse.
    std::vector<AttributeRepository*> chain{this};
    // Starts with this attribute, so one that derives from itself is refused at the first step.
    std::unordered_set<const AttributeRepository*> seen{this};
    Asn1Type result;
    for (AttributeRepository* cur = this;;) {
        const InfoReference& ref = cur->info_;
        AttributeRepository* parent = retrieve(ref.doc_name(), ref.label_name());
        if (!parent) {
            raise_unable_to_find(ref);
            return Asn1Type();
        }
        // The second member of insert's result is false if the parent was already there. With A
        // from B and B from A, the second step finds A again and the error names B's reference to
        // A.
        if (!seen.insert(parent).second) {
            raise_unresolved(ref);
            return Asn1Type();
        }
        // Stops at a parent that has its syntax or is not derived. That is why the call to
        // parent->syntax() returns from one of its first three lines and cannot start a second
        // walk.
        if (!!parent->syntax_ || parent->kind_ != DERIVED_ATTR) {
            result = parent->syntax();
            break;
        }
        chain.push_back(parent);
        cur = parent;
    }
    // The walk ended at an attribute that is not derived but has no usable syntax. The last
    // element of chain holds the reference to it, so that name goes into the error.
    if (!result) {
        raise_unresolved(chain.back()->info_);
        return result;
    }
    // Stored only after success, so a failed walk leaves nothing behind and can be repeated. Every
    // attribute passed on the way gets the result, which spares later calls on them the walk.
    for (AttributeRepository* a : chain) a->syntax_ = result;
    return result;
}

// Joins the matching rules of this attribute and all its ancestors by OR. With bits 1, 4 and 2
// along a chain of three the result is 7. Nothing is stored, so each call walks again.
uint32_t AttributeRepository::composit_match_rule() const {
    uint32_t rules = match_rule_;
    std::unordered_set<const AttributeRepository*> seen{this};
    // Unlike syntax(), this does not stop at an ancestor whose syntax is already known. It goes on
    // to the first attribute that is not derived, because each level can add bits.
    for (const AttributeRepository* cur = this; cur->kind_ == DERIVED_ATTR;) {
        const InfoReference& ref = cur->info_;
        const AttributeRepository* parent = retrieve(ref.doc_name(), ref.label_name());
        if (!parent) {
            raise_unable_to_find(ref);
            // After an error the bits gathered so far are returned. The value alone does not show
            // that the chain was cut short.
            return rules;
        }
        if (!seen.insert(parent).second) {
            raise_unresolved(ref);
            return rules;
        }
        // Added before the loop condition looks at the parent's kind, so the rules of the last,
        // underived attribute are included.
        rules |= parent->match_rule_;
        cur = parent;
    }
    return rules;
}

// ---------------------------------------------------------------------------
// Attribute groups, actions, notifications, behaviours, parameters

AttributeGroupRepository::AttributeGroupRepository(const char* doc, const char* label,
                                                   const Oid& oid, char fixed,
                                                   const char* description)
    : RepositoryKind(doc, label, oid), fixed_(fixed), description_(description) {
    stamp_update();
}

AttributeGroupRepository::~AttributeGroupRepository() {
    mdr::drain(elements);
}

AttributeGroupRepository* AttributeGroupRepository::insert(const char* doc, const char* label,
                                                           const Oid& oid, char fixed,
                                                           const char* description, char) {
    // The return type is written out because the lambda returns both nullptr and an entry pointer,
    // from which no common type can be deduced.
    return insert_with(doc, label, oid, [&]() -> AttributeGroupRepository* {
        // A missing and an empty description are treated alike: ResourceLimX is raised and no
        // entry is made.
        if (!description || !*description) {
            mdr_raise(new ResourceLimX);
            return nullptr;
        }
        return new AttributeGroupRepository(doc, label, oid, fixed, description);
    });
}

InfoRepository* AttributeGroupRepository::insert_group_element(const char* doc, const char* label,
                                                               char f) {
    return list_insert<InfoRepository>(elements, doc, label, f);
}

ActionRepository::ActionRepository(const char* doc, const char* label, const Oid& oid,
                                   char confirmed, const Asn1Type& info_syntax,
                                   const Asn1Type& reply_syntax)
    : RepositoryKind(doc, label, oid),
      info_syntax(info_syntax),
      reply_syntax(reply_syntax),
      confirmed_(confirmed) {
    stamp_update();
}

// The two syntaxes are plain members and need no step here; only the lists do.
ActionRepository::~ActionRepository() {
    mdr::drain(behaviours);
    mdr::drain(parameters);
}

ActionRepository* ActionRepository::insert(const char* doc, const char* label, const Oid& oid,
                                           char confirmed, const Asn1Type& info_syntax,
                                           const Asn1Type& reply_syntax, char) {
    return insert_with(doc, label, oid, [&] {
        return new ActionRepository(doc, label, oid, confirmed, info_syntax, reply_syntax);
    });
}

InfoRepository* ActionRepository::insert_behaviour(const char* doc, const char* label, char f) {
    return list_insert<InfoRepository>(behaviours, doc, label, f);
}

InfoRepository* ActionRepository::insert_parameter(const char* doc, const char* label, char f) {
    return list_insert<InfoRepository>(parameters, doc, label, f);
}

NotificationRepository::NotificationRepository(const char* doc, const char* label, const Oid& oid,
                                               const Asn1Type& info_syntax,
                                               const Asn1Type& reply_syntax)
    : RepositoryKind(doc, label, oid), info_syntax(info_syntax), reply_syntax(reply_syntax) {
    stamp_update();
}

NotificationRepository::~NotificationRepository() {
    mdr::drain(behaviours);
    mdr::drain(parameters);
    // The third list is peculiar to notifications and is filled by insert_and_attr_ids.
    mdr::drain(and_attr_ids);
}

NotificationRepository* NotificationRepository::insert(const char* doc, const char* label,
                                                       const Oid& oid, const Asn1Type& info_syntax,
                                                       const Asn1Type& reply_syntax, char) {
    return insert_with(doc, label, oid, [&] {
        return new NotificationRepository(doc, label, oid, info_syntax, reply_syntax);
    });
}

InfoRepository* NotificationRepository::insert_behaviour(const char* doc, const char* label,
                                                         char f) {
    return list_insert<InfoRepository>(behaviours, doc, label, f);
}

InfoRepository* NotificationRepository::insert_parameter(const char* doc, const char* label,
                                                         char f) {
    return list_insert<InfoRepository>(parameters, doc, label, f);
}

// Each element carries a field name besides the attribute's document and label, hence the separate
// element type.
AndAttrIdInfoRepository* NotificationRepository::insert_and_attr_ids(const char* doc,
                                                                     const char* label,
                                                                     const char* field, char f) {
    return list_insert<AndAttrIdInfoRepository>(and_attr_ids, doc, label, field, f);
}

BehaviourRepository::BehaviourRepository(const char* doc, const char* label, const Oid& oid,
                                         const char* definition)
    : RepositoryKind(doc, label, oid), definition_(definition) {
    stamp_update();
}

BehaviourRepository* BehaviourRepository::insert(const char* doc, const char* label, const Oid& oid,
                                                 const char* definition, char) {
    // As with attribute groups, the two kinds of return need a stated type. The capture by
    // reference also lets the lambda replace definition before the constructor reads it.
    return insert_with(doc, label, oid, [&]() -> BehaviourRepository* {
        if (!definition || !*definition) {
            // A null or empty definition is refused unless the server variant is selected. There
            // the entry is made with an empty text, so the constructor is not given a null pointer
            // on either path.
            if (!mdr_server_variant_selected()) {
                mdr_raise(new ResourceLimX);
                return nullptr;
            }
            definition = "";
        }
        return new BehaviourRepository(doc, label, oid, definition);
    });
}

ParameterRepository::ParameterRepository(const char* doc, const char* label, const Oid& oid,
                                         const ContextType& context, const char* ref_doc,
                                         const char* ref_label, char code)
    : RepositoryKind(doc, label, oid), context_(context), code_(code), ref_(ref_doc, ref_label) {
    stamp_update();
}

ParameterRepository::~ParameterRepository() {
    mdr::drain(behaviours);
}

// Of the two chars at the end, code is stored in the entry and the unnamed one is ignored. ref_doc
// and ref_label are joined into a single reference, ref_.
ParameterRepository* ParameterRepository::insert(const char* doc, const char* label, const Oid& oid,
                                                 const ContextType& context, const char* ref_doc,
                                                 const char* ref_label, char code, char) {
    return insert_with(doc, label, oid, [&] {
        return new ParameterRepository(doc, label, oid, context, ref_doc, ref_label, code);
    });
}

InfoRepository* ParameterRepository::insert_behaviour(const char* doc, const char* label, char f) {
    return list_insert<InfoRepository>(behaviours, doc, label, f);
}

// ---------------------------------------------------------------------------
// Name bindings

NBRepository::NBRepository(const char* doc, const char* label, const Oid& oid, uint32_t props)
    : RepositoryKind(doc, label, oid), props(props) {}

NBRepository::~NBRepository() {
    mdr::drain(behaviours);
    mdr::drain(create_params);
    mdr::drain(delete_params);
}

// This form identifies the two classes and the naming attribute by OID and leaves the three
// references as the constructor made them.
NBRepository* NBRepository::insert(const char* doc, const char* label, const Oid& oid,
                                   const Oid& superior_oc, const Oid& inferior_oc,
                                   const Oid& naming_attr, uint32_t props, char) {
    return insert_with(doc, label, oid, [&] {
        auto* nb = new NBRepository(doc, label, oid, props);
        nb->superior_oc = mdr::own_oid(superior_oc);
        nb->inferior_oc = mdr::own_oid(inferior_oc);
        nb->naming_attr = mdr::own_oid(naming_attr);
        // Called here and not in the constructor, because the entry is complete only after the
        // assignments above.
        stamp_update();
        return nb;
    });
}

// The counterpart by name: it fills the references and leaves the three OIDs unset. Code reading a
// name binding must allow for either form.
NBRepository* NBRepository::insert(const char* doc, const char* label, const Oid& oid,
                                   const InfoReference& superior, const InfoReference& inferior,
                                   const InfoReference& naming, uint32_t props, char) {
    return insert_with(doc, label, oid, [&] {
        auto* nb = new NBRepository(doc, label, oid, props);
        nb->superior = superior;
        nb->inferior = inferior;
        nb->naming = naming;
        stamp_update();
        return nb;
    });
}

InfoRepository* NBRepository::insert_behaviour(const char* doc, const char* label, char f) {
    return list_insert<InfoRepository>(behaviours, doc, label, f);
}

InfoRepository* NBRepository::insert_parameter(const char* doc, const char* label, ParamType which,
                                               char f) {
    // Only the value 0 selects the parameters for creation; every other value goes to those for
    // deletion.
    return list_insert<InfoRepository>(which == 0 ? create_params : delete_params, doc, label, f);
}

// ---------------------------------------------------------------------------
// Secretaries and implementations

AttrSectyRepository::AttrSectyRepository(const char* doc, const char* label, const Oid& oid,
                                         AttrSectyInfoRepositoryArray& input,
                                         OCImplElementArray& output)
    : RepositoryKind(doc, label, oid), input_list(input), output_list(output) {
    stamp_update();
}

// The arrays are taken by non-const reference, so a caller must pass named arrays and not
// temporaries. The same holds for action secretaries and the arrays of OCImplRepository.
AttrSectyRepository* AttrSectyRepository::insert(const char* doc, const char* label, const Oid& oid,
                                                 AttrSectyInfoRepositoryArray& input,
                                                 OCImplElementArray& output, char) {
    return insert_with(doc, label, oid,
                       [&] { return new AttrSectyRepository(doc, label, oid, input, output); });
}

ActionSectyRepository::ActionSectyRepository(const char* doc, const char* label, const Oid& oid,
                                             ActionSectyInfoRepositoryArray& input,
                                             OCImplElementArray& output)
    : RepositoryKind(doc, label, oid), input_list(input), output_list(output) {
    stamp_update();
}

ActionSectyRepository* ActionSectyRepository::insert(const char* doc, const char* label,
                                                     const Oid& oid,
                                                     ActionSectyInfoRepositoryArray& input,
                                                     OCImplElementArray& output, char) {
    return insert_with(doc, label, oid,
                       [&] { return new ActionSectyRepository(doc, label, oid, input, output); });
}

ContainSectyRepository::ContainSectyRepository(const char* doc, const char* label, const Oid& oid)
    : RepositoryKind(doc, label, oid) {
    stamp_update();
}

ContainSectyRepository* ContainSectyRepository::insert(const char* doc, const char* label,
                                                       const Oid& oid, char) {
    return insert_with(doc, label, oid,
                       [&] { return new ContainSectyRepository(doc, label, oid); });
}

InstanceSectyRepository::InstanceSectyRepository(const char* doc, const char* label, const Oid& oid)
    : RepositoryKind(doc, label, oid) {
    stamp_update();
}

InstanceSectyRepository* InstanceSectyRepository::insert(const char* doc, const char* label,
                                                         const Oid& oid, char) {
    return insert_with(doc, label, oid,
                       [&] { return new InstanceSectyRepository(doc, label, oid); });
}

OCImplRepository::OCImplRepository(const char* doc, const char* label, const Oid& oid,
                                   const InfoReference& attr_secty,
                                   const InfoReference& action_secty,
                                   InfoReferenceArray& contain_sectys,
                                   InfoReferenceArray& instance_sectys, char impl)
    : RepositoryKind(doc, label, oid),
      attr_secty(attr_secty),
      action_secty(action_secty),
      contain_sectys(contain_sectys),
      instance_sectys(instance_sectys),
      impl(impl) {
    stamp_update();
}

// The char impl is stored with the entry, while the unnamed one after it is ignored. The
// secretaries are given as references and are not looked up here.
OCImplRepository* OCImplRepository::insert(const char* doc, const char* label, const Oid& oid,
                                           const InfoReference& attr_secty,
                                           const InfoReference& action_secty,
                                           InfoReferenceArray& contain_sectys,
                                           InfoReferenceArray& instance_sectys, char impl, char) {
    return insert_with(doc, label, oid, [&] {
        return new OCImplRepository(doc, label, oid, attr_secty, action_secty, contain_sectys,
                                    instance_sectys, impl);
    });
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef MDR_FILE
