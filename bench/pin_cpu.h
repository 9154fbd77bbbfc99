// Pinning for the comparison benchmarks: the CPU to run on, by default the one that was
// idle the longest over a short sample, since the machines they run on are shared.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace benchpin {

// Idle time of each CPU from /proc/stat (empty when it cannot be read).
inline std::vector<unsigned long long> idle_times() {
    std::vector<unsigned long long> idle;
    FILE* f = std::fopen("/proc/stat", "r");
    if (!f) return idle;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        unsigned cpu;
        unsigned long long v[5];
        if (std::strncmp(line, "cpu", 3) != 0 || line[3] == ' ') continue;
        if (std::sscanf(line, "cpu%u %llu %llu %llu %llu %llu", &cpu, &v[0], &v[1], &v[2], &v[3],
                        &v[4]) != 6)
            continue;
        if (idle.size() <= cpu) idle.resize(cpu + 1);
        idle[cpu] = v[3] + v[4];
    }
    std::fclose(f);
    return idle;
}

// The allowed CPUs, those idle the longest over 300 ms first (highest numbers first when
// /proc/stat says nothing); at most `n`.
inline std::vector<int> quietest_cpus(size_t n) {
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    std::vector<unsigned long long> a = idle_times();
    usleep(300000);
    std::vector<unsigned long long> b = idle_times();
    std::vector<std::pair<unsigned long long, int>> idle;  // (idle time, cpu)
    for (int c = CPU_SETSIZE - 1; c >= 0; --c) {
        if (!CPU_ISSET(c, &set)) continue;
        unsigned long long t = 0;
        if (static_cast<size_t>(c) < a.size() && static_cast<size_t>(c) < b.size())
            t = b[c] - a[c];
        idle.push_back({t, c});
    }
    std::stable_sort(idle.begin(), idle.end(),
                     [](const auto& x, const auto& y) { return x.first > y.first; });
    std::vector<int> out;
    for (size_t i = 0; i < idle.size() && i < n; ++i) out.push_back(idle[i].second);
    return out;
}

// The allowed CPU that was idle the longest over 300 ms; the last allowed one when
// /proc/stat says nothing.
inline int quietest_cpu() {
    std::vector<int> c = quietest_cpus(1);
    return c.empty() ? -1 : c[0];
}

inline void pin(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
}

}  // namespace benchpin
