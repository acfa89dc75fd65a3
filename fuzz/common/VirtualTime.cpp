// Virtual time for the fuzz targets. The library pauses 20 ms before it
// reads each answer (twice when the first read fails) and 5 ms after
// switching the RF field; against an in-memory port that only caps a
// target at a few dozen inputs a second. std::this_thread::sleep_for ends
// in nanosleep, so this executable's own nanosleep takes the library's
// pauses and returns at once. No pause of the library may be long: one of a
// second or more is reported and traps (a real caller would hang there).
//
// YK_FUZZ_REAL_SLEEP=1 in the environment restores real pauses (to measure
// what they cost). libFuzzer and the sanitizers do not sleep through this
// function.
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool realSleep() {
    static const bool real = [] {
        const char* value = std::getenv("YK_FUZZ_REAL_SLEEP");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return real;
}

}  // namespace

extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining) {
    if (request == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (request->tv_sec >= 1) {
        std::fprintf(stderr, "virtual time: a pause of %lld s %ld ns was asked for\n",
                     static_cast<long long>(request->tv_sec), request->tv_nsec);
        std::fflush(stderr);
        __builtin_trap();
    }
    if (!realSleep()) {
        return 0;
    }
    const int rc = clock_nanosleep(CLOCK_REALTIME, 0, request, remaining);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}
