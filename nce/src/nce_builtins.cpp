// The builtin registry, the builtin classes' shared parts and the fifty registrations.
#include <cctype>
#include <climits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "nce/NcBuiltins.h"
#include "nce/NceLanguage.h"
#include "nce/NcTranslator.h"
#include "nce_internal.h"
#include "pmi/DebugI18n.h"

// Keeps a process-wide table from builtin names to registration entries and answers lookups by
// name without regard to case. NCEBuiltin_init fills it by creating one entry per builtin, and
// each entry enters itself in the table from its constructor. A lookup gives the entry, whose
// new_operator makes the shared operator on first use; that operator's num_args then tells how
// many arguments a call must have. The table and the Id counter are shared by all entries, so the
// order of registration decides the Ids, and NCEBuiltin_init must have run before its builtins can
// be found.
extern DebugI18n nce_error;

// ---- names

const DataUnit duinitstr("initialstr"), dufinalstr("finalstr"), duanystr("anystr"), duassign("="),
    dusubscribe("subscribe"), dusubscribeoc("subscribeoc"), dusubscribeoi("subscribeoi"),
    duunsubscribe("unsubscribe"), duenableevents("enableevents"), dudisableevents("disableevents"),
    dueventOC("eventoc"), dueventOI("eventoi"), dueventTime("eventtime"), dueventType("eventtype"),
    dueventInfo("eventinfo"), duSendAction("sendaction"), duexternal("external"),
    duappendrdn("appendrdn"), dulog("alarm"), duSendTrap("sendtrap"),
    duTrapSpecificType("trapspecifictype"), duTrapGenericType("trapgenerictype"),
    duNameToOid("nametooid"), duNameToAddress("nametoaddress"), duDefined("defined"),
    duUnDefine("undefine"), dustrtoasn("strtoasn"), duprint("print"), duasntostr("asntostr"),
    dustrcat("strcat"), dustrstrplus("strstrplus"), dustrstr("strstr"), dufirststr("firststr"),
    duOINameToOI("oinametooi"), duOIToOIName("oitooiname"),
    duAddressStrToAddress("addressstrtoaddress"), duExtract("extract"), duIsList("islist"),
    duIsChoice("ischoice"), duNumElements("numelements"), duSet("set"), duAlarmStr("alarmstr"),
    duAlarmOi("alarmoi"), duSendEvent("sendevent"), duGetTimeStamp("gettimestamp"),
    duSubscribeFilter("subscribefilter"), duQlmRequest("qlmeventrequest"),
    duQlmKillRequest("qlmkillrequest"), duInclude("include"), duExit("exit");
const DataUnit duExclude("exclude"), duReplaceMember("replacemember"),
    duCompareLists("comparelists"), duIsMember("ismember");

// ---- operators

unsigned long BuiltinOperator::num_args(const NCTransBuiltin*) const {
    // The count is fixed for the operator, so the call node is ignored and may be null.
    return nargs_;
}

// The count depends on the call here: it is the number of argument types of the action template
// that bears the call's name. With a template of two argument types registered as SendAlarm, a
// call written sendalarm answers 2, because templates are compared without case. The template is
// looked up afresh each time, so a later changeArgs shows in the next answer.
unsigned long BtExternal::num_args(const NCTransBuiltin* call) const {
    if (!call) return ULONG_MAX;
    NCEActionTemplate* tmpl = nullptr;
    // The node's name is a view into the arena without a terminating NUL, so it is copied: the
    // message below prints it with %s.
    const std::string name(call->name());
    if (NCEActionTemplate::findTemplate(
            DataUnit(name.size(), reinterpret_cast<unsigned char*>(const_cast<char*>(name.data()))),
            tmpl))
        return tmpl->args().size;
    nce_detail::nci_print(nce_error, 303, "External - Command not found:%s\n", name.c_str());
    // No call can pass this many arguments: the count check fails.
    return ULONG_MAX;
}

// ---- registry

namespace {

// Found by a std::string_view as by a std::string.
struct NameHash {
    using is_transparent = void;
    // Hashing a std::string through its view gives the same value as hashing the view itself, so
    // stored keys and looked-up views meet in the same bucket. The lookup by view needs both this
    // transparent hash and std::equal_to<>.
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
using Registry = std::unordered_map<std::string, NCERegisterBuiltin*, NameHash, std::equal_to<>>;
// Made by the first registration and not deleted by the destructors of entries, so one that ends
// late can still look itself up. Null means that nothing has been registered yet, which the
// lookups treat as not found.
Registry* g_registry = nullptr;

// The bytes are taken by length, so a NUL inside a name is part of the key; an empty name gives
// the empty key.
std::string key_of(const DataUnit& name) {
    return name.size() ? std::string(nce_detail::chars(name), name.size()) : std::string();
}

std::string lower(const DataUnit& name) {
    std::string k = key_of(name);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which bytes above 127 would be where char is signed.
    for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return k;
}

}  // namespace

unsigned long NCERegisterBuiltin::id_counter = 0;

// The name is entered exactly as given, while both find functions lower-case what they look for. A
// name must therefore be registered in lower case to be found. A second entry of the same name
// takes the place of the first in the table, but the first object lives on.
NCERegisterBuiltin::NCERegisterBuiltin(const DataUnit& name, BuiltinFactory factory,
                                       unsigned long nargs)
    : name_(name), factory_(factory), nargs_(nargs) {
    if (!g_registry) g_registry = new (std::nothrow) Registry;
    if (!g_registry) {
        nce_detail::leave_error(new ResourceLimX());
        return;
    }
    // Taken only once the table exists, so a failed registration uses up no Id. The destructor
    // does not lower the counter, so Ids are not reused.
    id_ = id_counter++;
    (*g_registry)[key_of(name_)] = this;
}

NCERegisterBuiltin::~NCERegisterBuiltin() {
    if (!g_registry) return;
    // An entry that was replaced by a later one of the same name must not remove its successor,
    // hence the comparison with this.
    auto it = g_registry->find(key_of(name_));
    if (it != g_registry->end() && it->second == this) g_registry->erase(it);
}

// Only the name passed on the first successful call reaches the factory; later calls get the same
// operator whatever name they pass. Without a factory the answer stays null.
BuiltinOperator* NCERegisterBuiltin::new_operator(const DataUnit& name) {
    // Made once and shared by every call of the builtin for the rest of the process.
    if (!op_ && factory_) op_ = factory_(name, id_, nargs_);
    return op_;
}

// On failure the answer is 0 and entry is left as the caller set it.
char NCERegisterBuiltin::find(const DataUnit& name, NCERegisterBuiltin*& entry) {
    if (!g_registry) return 0;
    auto it = g_registry->find(lower(name));
    if (it == g_registry->end()) return 0;
    entry = it->second;
    return 1;
}

NCERegisterBuiltin* NCERegisterBuiltin::find(std::string_view name) {
    if (!g_registry) return nullptr;
    // Lower-cased in place for the usual short name, else in a string of its own.
    char small[32];
    std::string large;
    char* low = small;
    // A name of exactly 32 bytes still fits, since no terminating NUL is written; 33 bytes go to
    // the string. The lookup view carries the length.
    if (name.size() > sizeof small) {
        large.resize(name.size());
        low = large.data();
    }
    for (std::size_t i = 0; i < name.size(); ++i)
        low[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    auto it = g_registry->find(std::string_view(low, name.size()));
    return it == g_registry->end() ? nullptr : it->second;
}

// ULONG_MAX stands for not found because 0 is a valid Id, that of the first registration.
unsigned long NCERegisterBuiltin::GetBuiltinType(const DataUnit& name) {
    NCERegisterBuiltin* e = nullptr;
    return find(name, e) ? e->Id() : ULONG_MAX;
}

// Counts distinct names: registering a name again replaces its entry and leaves the number
// unchanged.
unsigned long NCERegisterBuiltin::registered() {
    return g_registry ? g_registry->size() : 0;
}

void NCERegisterBuiltin::print(FILE* f) const {
    std::fputs("NCERegisterBuiltin name:", f);
    std::fputs(key_of(name_).c_str(), f);
    std::fprintf(f, "NCERegisterBuiltin Id : %lu\n", id_);
}

void NCERegisterBuiltin::print(Debug& d) const {
    if (!d.is_on()) return;
    d.print("NCERegisterBuiltin name:%sNCERegisterBuiltin Id : %lu\n", key_of(name_).c_str(), id_);
}

void NCERegisterBuiltin::dumpBuiltin(void* entry) {
    if (entry) static_cast<NCERegisterBuiltin*>(entry)->print(stderr);
}

void NCERegisterBuiltin::dumpBuiltins(FILE* out) {
    if (!g_registry) {
        std::fputs("No Builtins\n", out);
        return;
    }
    for (const auto& [k, e] : *g_registry) e->print(stderr);
}

// ---- the fifty builtins

char NCEBuiltin_init(void*) {
    // One registration per process: the entries (and the operators they make) live as
    // long as the process, and their Ids stay 0 to 49.
    static const bool done = [] {
        struct Row {
            const DataUnit& name;
            BuiltinFactory factory;
            unsigned long nargs;
        };
        // The order of the rows gives the Ids: with no earlier registration initialstr gets 0 and
        // exit gets 49, so inserting or moving a row renumbers those after it. The last column is
        // the argument count handed to the factory; for external, BtExternal::num_args answers
        // from the action template instead.
        const Row rows[] = {
            {duinitstr, BtStrings::new_operator, 2},
            {dufinalstr, BtStrings::new_operator, 2},
            {duanystr, BtStrings::new_operator, 2},
            {duassign, BtAssign::new_operator, 1},
            {dusubscribe, BtSubscribe::new_operator, 1},
            {dusubscribeoc, BtSubscribeOc::new_operator, 1},
            {dusubscribeoi, BtSubscribeOi::new_operator, 3},
            {duunsubscribe, BtUnSubscribe::new_operator, 1},
            {duenableevents, BtEnableEvents::new_operator, 1},
            {dudisableevents, BtDisableEvents::new_operator, 1},
            {dueventOC, BteventOC::new_operator, 1},
            {dueventOI, BteventOI::new_operator, 1},
            {dueventTime, BteventTime::new_operator, 1},
            {dueventType, BteventType::new_operator, 1},
            {dueventInfo, BteventInfo::new_operator, 1},
            {duSendAction, BtSendAction::new_operator, 3},
            {duexternal, BtExternal::new_operator, 1},
            {duappendrdn, BtAppendRdn::new_operator, 2},
            {dulog, BtAlarm::new_operator, 1},
            {duSendTrap, BtSendTrap::new_operator, 3},
            {duTrapSpecificType, BtTrapSpecificType::new_operator, 1},
            {duTrapGenericType, BtTrapGenericType::new_operator, 1},
            {duNameToOid, BtNameToOid::new_operator, 1},
            {duNameToAddress, BtNameToAddress::new_operator, 1},
            {duDefined, BtDefined::new_operator, 1},
            {duUnDefine, BtUnDefine::new_operator, 1},
            {dustrtoasn, BtStrToAsn::new_operator, 2},
            {duprint, BtPrint::new_operator, 1},
            {duasntostr, BtAsnToStr::new_operator, 2},
            {dustrcat, Btstrcat::new_operator, 2},
            {dustrstrplus, Btstrstrplus::new_operator, 2},
            {dustrstr, Btstrstr::new_operator, 2},
            {dufirststr, Btfirststr::new_operator, 2},
            {duOINameToOI, BtOINameToOI::new_operator, 1},
            {duOIToOIName, BtOIToOIName::new_operator, 1},
            {duAddressStrToAddress, BtAddressStrToAddress::new_operator, 1},
            {duExtract, BtExtract::new_operator, 2},
            {duIsList, BtIsList::new_operator, 1},
            {duIsChoice, BtIsChoice::new_operator, 1},
            {duNumElements, BtNumElements::new_operator, 1},
            {duSet, BtSet::new_operator, 2},
            {duAlarmStr, BtAlarmStr::new_operator, 2},
            {duAlarmOi, BtAlarmOi::new_operator, 2},
            {duSendEvent, BtSendEvent::new_operator, 4},
            {duGetTimeStamp, BtGetTimeStamp::new_operator, 0},
            {duSubscribeFilter, BtSubscribeFilter::new_operator, 1},
            {duQlmRequest, BtQlmRequest::new_operator, 3},
            {duQlmKillRequest, BtQlmKillRequest::new_operator, 2},
            {duInclude, BtInclude::new_operator, 2},
            {duExit, BtExit::new_operator, 0},
        };
        // The pointer is not kept here because the constructor stores it in the table, which does
        // not own its entries.
        for (const Row& r : rows) new NCERegisterBuiltin(r.name, r.factory, r.nargs);
        return true;
    }();
    return done ? 1 : 0;
}
