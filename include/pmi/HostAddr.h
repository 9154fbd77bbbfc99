// Host-name helpers. The local host's name may be overridden by VX_LOGICAL_HOST; host
// names are used without their domain part unless VX_REMOTE_DOMAIN_SUPPORTED is "TRUE".
#pragma once

#include <netdb.h>

#include <cstddef>

// Copies the local host name (at most 255 characters, always terminated) into `out`,
// which holds at least 256 bytes.
bool get_local_host(char* out);
// The local host name in a per-thread buffer (thread-safe library) or a process-wide
// one; null when it cannot be determined.
char* get_local_host();
bool pmi_remote_domain_supported();
// Looks up a host name or dotted IPv4 address; `buf` holds the entry's strings.
bool pmi_get_hostent(const char* name, struct hostent* he, char* buf, size_t len);
// The canonical name of a host (out: at least 256 bytes).
bool pmi_get_host(const char* name, char* out);
// The name of an IPv4 address (4 octets, network order; type AF_INET).
bool pmi_get_host(const char* addr, int len, int type, char* out);
// The first IPv4 address of a host, network byte order.
bool pmi_get_ip_addr(const char* name, unsigned long& addr);
