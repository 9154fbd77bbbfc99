// The start-up steps of the nerve-center classes (nc_reg.h): the registration of their
// secretaries and classes at level 9.
#include "nc_reg.h"

#include <initializer_list>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "mis/ActionSecty.h"
#include "mis/InitConf.h"
#include "mis/MdrAccess.h"
#include "mis/MdrCompose.h"
#include "mis/ObjMethMOC.h"
#include "mis/Persist.h"
#include "mis/Registry.h"
#include "mis/Repository.h"
#include "nc_frame.h"
#include "nc_log.h"
#include "nc_miniger.h"
#include "nc_secretaries.h"
#include "pmi/PMIException.h"

namespace {

const char* const TOP_DOCUMENT = "Rec. X.721 | ISO/IEC 10165-2 : 1992";
const char* const DOC_VX_ = "VX";
const char* const SAS = "sas";
const char* const printString_CGRS_SectyOid = "1.3.6.1.2.1.32473.0.10.9995";
// These four labels, taken in TOP_DOCUMENT, open the input list of each class-level attribute
// secretary below and are routed as one group to topAttrSecty.
const char* const kTop[] = {"objectClass", "nameBinding", "packages", "allomorphs"};

// On failure this logs the text of the expression and makes the enclosing function return 0, so it
// fits only functions that answer 1 for success and 0 for failure, as the load and init steps
// below do. The do/while wrapper makes it one statement, which keeps it correct under an unbraced
// if.
#define NC_CHECK(expr)         \
    do {                       \
        if (!(expr)) {         \
            NC_FAILED(#expr);  \
            return 0;          \
        }                      \
    } while (0)

using Ref = std::pair<const char*, const char*>;  // document, label

// The description of one attribute-secretary implementation: its input list and its
// output list (sub-secretary, the attributes routed to it).
struct Route {
    Ref secty;
    std::vector<Ref> attrs;
};

// Enters one attribute secretary under document, label and OID. The list `in` names what it
// accepts and `out` says which sub-secretary serves which part. For pollRateMetaImpl1AttrSecty,
// `in` has 4 + 2 = 6 references and `out` has two routes, of 4 and 2. The split is not compared
// with the input here, so callers must keep the two lists in step.
bool insert_attr_secty(const char* doc, const char* label, const char* oid, const std::vector<Ref>& in,
                       const std::vector<Route>& out) {
    AttrSectyInfoRepositoryArray input;
    OCImplElementArray output;
    // An empty list skips alloc() and goes on as an unallocated array, so having no inputs is not
    // taken for an allocation failure.
    if (!in.empty() && !input.alloc(in.size())) return NC_FAILED("input_list.alloc()");
    for (size_t i = 0; i < in.size(); ++i) input[i].name.set(in[i].first, in[i].second);
    if (!output.alloc(out.size())) return NC_FAILED("output_list.alloc()");
    for (size_t i = 0; i < out.size(); ++i) {
        output[i].secty.set(out[i].secty.first, out[i].secty.second);
        // The attribute list of a route may be empty as well; it is then left unallocated, as the
        // input list is.
        if (!out[i].attrs.empty() && !output[i].attrs.alloc(out[i].attrs.size()))
            return NC_FAILED("output_list[i].name.alloc()");
        for (size_t j = 0; j < out[i].attrs.size(); ++j)
            output[i].attrs[j].set(out[i].attrs[j].first, out[i].attrs[j].second);
    }
    if (!AttrSectyRepository::insert(doc, label, Oid(oid), input, output, 0))
        return NC_FAILED("AttrSectyRepository::insert()");
    return true;
}

// Action secretaries get an input list but no routes, hence the empty `none`. An empty action list
// is valid: three of the four classes below pass {}.
bool insert_action_secty(const char* doc, const char* label, const char* oid, const std::vector<Ref>& actions) {
    ActionSectyInfoRepositoryArray input;
    OCImplElementArray none;
    if (!actions.empty() && !input.alloc(actions.size())) return NC_FAILED("input_list.alloc()");
    for (size_t i = 0; i < actions.size(); ++i) input[i].name.set(actions[i].first, actions[i].second);
    if (!ActionSectyRepository::insert(doc, label, Oid(oid), input, none, 0))
        return NC_FAILED("ActionSectyRepository::insert()");
    return true;
}

// A class implementation with the nerve-center containment and instance secretaries.
bool insert_oc_impl(const char* doc, const char* label, const char* oid, const char* attr_secty,
                    const char* action_secty) {
    InfoReferenceArray contain, instance;
    if (!contain.alloc(1) || !instance.alloc(2)) return NC_FAILED("cont_list.alloc(1)");
    contain[0].set(NERVE_CENTER_MIB, "nc-parent-contain");
    instance[0].set(NERVE_CENTER_MIB, "nc-done-instance");
    instance[1].set(DOC_VX_, "autoname");
    // Both secretaries are referred to by label within the class's own document, so these labels
    // must match the ones that the class's attribute and action load steps enter.
    if (!OCImplRepository::insert(doc, label, Oid(oid), InfoReference(doc, attr_secty),
                                  InfoReference(doc, action_secty), contain, instance, 1, 0))
        return NC_FAILED("OCImplRepository::insert()");
    return true;
}

std::vector<Ref> top_refs() {
    std::vector<Ref> v;
    for (const char* t : kTop) v.emplace_back(TOP_DOCUMENT, t);
    return v;
}

// A Ref holds two bare pointers and copies no text, so the document and the labels must outlive
// the returned vector. The callers pass string literals and constants.
std::vector<Ref> refs(const char* doc, std::initializer_list<const char*> labels) {
    std::vector<Ref> v;
    for (const char* l : labels) v.emplace_back(doc, l);
    return v;
}

// The first list is taken by value and extended, so the caller's own list stays unchanged and can
// be used again for the routes.
std::vector<Ref> joined(std::vector<Ref> a, const std::vector<Ref>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Registries exist once per implementation OID, whatever the number of runs.
template <class R, class F, class M>
bool registry(const char* oid, F make, const M* map) {
    // An OID that is found already counts as success, so running a step again creates no second
    // registry.
    if (R::find(Oid(oid))) return true;
    // The nothrow form turns lack of memory into a null pointer, which is reported as a failed
    // step instead of leaving as an exception. The new object is neither kept nor deleted here.
    if (!new (std::nothrow) R(Oid(oid), make, nullptr, map)) return NC_FAILED("new SectyRegistry");
    return true;
}

// The name binding of that OID, from the repository or else from the repository server,
// installed unless it is.
bool load_binding(const char* oid) {
    // The local repository is asked first and the server only when that finds nothing. The
    // description is needed even for a binding that is installed already, because the test below
    // uses the OID the description carries.
    NBRepository* nb = NBRepository::retrieve(Oid(oid));
    if (!nb) nb = MdrAccess::mdr_retrieve_nb(Oid(oid));
    if (!nb) return NC_FAILED("nb = NBRepository::retrieve(Oid(nbOid))");
    if (NameBindingInfo::find_binding(nb->oid_value())) return true;
    if (!nb->load_impl()) return NC_FAILED("nb->load_impl()");
    return true;
}

// Builds the class from an implementation description that must have been entered before, which is
// why the callers run class_conf() first. A class that exists already is left alone and counts as
// success.
bool compose(const char* oc, const char* impl) {
    if (ManagedObjectClass::find_class(Oid(oc))) return true;
    if (!ObjMethMOC::compose_oc(Oid(oc), Oid(impl))) return NC_FAILED("ObjMethMOC::compose_oc(Oid(oc), Oid(impl))");
    return true;
}

// Composes a class for which no implementation is entered here: the dotted OID string is encoded
// as an ASN.1 value and handed to mdr_compose_oc().
bool compose_from_repository(const char* oc) {
    if (ManagedObjectClass::find_class(Oid(oc))) return true;
    Asn1Value arg;
    // The order matters: when the encoding fails, mdr_compose_oc() is not called with the unfilled
    // argument.
    if (!arg.encode_oidstr(reinterpret_cast<const unsigned char*>(oc), TAG_OID) || !mdr_compose_oc(arg, true)) {
        // An error that is pending already is kept, since it tells more. ResourceLimX is raised
        // only when there is none, so that the failure does not stay without an error.
        if (!nc_error_pending()) nc_leave(new ResourceLimX);
        return false;
    }
    return true;
}

// One guarded block: an error that comes out of it is printed with its message and the
// OID, then dropped.
template <class F>
void guarded(const char* category, int message, const char* oid, F&& block) {
    // The frame receives errors raised while the block runs. The block has failed if it answers
    // false or if an error is left in the frame, so a true answer alone is not enough.
    PMIException frame;
    bool ok = block();
    if (!ok || frame.get()) {
        // The reason is copied into a string before anything is printed. With no error, or an
        // error without a reason, the string is empty and the second line is left out.
        std::string why = frame.get() && frame.get()->reason() ? frame.get()->reason() : "";
        nc_error_on(category, message, oid);
        if (!why.empty()) nc_error_text((why + "\n").c_str());
    }
    frame.set(nullptr);
}

const AttrSectyInfoMap PrintString_CGRS_SectyInfoMap[] = {{SAS, "string", 0}, {"", "", 0}};

// ---- the container ("VARAZ")

char varaz_loadattrsecty() {
    // The class-level secretary accepts five references: the four of kTop go to topAttrSecty and
    // vx-name goes to printString_CGRS_Secty. The second entry continues the path from there to
    // persist-attr, so vx-name passes through three secretaries.
    NC_CHECK(insert_attr_secty(NC_REG, "zevodOdedivMetaImpl1AttrSecty", "1.3.6.1.4.1.32473.2.2.2.8.3.12.10",
                               joined(top_refs(), {{NCOL_GDMO, "vx-name"}}),
                               {{{TOP_DOCUMENT, "topAttrSecty"}, top_refs()},
                                {{SAS, "printString_CGRS_Secty"}, {{NCOL_GDMO, "vx-name"}}}}));
    // The string secretary hands the naming attribute to the storage below it.
    NC_CHECK(insert_attr_secty(SAS, "printString_CGRS_Secty", printString_CGRS_SectyOid, {{NCOL_GDMO, "vx-name"}},
                               {{{DOC_VX_, "persist-attr"}, {{NCOL_GDMO, "vx-name"}}}}));
    return 1;
}

// The container has no actions, yet the entry is needed: varaz_loadocimpl() refers to this label,
// and insert_oc_impl() takes an action secretary for every class.
char varaz_loadactionsecty() {
    NC_CHECK(insert_action_secty(NC_REG, "zevodOdedivMetaImpl1ActionSecty", "1.3.6.1.4.1.32473.2.2.2.8.3.12.11", {}));
    return 1;
}

// The final OID, ending in 12.13, is the one varaz_conf() passes to compose(); the two must change
// together.
char varaz_loadocimpl() {
    NC_CHECK(insert_oc_impl(NC_REG, "zevodOdedivMetaImpl1", "1.3.6.1.4.1.32473.2.2.2.8.3.12.13",
                            "zevodOdedivMetaImpl1AttrSecty", "zevodOdedivMetaImpl1ActionSecty"));
    return 1;
}

// Ties the OIDs entered by the load steps to code, so each OID here must equal the one used there.
// In the container's group the class-level secretary ends in 10, whereas in the other three
// classes 10 is the class's own secretary and 12 the class-level one.
char varaz_initsectyreg() {
    NC_CHECK((registry<AttrSectyRegistry>("1.3.6.1.4.1.32473.2.2.2.8.3.12.10", AttrSectyRegistry::NewSectyFn(),
                                          static_cast<const AttrSectyInfoMap*>(nullptr))));
    // This secretary has code of its own, so its maker and its attribute map are passed; the
    // class-level ones get neither from here.
    NC_CHECK((registry<AttrSectyRegistry>(printString_CGRS_SectyOid, &PrintString_CGRS_Secty::new_secty,
                                          PrintString_CGRS_SectyInfoMap)));
    NC_CHECK((registry<ActionSectyRegistry>("1.3.6.1.4.1.32473.2.2.2.8.3.12.11", ActionSectyRegistry::NewSectyFn(),
                                            static_cast<const ActionSectyInfoMap*>(nullptr))));
    return 1;
}

// ---- poll rates ("POLLRATEREG")

const AttrSectyInfoMap PollRateAttrSectyInfoMap[] = {
    {NC_GDMO, "pollRateName", 1}, {NC_GDMO, "pollInterval", 2}, {"", "", 0}};

char nc_poll_loadattrsecty() {
    // One list serves three places: the class-level input, the route to pollRateSecty, and the
    // route from there to persist-attr. An attribute added here reaches all three, but
    // PollRateAttrSectyInfoMap has to be extended by hand.
    const std::vector<Ref> own = refs(NC_GDMO, {"pollRateName", "pollInterval"});
    NC_CHECK(insert_attr_secty("POLLRATEREG", "pollRateMetaImpl1AttrSecty", "1.3.6.1.4.1.32473.2.2.2.8.3.13.12",
                               joined(top_refs(), own),
                               {{{TOP_DOCUMENT, "topAttrSecty"}, top_refs()}, {{"POLLRATEREG", "pollRateSecty"}, own}}));
    NC_CHECK(insert_attr_secty("POLLRATEREG", "pollRateSecty", "1.3.6.1.4.1.32473.2.2.2.8.3.13.10", own,
                               {{{DOC_VX_, "persist-attr"}, own}}));
    return 1;
}

char nc_poll_loadactionsecty() {
    NC_CHECK(insert_action_secty("POLLRATEREG", "pollRateMetaImpl1ActionSecty", "1.3.6.1.4.1.32473.2.2.2.8.3.13.11", {}));
    return 1;
}

// The labels given here are those of the two steps above, and the OID ending in 13.13 is the one
// nc_poll_conf() composes from.
char nc_poll_loadocimpl() {
    NC_CHECK(insert_oc_impl("POLLRATEREG", "pollRateMetaImpl1", "1.3.6.1.4.1.32473.2.2.2.8.3.13.13",
                            "pollRateMetaImpl1AttrSecty", "pollRateMetaImpl1ActionSecty"));
    return 1;
}

char nc_poll_initsectyreg() {
    NC_CHECK((registry<AttrSectyRegistry>("1.3.6.1.4.1.32473.2.2.2.8.3.13.12", AttrSectyRegistry::NewSectyFn(),
                                          static_cast<const AttrSectyInfoMap*>(nullptr))));
    // The maker belongs to the OID ending in 10, the secretary that stands between the class-level
    // one and persist-attr.
    NC_CHECK((registry<AttrSectyRegistry>("1.3.6.1.4.1.32473.2.2.2.8.3.13.10", &PollRateAttrSecty::new_secty,
                                          PollRateAttrSectyInfoMap)));
    NC_CHECK((registry<ActionSectyRegistry>("1.3.6.1.4.1.32473.2.2.2.8.3.13.11", ActionSectyRegistry::NewSectyFn(),
                                            static_cast<const ActionSectyInfoMap*>(nullptr))));
    return 1;
}

// ---- action templates ("ACTTMPLREG")

const AttrSectyInfoMap ActionTemplateAttrSectyInfoMap[] = {
    {NC_GDMO, "actionTemplateName", 1}, {NC_GDMO, "actionTemplateFormats", 2}, {"", "", 0}};

char nc_at_loadattrsecty() {
    // Five attributes are routed here, while ActionTemplateAttrSectyInfoMap numbers only two of
    // them, the name (1) and the formats (2). All five still go to actionTemplateSecty and on to
    // persist-attr; with the four of kTop the class-level input has nine.
    const std::vector<Ref> own = refs(NC_GDMO, {"actionTemplateName", "actionTemplateDesc", "actionTemplateUsage",
                                                "actionTemplateFormats", "actionTemplateManager"});
    NC_CHECK(insert_attr_secty("ACTTMPLREG", "actionTemplateMetaImpl1AttrSecty", "1.3.6.1.4.1.32473.2.2.2.8.3.17.12",
                               joined(top_refs(), own),
                               {{{TOP_DOCUMENT, "topAttrSecty"}, top_refs()},
                                {{"ACTTMPLREG", "actionTemplateSecty"}, own}}));
    NC_CHECK(insert_attr_secty("ACTTMPLREG", "actionTemplateSecty", "1.3.6.1.4.1.32473.2.2.2.8.3.17.10", own,
                               {{{DOC_VX_, "persist-attr"}, own}}));
    return 1;
}

char nc_at_loadactionsecty() {
    NC_CHECK(insert_action_secty("ACTTMPLREG", "actionTemplateMetaImpl1ActionSecty",
                                 "1.3.6.1.4.1.32473.2.2.2.8.3.17.11", {}));
    return 1;
}

char nc_at_loadocimpl() {
    NC_CHECK(insert_oc_impl("ACTTMPLREG", "actionTemplateMetaImpl1", "1.3.6.1.4.1.32473.2.2.2.8.3.17.13",
                            "actionTemplateMetaImpl1AttrSecty", "actionTemplateMetaImpl1ActionSecty"));
    return 1;
}

char nc_at_initsectyreg() {
    NC_CHECK((registry<AttrSectyRegistry>("1.3.6.1.4.1.32473.2.2.2.8.3.17.12", AttrSectyRegistry::NewSectyFn(),
                                          static_cast<const AttrSectyInfoMap*>(nullptr))));
    // The map passed here covers fewer attributes than the routes do, so a new attribute that
    // needs a number of its own must be added to the map as well as to the load step.
    NC_CHECK((registry<AttrSectyRegistry>("1.3.6.1.4.1.32473.2.2.2.8.3.17.10", &ActionTemplateAttrSecty::new_secty,
                                          ActionTemplateAttrSectyInfoMap)));
    NC_CHECK((registry<ActionSectyRegistry>("1.3.6.1.4.1.32473.2.2.2.8.3.17.11", ActionSectyRegistry::NewSectyFn(),
                                            static_cast<const ActionSectyInfoMap*>(nullptr))));
    return 1;
}

// ---- miniger implementations ("MINIGREG")

const AttrSectyInfoMap MinigerImplAttrSectyInfoMap[] = {
    {NC_GDMO, "minigerName", 1},         {NC_GDMO, "defaultPollInterval", 2},
    {NC_GDMO, "minigerImplementationInfo", 3}, {NC_GDMO, "requestInfoList", 4},
    {TOP_DOCUMENT, "operationalState", 5}, {TOP_DOCUMENT, "administrativeState", 6},
    {NC_GDMO, "defInstance", 7},         {"", "", 0}};
// The labels must stay the same as in minigreg_loadactionsecty(). The numbers start at 0, unlike
// those of the attribute map above, which start at 1.
const ActionSectyInfoMap MinigerActionSectyInfoMap[] = {
    {NC_GDMO, "createNCRequests", 0}, {NC_GDMO, "deleteNCRequests", 1}, {NC_GDMO, "getNCRequestList", 2},
    {NC_GDMO, "getNCRequestsRuntimeInfo", 3}, {"", "", 0}};

// Same attributes and order as MinigerImplAttrSectyInfoMap, numbers 1 to 7. The list is written
// out because two states come from TOP_DOCUMENT, and refs() takes a single document for all its
// labels.
std::vector<Ref> miniger_attrs() {
    return {{NC_GDMO, "minigerName"},
            {NC_GDMO, "defaultPollInterval"},
            {NC_GDMO, "minigerImplementationInfo"},
            {NC_GDMO, "requestInfoList"},
            {TOP_DOCUMENT, "operationalState"},
            {TOP_DOCUMENT, "administrativeState"},
            {NC_GDMO, "defInstance"}};
}

char minigreg_loadattrsecty() {
    // Four references of kTop and seven of the class make eleven inputs, split 4 and 7 between the
    // two routes.
    NC_CHECK(insert_attr_secty("MINIGREG", "minigerImplementationMetaImpl1AttrSecty",
                               "1.3.6.1.4.1.32473.2.2.2.8.3.11.12", joined(top_refs(), miniger_attrs()),
                               {{{TOP_DOCUMENT, "topAttrSecty"}, top_refs()},
                                {{"MINIGREG", "minigerImplementationSecty"}, miniger_attrs()}}));
    NC_CHECK(insert_attr_secty("MINIGREG", "minigerImplementationSecty", "1.3.6.1.4.1.32473.2.2.2.8.3.11.10",
                               miniger_attrs(), {{{DOC_VX_, "persist-attr"}, miniger_attrs()}}));
    return 1;
}

char minigreg_loadactionsecty() {
    // Of the four classes configured here, this is the one with actions; its action secretary
    // therefore gets a maker and a map in minigreg_initsectyreg().
    NC_CHECK(insert_action_secty("MINIGREG", "minigerImplementationMetaImpl1ActionSecty",
                                 "1.3.6.1.4.1.32473.2.2.2.8.3.11.11",
                                 refs(NC_GDMO, {"createNCRequests", "deleteNCRequests", "getNCRequestList",
                                                "getNCRequestsRuntimeInfo"})));
    return 1;
}

char minigreg_loadocimpl() {
    NC_CHECK(insert_oc_impl("MINIGREG", "minigerImplementationMetaImpl1", "1.3.6.1.4.1.32473.2.2.2.8.3.11.13",
                            "minigerImplementationMetaImpl1AttrSecty", "minigerImplementationMetaImpl1ActionSecty"));
    return 1;
}

char minigreg_initsectyreg() {
    NC_CHECK((registry<AttrSectyRegistry>("1.3.6.1.4.1.32473.2.2.2.8.3.11.12", AttrSectyRegistry::NewSectyFn(),
                                          static_cast<const AttrSectyInfoMap*>(nullptr))));
    NC_CHECK((registry<AttrSectyRegistry>("1.3.6.1.4.1.32473.2.2.2.8.3.11.10", &MinigerImplAttrSecty::new_secty,
                                          MinigerImplAttrSectyInfoMap)));
    NC_CHECK((registry<ActionSectyRegistry>("1.3.6.1.4.1.32473.2.2.2.8.3.11.11", &MinigerActionSecty::new_secty,
                                            MinigerActionSectyInfoMap)));
    return 1;
}

// The four required steps of a class, then its guarded composition.
char class_conf(char (*attr)(), const char* attr_text, char (*action)(), const char* action_text, char (*impl)(),
                const char* impl_text, char (*reg)(), const char* reg_text) {
    // The order is fixed: descriptions of the attribute and action secretaries, then the class
    // implementation that refers to them, then the registries that supply their code. Composing
    // the class is left to the caller, once this has answered 1.
    const std::pair<char (*)(), const char*> steps[] = {
        {attr, attr_text}, {action, action_text}, {impl, impl_text}, {reg, reg_text}};
    // The first failing step ends the run and its text is logged. What earlier steps have entered
    // stays in place, as nothing is undone here.
    for (const auto& [step, text] : steps)
        if (!step()) {
            NC_FAILED(text);
            return 0;
        }
    return 1;
}

}  // namespace

// ---- PrintString_CGRS_Secty

AttrSecty* PrintString_CGRS_Secty::new_secty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl) {
    return om_build_passing<PrintString_CGRS_Secty>(moi, above, tmpl);
}

// This and the three methods below pass the call to the secretary underneath. The right side of ||
// is evaluated only when that call fails, so a success logs nothing.
bool PrintString_CGRS_Secty::fetch(const AttrSectyInfo& e, const Callback& done) {
    return subfetch(e, done) || NC_FAILED("subfetch(ai, cb)");
}

bool PrintString_CGRS_Secty::read(const AttrSectyInfo& e, Asn1Value& value) {
    return subread(e, value) || NC_FAILED("subread(ai, av)");
}

bool PrintString_CGRS_Secty::write(const AttrSectyInfo& e, const Asn1Value& value) {
    return subwrite(e, value) || NC_FAILED("subwrite(ai, av)");
}

bool PrintString_CGRS_Secty::store(const AttrSectyInfo& e, const Callback& done) {
    return substore(e, done) || NC_FAILED("substore(ai, cb)");
}

// ---- the steps

char varaz_conf(void*) {
    // The classes' syntaxes are types of the platform's documents.
    MdrAccess::fetch_missing_modules();
    // This is the required part: a failure answers 0 before any class is composed. After it the
    // step answers 1 whatever the guarded blocks do.
    if (!class_conf(&varaz_loadattrsecty, "varaz_loadattrsecty()", &varaz_loadactionsecty, "varaz_loadactionsecty()",
                    &varaz_loadocimpl, "varaz_loadocimpl()", &varaz_initsectyreg, "varaz_initsectyreg()"))
        return 0;
    // Each class and each binding has a guard of its own, so a failure is reported under its own
    // number and the rest are still tried. If 501 fails, 502 to 507 run all the same.
    guarded("varaz_error", 501, containerObjectOCOid,
            [] { return compose(containerObjectOCOid, "1.3.6.1.4.1.32473.2.2.2.8.3.12.13"); });
    guarded("varaz_error", 502, containerObjectNb1Oid, [] { return load_binding(containerObjectNb1Oid); });
    guarded("varaz_error", 503, containerObjectNb2Oid, [] { return load_binding(containerObjectNb2Oid); });
    // The summary and severity classes have no descriptions entered by class_conf(), so they take
    // the repository path instead of compose().
    guarded("varaz_error", 504, summaryOCOid, [] { return compose_from_repository(summaryOCOid); });
    guarded("varaz_error", 505, summaryNbOid, [] { return load_binding(summaryNbOid); });
    guarded("varaz_error", 506, severityOCOid, [] { return compose_from_repository(severityOCOid); });
    guarded("varaz_error", 507, severityNbOid, [] { return load_binding(severityNbOid); });
    return 1;
}

char nc_cond_conf(void*) {
    guarded("varaz_error", 497, conditionOCOid, [] { return compose_from_repository(conditionOCOid); });
    // Both messages carry the class OID; the number tells the two apart, 497 for the class and 498
    // for its binding.
    guarded("varaz_error", 498, conditionOCOid, [] { return load_binding(conditionNbOid); });
    return 1;
}

char nc_mdef_conf(void*) {
    // There is no required part here, so this step always answers 1. Message 499 stands for the
    // class and 500 for its binding, both with the class OID.
    guarded("varaz_error", 499, minigerDefOCOid, [] { return compose_from_repository(minigerDefOCOid); });
    guarded("varaz_error", 500, minigerDefOCOid, [] { return load_binding(minigerDefNbOid); });
    return 1;
}

char nc_poll_conf(void*) {
    if (!class_conf(&nc_poll_loadattrsecty, "nc_poll_loadattrsecty()", &nc_poll_loadactionsecty,
                    "nc_poll_loadactionsecty()", &nc_poll_loadocimpl, "nc_poll_loadocimpl()", &nc_poll_initsectyreg,
                    "nc_poll_initsectyreg()"))
        return 0;
    // One guard covers both calls. Because of &&, the binding is not tried when the class cannot
    // be composed, and message 508 stands for either failure.
    guarded("nc_poll_error", 508, pollRateOCOid, [] {
        return compose(pollRateOCOid, "1.3.6.1.4.1.32473.2.2.2.8.3.13.13") && load_binding(pollRateNbOid);
    });
    return 1;
}

char nc_at_conf(void*) {
    if (!class_conf(&nc_at_loadattrsecty, "nc_at_loadattrsecty()", &nc_at_loadactionsecty, "nc_at_loadactionsecty()",
                    &nc_at_loadocimpl, "nc_at_loadocimpl()", &nc_at_initsectyreg, "nc_at_initsectyreg()"))
        return 0;
    // As with poll rates, class and binding share one guard and one message, and the binding is
    // loaded only after the class is there.
    guarded("nc_at_error", 472, actionTemplateOCOid, [] {
        return compose(actionTemplateOCOid, "1.3.6.1.4.1.32473.2.2.2.8.3.17.13") && load_binding(actionTemplateNbOid);
    });
    return 1;
}

char minigreg_conf(void*) {
    if (!class_conf(&minigreg_loadattrsecty, "minigreg_loadattrsecty()", &minigreg_loadactionsecty,
                    "minigreg_loadactionsecty()", &minigreg_loadocimpl, "minigreg_loadocimpl()",
                    &minigreg_initsectyreg, "minigreg_initsectyreg()"))
        return 0;
    guarded("minigreg_error", 496, minigerImplementationOCOid, [] {
        return compose(minigerImplementationOCOid, "1.3.6.1.4.1.32473.2.2.2.8.3.11.13") &&
               load_binding(minigerImplementationNbOid);
    });
    // The renewal is posted, not called, because steps such as nc_at_conf come later and have not
    // run yet. It is posted even if the block above has reported a failure, and its count is
    // dropped.
    post_callback(Callback([](void*, void*) { (void)nc_renew_implementations(); }, nullptr),
                  nullptr);
    return 1;
}

namespace {

// Reads a big-endian number and needs four readable bytes at `p`; the bytes 00 00 01 2C give 256 +
// 44 = 300. The casts come before the shifts so that a top byte of 0x80 or more is not shifted
// into the sign bit of an int.
uint32_t be32_of(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The child named `ava` of `parent`, renewed from the stores when it is not in memory;
// null unless the look-up answers at once (a late answer frees its slot itself).
ManagedObjectInstance* child_of(ManagedObjectInstance& parent, const Asn1Value& ava) {
    // The slot lives on the heap because the answer may come after child_of() has returned. While
    // `waiting` is true, child_of() owns it; once that is false, the callback does.
    struct Slot {
        MOIHandle found;
        bool answered = false, waiting = true;
        static void cb(void* d, void* a) {
            auto* s = static_cast<Slot*>(d);
            // The caller has gone, so the answer is not used and the callback frees the slot.
            if (!s->waiting) {
                delete s;
                return;
            }
            auto* ld = static_cast<LookupData*>(a);
            // Other kinds of answer, or none at all, leave `found` as it was, but the look-up
            // still counts as answered.
            if (ld && ld->type == LOOKUP_LOCAL) s->found = ld->local;
            s->answered = true;
        }
    };
    auto* slot = new Slot;
    parent.lookup_child(parent.puid(), ava, Callback(&Slot::cb, slot));
    if (!slot->answered) {
        // Clearing the flag hands the slot over to the callback, so it must not be touched or
        // deleted here afterwards.
        slot->waiting = false;
        return nullptr;
    }
    // The pointer is taken out before the slot is deleted, since the handle goes with it.
    ManagedObjectInstance* m = slot->found.oi();
    delete slot;
    return m;
}

// The instance numbered `number`: in memory, or renewed below its superior (itself found
// the same way, at most `depth` levels up).
ManagedObjectInstance* instance_of(uint32_t number, int depth) {
    // Memory is tried before the depth is looked at, so an instance already loaded is found even
    // at depth 0. With depth 1, a missing instance can be renewed only if its superior is in
    // memory.
    MOIHandle h(LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, number)));
    if (ManagedObjectInstance* m = h.oi()) return m;
    BackingStore* records = persist_instance_store();
    if (depth <= 0 || !records) return nullptr;
    Asn1ValueArray row;
    PersistInstanceRecord rec;
    // The two decoders answer differently: this one gives 0 for success, whereas
    // persist_decode_child_row() in nc_renew_implementations() gives a true value.
    if (!records->fetch(persist_instance_key(number), row) ||
        persist_decode_instance_record(row, rec) != 0)
        return nullptr;
    uint32_t up = LocalMOIUnid(rec.parent).number;
    // A record that names itself as parent ends the climb with null. Longer loops are ended by
    // `depth`, which falls by one per level.
    ManagedObjectInstance* sup = up == number ? nullptr : instance_of(up, depth - 1);
    return sup ? child_of(*sup, rec.ava) : nullptr;
}

}  // namespace

long nc_renew_implementations() {
    Type2BlobBackingStore* children = persist_children_store();
    // Without a children store or its database there is nothing to walk, and the answer is 0.
    BlobDB* db = children ? children->get_BlobDB() : nullptr;
    if (!db) return 0;
    PMIException frame;
    // The keys first: renewing writes nothing, but the walk is not shared with it.
    std::vector<DataUnit> keys;
    // The walk ends at the first datum with a null pointer. Each key is copied as it is met,
    // because the list is used after the walk is over.
    for (BlobDatum k = db->firstkey(); k.dptr; k = db->nextkey())
        keys.push_back(DataUnit(k.dsize, static_cast<const unsigned char*>(k.dptr)).copy());
    frame.set(nullptr);
    const Oid cls(minigerImplementationOCOid);
    long renewed = 0;
    for (const DataUnit& key : keys) {
        Asn1ValueArray row;
        PersistChildRow r;
        // The first four bytes of a key give the parent's number, so a key of four bytes or fewer
        // is passed over before be32_of() reads it. The class is compared last, as `r` is filled
        // only by a successful decode.
        if (key.size() <= 4 || !children->fetch(key, row) || !persist_decode_child_row(row, r) ||
            !(r.cls == cls)) {
            // Errors from a skipped row are dropped here as well as at the end of the loop, so
            // none is carried into the next row.
            frame.set(nullptr);
            continue;
        }
        // The parent comes first, with up to 32 levels renewed above it; the child is then looked
        // up below it by its stored name.
        ManagedObjectInstance* parent = instance_of(be32_of(key), 32);
        ManagedObjectInstance* m = parent ? child_of(*parent, r.ava) : nullptr;
        // A dynamic_cast of a null pointer gives null, so a row whose parent or child could not be
        // renewed falls through these lines and is simply not counted.
        auto* d = dynamic_cast<DoneMOI*>(m);
        auto* s = d ? dynamic_cast<MinigerImplAttrSecty*>(d->get_attr_secty()) : nullptr;
        if (s && s->ensure_built()) ++renewed;
        frame.set(nullptr);
    }
    return renewed;
}

namespace {
// All six steps carry level 9, so the level does not order them among themselves. Array elements
// are constructed from top to bottom, which is the order listed in the header; keep the two the
// same when adding a step.
InitConf VARAZ_Conf[] = {
    InitConf(&varaz_conf, nullptr, "varaz", 9, INIT_KEY_VARAZ),
    InitConf(&nc_poll_conf, nullptr, "pollRatereg", 9, INIT_KEY_POLLRATEREG),
    InitConf(&nc_mdef_conf, nullptr, "nc_mdef", 9, INIT_KEY_NC_MDEF),
    InitConf(&nc_cond_conf, nullptr, "nc_cond", 9, INIT_KEY_NC_COND),
    InitConf(&minigreg_conf, nullptr, "minigreg", 9, INIT_KEY_MINIGREG),
    InitConf(&nc_at_conf, nullptr, "actionTemplatereg", 9, INIT_KEY_ACTIONTEMPLATEREG),
};
}  // namespace

// This file's macros end with it: its library compiles several sources as one unit.
#undef NC_CHECK
