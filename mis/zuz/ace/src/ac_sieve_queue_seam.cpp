// Until the sieve queue is in the tree: an event filter that decides nothing.
#include "mis/ACSieveQueueSeam.h"

FilterResult acc_check_event_filter(const Asn1Value&, EventReq*) {
    return FR_INVALID;
}
