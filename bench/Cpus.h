// Where benchmark threads run: the CPUs this process may use, and pinning the calling thread.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <vector>

namespace lfc::bench {

// The CPUs the process's affinity allows, in ascending order (empty if it cannot be read).
inline std::vector<int> AllowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int i = 0; i < CPU_SETSIZE; ++i) {
            if (CPU_ISSET(i, &set)) {
                cpus.push_back(i);
            }
        }
    }
    return cpus;
}

// Pins the calling thread to one CPU; false if the system refused (the thread then runs anywhere).
inline bool Pin(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// Lets the calling thread run on any CPU again.
inline void Unpin() {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        CPU_SET(cpu, &set);
    }
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

} // namespace lfc::bench
