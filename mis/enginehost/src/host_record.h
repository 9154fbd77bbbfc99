// A recording of the CMIP traffic on the engine host's CMIS port: every ROSE APDU a
// manager's association brings (a request, or the reply to one of the host's own) and
// every APDU the host sends on it, one line each, in the order they pass:
//
//   IN <hex of the APDU>
//   OUT <hex of the APDU>
//
// Each line is written whole and flushed, so that another process may read the file
// while the host runs (an outside decoder checks what the managers sent). The host's
// other associations (to the management information server and the repository server)
// are not recorded.
#pragma once

#include <string>

// Starts the recording into `path` (made, or emptied when it exists); false with the
// reason in `why` when the file cannot be opened.
bool host_record_traffic(const char* path, std::string& why);
// The line of one APDU, without its newline.
std::string host_record_line(bool sent, const unsigned char* bytes, unsigned long size);
