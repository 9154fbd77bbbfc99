// Static trace probes of the platform: a USDT probe point that tools such as
// systemtap or bpftrace can attach to. A probe changes no behaviour.
#pragma once

#if __has_include(<sys/sdt.h>)
#include <sys/sdt.h>
#define VX_PROBE0(name) DTRACE_PROBE(vx, name)
#define VX_PROBE1(name, a) DTRACE_PROBE1(vx, name, a)
#define VX_PROBE2(name, a, b) DTRACE_PROBE2(vx, name, a, b)
#else
#define VX_PROBE0(name) ((void)0)
#define VX_PROBE1(name, a) ((void)(a))
#define VX_PROBE2(name, a, b) ((void)(a), (void)(b))
#endif
