// Stand-ins for the server's event and access-control parts (zuz_seams.h).
#include "zuz_seams.h"

#include "ace/ACE.h"
#include "pmi/Debug.h"

bool zuz_subscribe_raw_events(MessageSAP*, std::string&) {
    return true;
}

bool zuz_start_access_control_engine(std::string& why) {
    return MisAccessControl::init(ace_error, &why);
}
