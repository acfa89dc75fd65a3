#pragma once
#include <chrono>
#include <cstdint>
#include <thread>

namespace yk::util {

// Milliseconds on the monotonic clock; only differences are meaningful.
inline std::int64_t monotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

inline void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace yk::util
