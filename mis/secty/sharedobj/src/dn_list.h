// The lists of managed-object names a shared object holds (managedDNList): how two names
// of a list stand to each other, whether a whole list may be kept, and what the shared
// object's attribute secretary does with a list between the write and the store of one
// request.
//
// The elements of a list are instance names in the CMIP forms: [2] distinguishedName
// (relative names from the top of the naming tree), [4] localDistinguishedName (relative
// names below the system); [3] nonSpecificForm carries no relative names and is never
// accepted. Each relative name is a SET of attribute value assertions.
//
// Nothing here throws: every walk of a received value runs in its own catch scope and a
// value it cannot walk refuses the list with InvalidX.
#pragma once

#include <optional>

#include "pmi/Asn1Value.h"

namespace sharedobj {

// How the first name of a list stands to the second. Against a local name, a full
// name's first relative name (the system's) is passed over.
enum class NameRel {
    apart = 0,  // they differ in some relative name
    below = 1,  // the second's relative names are a proper initial part of the first's
    above = 2,  // the first's relative names are a proper initial part of the second's
    same = 3,   // the relative names compared are equal and end together
};

// Why a list is refused.
enum class ListFault {
    none,
    nested,     // two names lie within one another, or are equal
    rdn_count,  // a relative name with other than one assertion (InvalidX recorded)
    malformed,  // not a SET of [2]/[4] names, or a value the walk could not read
                // (InvalidX recorded)
};

// Validation of a whole list. The undefined value (no list) and an empty SET are valid.
// For the recorded faults the error is left in the caller's frame unless one is there.
ListFault check_list(const Asn1Value& list);
inline bool is_valid_set(const Asn1Value& list) { return check_list(list) == ListFault::none; }

// The reason of a list refused when the instance holds none yet.
inline constexpr const char* kNestedReason = "One of the Dns is subset of other Dn in the list.";
// The code of the store's refusal (a processing failure with the operation-error id).
inline constexpr int kStoreRefusedCode = 8;

// The secretary's record of one instance's list: the list storage holds (`current`,
// nothing when the instance has none) and a list validated by a write and waiting for
// the store of the same request (`pending`).
class ListKeeper {
  public:
    enum class WriteStep {
        pass_on,  // hand the value to storage
        refuse,   // fail the write now (the error is recorded)
        hold,     // keep storage as it is; the store of this request fails
    };
    enum class StoreStep {
        pass_on,  // the pending list is now current: let storage store it
        refuse,   // nothing valid to store: answer the store's refusal, storage keeps
                  // (or is given back, see restore) the current list
    };

    // A list read from storage becomes current (an undefined value: no list).
    void on_read(const Asn1Value& value);
    WriteStep on_write(const Asn1Value& value);
    StoreStep on_store();
    // What storage must hold again after a refused store: the current list, when the
    // instance has one and a refused value might have reached storage.
    const std::optional<Asn1Value>& restore() const { return current_; }

    const std::optional<Asn1Value>& current() const { return current_; }
    const std::optional<Asn1Value>& pending() const { return pending_; }

  private:
    std::optional<Asn1Value> current_;
    std::optional<Asn1Value> pending_;
};

}  // namespace sharedobj
