#ifndef KORVALUNE_BENCH_FLOOR_H
#define KORVALUNE_BENCH_FLOOR_H

// What one thread per report cannot go under: an empty std::thread started
// and detached, and the port file read as the library reads it before that
// thread. Shared by the native benchmark and the benchmark's JNI library, so
// that both floors run the same code.

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <thread>

#include "AchievementClient.h"

namespace bench {

// Where a floor thread leaves the port it was given, so that neither the
// read nor the capture can be optimised away.
inline std::atomic<int> floorPort{0};

inline void startEmptyThread() { std::thread([] {}).detach(); }

inline void readPortAndStartThread() {
    const int port = AchievementClient::getPort();
    std::thread([port] { floorPort.store(port, std::memory_order_relaxed); }).detach();
}

// The stack size that a std::thread gets: glibc's default in this process,
// which follows the stack limit (ulimit -s). 0 when unknown.
inline std::size_t defaultStackBytes() {
    pthread_attr_t attributes;
    std::size_t bytes = 0;
    if (pthread_getattr_default_np(&attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &bytes);
        pthread_attr_destroy(&attributes);
    }
    return bytes;
}

}  // namespace bench

#endif
