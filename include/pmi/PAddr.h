// Presentation addresses.
//
// The binary form: P-selector, S-selector, T-selector and network address, each a
// length octet followed by that many octets (255: absent). The T-selector is the TCP
// port (2 octets, network order), the network address the IPv4 address (4 octets,
// network order). The text form is "{psel,ssel,tsel,host:port}" or a bare host name.
#pragma once

#include "pmi/Address.h"
#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"

// Writes the binary form; null ip/port leave those parts absent. False for a selector
// longer than 254 octets. An empty selector is written as absent.
bool make_up_paddr(DataUnit& out, DataUnit& psel, DataUnit& ssel, unsigned long* ip,
                   unsigned short* port);
// Takes the binary form apart; false when it is malformed. Absent parts come back
// empty (has_ip/has_port false).
bool parse_paddr(const DataUnit& in, DataUnit& psel, DataUnit& ssel, unsigned long& ip,
                 bool& has_ip, unsigned short& port, bool& has_port);
// Converts the text form; false (with a message on cmip_error when the host is
// unknown) for text it cannot use.
bool create_paddr(const char* text, DataUnit& out);

// The application's presentation address.
bool set_ap_addr(const DataUnit& paddr, DataUnit& previous);
bool get_ap_addr(DataUnit& paddr);

// "{psel,ssel,tsel,host:port}" -> its four fields (without the braces); false when
// malformed.
bool break_up_config_address(const char* text, DataUnit& psel, DataUnit& ssel, DataUnit& tsel,
                             DataUnit& hostport);
// "host:port" -> host and port; false when malformed.
bool break_up_hostport(const char* text, DataUnit& host, unsigned short& port);
// Class 3, tag 8, value "{psel,,,host:port}" or "{,,,host:port}". Always true.
bool build_cmot_config_address(const char* psel_or_null, const char* host, unsigned short port,
                               Address& out);
// SEQUENCE { ENUMERATED class, INTEGER tag, GraphicString value }; ResourceLimX when
// it cannot be built.
bool encode_address(Asn1Value& out, const Address& addr);
// [1] { NULL } for an empty value, else [0] { SEQUENCE { GraphicString host, INTEGER
// port } }; false unless the class is 3 or the tag is 8.
bool encode_mpa_address(Asn1Value& out, const Address& addr);
// The reverse; malformed input throws ProcessFailX / InvalidX.
bool decode_mpa_address(const Asn1Value& in, Address& out);
