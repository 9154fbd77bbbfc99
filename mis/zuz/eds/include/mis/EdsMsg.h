// The messages with which the ZUZ server tells the event distribution server to add,
// change or delete the entry of one forwarding discriminator for one destination, and
// their readers.
//
// Each message is an unconfirmed M-ACTION (request flag 0x20) whose action type names
// the operation and whose information is one SEQUENCE, in this order:
//   1  target             SEQUENCE { INTEGER class, INTEGER tag, OCTET STRING value }
//   2  [95] efdName       the discriminator's name, retagged          (when given)
//   3  gateway            ENUMERATED                                   (add only, always)
//   4  user               SEQUENCE { INTEGER flags, GraphicString }     (when given)
//   5  filter             the filter, NULL for none; a change of filter carries
//                         [0] { old filter or NULL, new filter }
//   6  [91] duration      SEQUENCE { start time, stop time }           (full form)
//   7  [92] intervals     IntervalsOfDay                               (full form)
//   8  [93] weekmask      WeekMask                                     (full form)
//   9  [94] backups       SEQUENCE OF SEQUENCE { 3, 4, OCTET STRING }   (full form)
//  10  [96] active        the active destination, only after [94]      (full add)
//
// The builders retag and NULL-fill copies: the caller's values are never changed, so
// sending the same values twice gives the same bytes. Builders and readers run in an
// error scope of their own: the first failed step is recorded there (ResourceLimX for
// a value that cannot be made, InvalidX "Failed \"<step>\" in eds_msg line <n>" for a
// malformed message), reaches PMIException::caught_cb, and the call answers false. A
// malformed peer value never escapes as an exception.
//
// Single-threaded, like the rest of the ZUZ server.
#pragma once

#include "pmi/Address.h"
#include "pmi/Asn1Value.h"
#include "pmi/GenArrays.h"
#include "pmi/Message.h"

enum EdsMessageType { EDS_ADD_MSG = 0, EDS_CHANGE_MSG = 1, EDS_DELETE_MSG = 2, EDS_OTHER_MSG = 3 };

// One interval of a day; both ends inclusive to the minute.
class Interval {
  public:
    void set_istart_hr(const long& v) { istart_hr = v; }
    void set_istart_min(const long& v) { istart_min = v; }
    void set_iend_hr(const long& v) { iend_hr = v; }
    void set_iend_min(const long& v) { iend_min = v; }
    long istart_hr = 0;
    long istart_min = 0;
    long iend_hr = 0;
    long iend_min = 0;
};
VX_DECLARE_OBJ_ARRAY(IntervalArray, Interval);

// A day set (first octet of the days-of-week bits: Sunday 0x80 ... Saturday 0x02) and
// its intervals.
class WeekMask {
  public:
    void set_daymask(const unsigned char& d) { daymask = d; }
    unsigned char daymask = 0;
    IntervalArray intervals;
};
VX_DECLARE_OBJ_ARRAY(WeekMaskArray, WeekMask);
VX_DECLARE_OBJ_ARRAY(AddressArray, Address);

class EDSMessageIf {
  public:
    static const char* const ADD_ACTION;     // 1.3.6.1.4.1.32473.2.2.2.1.105.1.1
    static const char* const CHANGE_ACTION;  // ...105.1.2
    static const char* const DELETE_ACTION;  // ...105.1.3

    // A new unconfirmed M-ACTION with flag 0x20, the kind's action type (none outside 0
    // to 2), the placeholder class [0] 2.1.2 and instance [3] {}; null when it cannot be
    // made.
    static ActionReq* allocate_message(EdsMessageType kind);

    // Builders: out := the finished message (the caller's), true; false with nothing
    // made (out null).
    static bool build_add_message(Message*& out, const Asn1Value& filter, const Asn1Value& user,
                                  const Address& target, const Asn1Value& gateway,
                                  const Asn1Value& efdName);
    static bool build_add_message(Message*& out, const Asn1Value& filter, const Asn1Value& user,
                                  const Address& target, const Asn1Value& gateway,
                                  const Asn1Value& duration, const Asn1Value& intervals,
                                  const Asn1Value& weekmask, const Asn1Value& bkupDestinations,
                                  const Asn1Value& efdName, const Asn1Value& activeDestination);
    static bool build_change_message(Message*& out, const Asn1Value& filter,
                                     const Asn1Value& newFilter, const Asn1Value& user,
                                     const Address& target, const Asn1Value& efdName);
    static bool build_change_message(Message*& out, const Asn1Value& filter,
                                     const Asn1Value& newFilter, const Asn1Value& user,
                                     const Address& target, const Asn1Value& duration,
                                     const Asn1Value& intervals, const Asn1Value& weekmask,
                                     const Asn1Value& bkupDestinations, const Asn1Value& efdName);
    static bool build_delete_message(Message*& out, const Asn1Value& filter, const Asn1Value& user,
                                     const Address& target, const Asn1Value& efdName);
    static bool build_delete_message(Message*& out, const Asn1Value& filter, const Asn1Value& user,
                                     const Address& target, const Asn1Value& duration,
                                     const Asn1Value& intervals, const Asn1Value& weekmask,
                                     const Asn1Value& bkupDestinations, const Asn1Value& efdName);

    // The information alone.
    static bool encode_add_info(Asn1Value& info, const Asn1Value& filter, const Asn1Value& user,
                                const Address& target, const Asn1Value& gateway,
                                const Asn1Value& efdName);
    static bool encode_add_info(Asn1Value& info, const Asn1Value& filter, const Asn1Value& user,
                                const Address& target, const Asn1Value& gateway,
                                const Asn1Value& duration, const Asn1Value& intervals,
                                const Asn1Value& weekmask, const Asn1Value& bkupDestinations,
                                const Asn1Value& efdName, const Asn1Value& activeDestination);
    static bool encode_info(Asn1Value& info, const Asn1Value& filter, const Asn1Value& user,
                            const Address& target, const Asn1Value& efdName);
    static bool encode_info(Asn1Value& info, const Asn1Value& filter, const Asn1Value& user,
                            const Address& target, const Asn1Value& duration,
                            const Asn1Value& intervals, const Asn1Value& weekmask,
                            const Asn1Value& bkupDestinations, const Asn1Value& efdName);

    // The kind of a received message by its action type.
    static EdsMessageType message_type(const Message* m);

    // Readers. efdName comes back with tag [2], activeDestination as an OBJECT
    // IDENTIFIER; an absent component leaves its output undefined; a filter that the
    // message does not carry reads as NULL. A list that is NULL or empty leaves its array
    // as it was.
    static bool decode_add_message(const Message* m, Asn1Value& filter, Asn1Value& user,
                                   Address& target, Asn1Value& gateway, Asn1Value& efdName);
    static bool decode_add_message(const Message* m, Asn1Value& filter, Asn1Value& user,
                                   Address& target, Asn1Value& gateway, Asn1Value& duration,
                                   IntervalArray& intervals, WeekMaskArray& weekmask,
                                   AddressArray& bkup, Asn1Value& efdName,
                                   Asn1Value& activeDestination);
    static bool decode_change_message(const Message* m, Asn1Value& filter, Asn1Value& newFilter,
                                      Asn1Value& user, Address& target, Asn1Value& efdName);
    static bool decode_change_message(const Message* m, Asn1Value& filter, Asn1Value& newFilter,
                                      Asn1Value& user, Address& target, Asn1Value& duration,
                                      IntervalArray& intervals, WeekMaskArray& weekmask,
                                      AddressArray& bkup, Asn1Value& efdName);
    static bool decode_delete_message(const Message* m, Asn1Value& filter, Asn1Value& user,
                                      Address& target, Asn1Value& efdName);
    static bool decode_delete_message(const Message* m, Asn1Value& filter, Asn1Value& user,
                                      Address& target, Asn1Value& duration,
                                      IntervalArray& intervals, WeekMaskArray& weekmask,
                                      AddressArray& bkup, Asn1Value& efdName);

    static bool decode_info(const Asn1Value& info, Asn1Value& filter, Asn1Value& user,
                            Address& target, Asn1Value& efdName);
    static bool decode_info(const Asn1Value& info, Asn1Value& filter, Asn1Value& user,
                            Address& target, Asn1Value& duration, Asn1Value& intervals,
                            Asn1Value& weekmask, Asn1Value& bkupDestinations, Asn1Value& efdName);
    static bool decode_info(const Asn1Value& info, Asn1Value& filter, Asn1Value& user,
                            Address& target, Asn1Value& duration, IntervalArray& intervals,
                            WeekMaskArray& weekmask, AddressArray& bkup, Asn1Value& efdName);
    static bool decode_add_info(const Asn1Value& info, Asn1Value& filter, Asn1Value& user,
                                Address& target, Asn1Value& gateway, Asn1Value& efdName);
    static bool decode_add_info(const Asn1Value& info, Asn1Value& filter, Asn1Value& user,
                                Address& target, Asn1Value& gateway, Asn1Value& duration,
                                Asn1Value& intervals, Asn1Value& weekmask,
                                Asn1Value& bkupDestinations, Asn1Value& efdName,
                                Asn1Value& activeDestination);
    static bool decode_add_info(const Asn1Value& info, Asn1Value& filter, Asn1Value& user,
                                Address& target, Asn1Value& gateway, Asn1Value& duration,
                                IntervalArray& intervals, WeekMaskArray& weekmask,
                                AddressArray& bkup, Asn1Value& efdName,
                                Asn1Value& activeDestination);

    // Unpacking of the schedule lists alone (the array readers use them): an
    // IntervalsOfDay value, a WeekMask value, a [94] list. False on a malformed list (the
    // error recorded as above).
    static bool unpack_intervals(const Asn1Value& list, IntervalArray& out);
    static bool unpack_weekmask(const Asn1Value& list, WeekMaskArray& out);
    static bool unpack_backups(const Asn1Value& list, AddressArray& out);
};
