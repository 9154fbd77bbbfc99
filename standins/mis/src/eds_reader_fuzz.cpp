// Any bytes as the information of an event distribution message: every reader of the
// messages, then the stand-in's entry table (add, change or delete by the first byte),
// the destinations an event goes to, the listing and a switch to a backup. Nothing may
// crash, leak or throw; the table stays within its bound.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "mis/EdsMsg.h"
#include "mis_eds.h"
#include "mis_names.h"
#include "pmi/PMIException.h"

using namespace mis;

namespace {

std::unique_ptr<EdsTable>& table() {
    static std::unique_ptr<EdsTable> t(new EdsTable);
    return t;
}

const char* const kActions[] = {EDSMessageIf::ADD_ACTION, EDSMessageIf::CHANGE_ACTION,
                                EDSMessageIf::DELETE_ACTION, "1.3.6.1.4.1.32473.2.2.2.1.105.1.4"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    PMIException scope;
    Asn1Value info;
    try {
        info = Asn1Value(DataUnit(size - 1, data + 1).copy());
    } catch (ExceptionType* x) {
        delete x;
        return 0;
    }
    auto* r = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
    MessagePtr owned(r);
    if (!r) return 0;
    r->mode = UNCONFIRMED;
    r->action_type.encode_oid(TAG_CONT(2), Oid(kActions[data[0] & 3]));
    r->action_info = info;

    Asn1Value f, nf, u, g, e, d, iv, w, b, a;
    Address t;
    IntervalArray ia;
    WeekMaskArray wa;
    AddressArray ba;
    EDSMessageIf::decode_add_message(r, f, u, t, g, e);
    EDSMessageIf::decode_add_message(r, f, u, t, g, d, ia, wa, ba, e, a);
    EDSMessageIf::decode_change_message(r, f, nf, u, t, e);
    EDSMessageIf::decode_change_message(r, f, nf, u, t, d, ia, wa, ba, e);
    EDSMessageIf::decode_delete_message(r, f, u, t, e);
    EDSMessageIf::decode_delete_message(r, f, u, t, d, ia, wa, ba, e);
    EDSMessageIf::decode_info(info, f, u, t, d, iv, w, b, e);
    EDSMessageIf::decode_add_info(info, f, u, t, g, d, iv, w, b, e, a);
    for (const Interval& i : ia) (void)i.iend_min;

    EdsTable& tab = *table();
    std::string why;
    tab.apply(*r, why);
    if (tab.size() > EdsTable::kMaxEntries) std::abort();
    const ValueOf none = [](const Oid&) { return Asn1Value(); };
    const TypeOf no_type = [](const Oid&, bool& is_set) {
        is_set = false;
        return Asn1Type();
    };
    tab.takers(none, no_type);
    tab.describe();
    MessagePtr report;
    if (e) tab.switch_backup(hex(ber(e)), (data[0] >> 2) & 3, report, why);
    // Keep the table small so that runs stay fast.
    if (tab.size() > 200) table().reset(new EdsTable);
    return 0;
}
