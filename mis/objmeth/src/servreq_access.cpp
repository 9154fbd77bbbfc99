// The access-control value a request sent on behalf of the current request carries.
#include "mis/OamAct.h"
#include "mis/Pobject.h"
#include "mis/Pxact.h"
#include "mis/ServReq.h"
#include "mis/ServReqAccess.h"
#include "pmi/PMIException.h"

// Follows the current transaction to its activity's request and copies that request's access
// value, falling back to the server's own when a link is missing or the value is empty.
Asn1Value current_request_access() {
    Asn1Value found;
    {
        PMIException frame;
        DataUnit xid = PxactTm::mgr().xid();
        if (xid.size()) {
            PobjHandleImpl h(PuidImpl(xid, POBJ_TYPE_XACT));
            auto* x = dynamic_cast<ActXact*>(h.obj());
            auto* act = x && x->desc ? dynamic_cast<OamActivity*>(x->desc->act) : nullptr;
            const Message* req = act ? act->request : nullptr;
            // A create holds its access value outside ScopedReqMess, so it needs its own case.
            if (req && req->type() == MessType::CreateReq)
                found = static_cast<const CreateReq*>(req)->access;
            else if (auto* s = dynamic_cast<const ScopedReqMess*>(req))
                found = s->access;
        }
        // A failed lookup just selects the fallback, so any exception it set is cleared.
        frame.set(nullptr);
    }
    return found ? found.copy() : server_request_access();
}
