// Keyword constants, the body base, deleters and the static callbacks of the API.
#include <cstdio>

#include "pmi/HiHandle.h"

// Defines the constants, text helpers, reference counting and callback functions that the
// high-level API shares. The macro turns the keyword list into one DataUnit per name, holding the
// name as its text: duYES holds "YES". Bodies count their handles under a mutex of their own, and
// hi_drop() only reports that the last one went, leaving the deletion to its caller.
#define VX_HI_DEFINE_KEYWORD(name) const DataUnit du##name(#name);
VX_HI_KEYWORDS(VX_HI_DEFINE_KEYWORD)
#undef VX_HI_DEFINE_KEYWORD
const DataUnit duVX("VX");
const DataUnit duEMPTY("");
// Written by hand because the text differs from the constant's name.
const DataUnit duREQUEST_DENIED("Request for Image is denied");
const DataUnit duREQUEST_FAILED("Request for Image issue a processing failure");

// Holds addresses, which are valid before the DataUnits are constructed. It is kept apart from the
// macro list, so a new keyword must be entered here as well.
const DataUnit* const hi_keywords[] = {
    &duACCESS, &duACCESS_DENIED, &duAPPLICATION_OBJNAME, &duAPPLICATION_TYPE,
    &duATTR_CHANGED, &duSTATE_CHANGED, &duRELATIONSHIP_CHANGED, &duAUTOIMAGE, &duBOOT,
    &duCHANGED, &duDEFAULT, &duDEFAULT_ALLOWED, &duDEFAULT_TIMEOUT, &duDERIVATION,
    &duDISCONNECTED, &duDOWN, &duEFFECTIVE_USER, &duPMI_ERROR, &duEXCLUDE,
    &duEXCLUDE_ALLOWED, &duEXISTS, &duFALSE, &duIGNORE, &duIGNORE_ALLOWED,
    &duIMAGE_EXCLUDED, &duIMAGE_INCLUDED, &duINCLUDE, &duINCLUDE_ALLOWED, &duLAST_ERROR,
    &duLOCATION, &duMAYBE, &duMISC_EVENT, &duMODIFIABLE, &duMOD_PENDING, &duNICKNAME,
    &duNICKNAME_IS_PERMANENT, &duNO, &duNONE, &duNOT_LOADED, &duEMPTY, &duOBJCLASS,
    &duOBJECT_CREATED, &duOBJECT_DESTROYED, &duOBJNAME, &duOBJFULLNAME, &duOWNERSHIP, &duVX,
    &duPLATFORM_NICKNAME, &duPLATFORM_OBJNAME, &duPLATFORM_TYPE, &duPOLL, &duRAW_EVENT,
    &duREPLACE, &duADD, &duREMOVE, &duSET_TO_DEFAULT, &duBEST_EFFORT, &duATOMIC,
    &duREPLACE_ALLOWED, &duSHARED, &duSHUTDOWN, &duSNAP, &duSTATE, &duTICKET, &duTRACK,
    &duTRACKMODE, &duTRUE, &duUP, &duUSER, &duWAIT, &duYES, &duACTUAL_CLASS,
    &duMAX_GETSTR_SIZE, &duREPORT_GET_LIST_ERROR, &duREPORT_ANY_ERROR,
    &duVX_LOGIN_CLIENT_PROTOCOL, &duUDP, &duTCP, &duPRE_CACHE_ALL_TITLES,
    &duAPP_ENTITY_TITLE, &duREQUEST_DENIED, &duREQUEST_FAILED,
    &duNUMBER_OF_QUEUED_OUTGOING_MESSAGES};
const unsigned hi_keyword_count = sizeof(hi_keywords) / sizeof(hi_keywords[0]);

// Built from pointer and size, so zero bytes inside the data survive.
std::string hi_str(const DataUnit& d) {
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                       d.size());
}

DataUnit hi_du(const std::string& s) {
    // The non-const pointer selects the copying constructor.
    return DataUnit(s.size(), reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())));
}

const char* hi_text(int n) {
    return pmi_cat_text(n);
}

// A recursive mutex lets a thread that already holds it take or drop a reference.
HiBody::HiBody(bool recursive)
    : count_mutex(recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_DEFAULT) {}

HiBody::~HiBody() {}

void HiBody::hi_take() {
    VXMutexLock l(count_mutex);
    ++refcnt;
}

// Returns true only for the step from 1 to 0. At 0 it sets `was_zero`, returns false and leaves
// the count, so the unsigned value cannot wrap.
bool HiBody::hi_drop(bool* was_zero) {
    VXMutexLock l(count_mutex);
    if (was_zero) *was_zero = refcnt == 0;
    if (refcnt == 0) return false;
    return --refcnt == 0;
}

// Another thread may change the count as soon as the lock is released.
unsigned long HiBody::hi_refs() {
    VXMutexLock l(count_mutex);
    return refcnt;
}

// Throws a pointer, which the catcher must delete. Index 5 with size 3 reads "Index 5 is out of
// range (size 3)".
void hi_index_fault(unsigned long index, unsigned long size) {
    throw new InvalidX("Index %lu is out of range (size %lu)", index, size);
}

void deldu(void* p) {
    delete static_cast<DataUnit*>(p);
}
void delU32(void* p) {
    delete static_cast<unsigned long*>(p);
}
void delcallback(void* p) {
    delete static_cast<Callback*>(p);
}
namespace {
void noop(void*, void*) {}
}  // namespace
// The pointer must have become void* from a HiBody*, since the cast back adjusts no address.
void Delfunc(void* p) {
    delete static_cast<HiBody*>(p);
}

const Callback hi_empty_callback;
// Unlike hi_empty_callback, it carries a function, one that does nothing.
const Callback noop_callback(&noop, nullptr);
