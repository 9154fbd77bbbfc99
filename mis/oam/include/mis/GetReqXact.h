// The M-GET step on one managed object: takes a shared lock on the object (a
// best-effort get that no writer holds up reads without one, see
// OamReqXact::read_unlocked), lets the
// request's filter decide whether the object takes part, checks access per object when
// the activity asks for it, selects the attributes named in the request (all those
// managers may read without a list; one they may not read is refused as access denied),
// fetches and reads them through the class's attribute functions and
// leaves one reply in its descriptor: a get result, a get-list error or an error.
//
//   ObjReqXact::set_factory(MessType::GetReq, &GetReqXact::new_xact);
//
// Single-threaded; fetches may complete later, in any order.
#pragma once

#include <memory>
#include <vector>

#include "mis/ObjReqXact.h"
#include "pmi/Pstatistic.h"

// The "GetReqStats" record, in this order.
enum GetReqStatCounter : unsigned long {
    GR_T_XACT,
    GR_A_XACT,
    GR_C_PERFORM,
    GR_C_DONELOCK,
    GR_C_STARTFILTER,
    GR_C_DONEFILTER,
    GR_C_STARTOP,
    GR_C_FINISHOP,
    GR_L_FREE,
    GR_L_GRANTED,
    GR_L_CONFLICT,
    GR_L_DEADLOCK,
    GR_L_INVALID,
    GR_L_PROCESSERR,
    GR_F_MATCH,
    GR_F_NOMATCH,
    GR_F_INVALID,
    GR_F_RESOURCELIM,
    GR_F_PROCESSFAIL,
    GR_FO_RESOURCELIMX,
    GR_FO_NOSUCHX,
    GR_FO_CATCHALL,
    GR_FOR_RESOURCELIMX,
    GR_FOR_CATCHALL,
    GR_E_MISTYPEDARG,
    GR_E_STARTFILTER,
    GR_E_RESOURCELIM,
    GR_E_ACCESS,
    GR_NCOUNTERS
};
Pstatistic& get_req_stats();

class GetReqXact : public OamReqXact {
  public:
    GetReqXact(ActXactDesc& d, ObjReqXact* objreq, LookupData& ld);
    ~GetReqXact() override;
    static OamReqXact* new_xact(ActXactDesc& d, ObjReqXact& objreq, LookupData& ld);

    const char* name() override { return "CMIS Get Req"; }
    bool perform(const Callback& done) override;
    GetReq* req() { return static_cast<GetReq*>(_req()); }

    static void done_fetch(void* me, void* err);
    void start_operation() override;
    void finish_operation();

    // The error status of an attribute that cannot be returned.
    static constexpr long kAccessDenied = 2, kNoSuchAttribute = 5;
    // One attribute identifier of the request, as received, and the attribute it names
    // (null when it names none that may be read: `status` then says why).
    struct GetOp {
        Asn1Value id;
        const AttributeInfo* attr = nullptr;
        long status = kNoSuchAttribute;
    };

  private:
    void reset_read() override;
    bool select_attributes();
    const LocalMOC* moc() const;

    // Made anew for every object: their blocks are reused.
    std::vector<GetOp, RecyclingAllocator<GetOp>> ops_;
    std::vector<char, RecyclingAllocator<char>> selected_;
    std::vector<Asn1Value, RecyclingAllocator<Asn1Value>> values_;
    bool error_ = false;
    bool fetch_failed_ = false;
    std::unique_ptr<Operr> fetch_error_;  // the first failed fetch's record
    long outstanding_ = 0;
};
