#pragma once
// Puts the libusb double in front of the real libusb for a test program.
//
// A program that links the double (yk_use_usb_double in CMake) calls
// ykusbdouble::ensurePreloaded(YKUSBDOUBLE_PATH, argv) as early as possible
// (a constructor function). When libusb_init does not resolve to the double,
// the program restarts itself once with the double in LD_PRELOAD, behind any
// sanitizer runtime that is loaded (AddressSanitizer insists on coming
// first). So the program works the same when started by ctest, by test
// discovery or by hand, with or without a preload set from outside.

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ykusbdouble {

// True when the libusb functions of this process are the double's.
inline bool inFront() {
    void* symbol = dlsym(RTLD_DEFAULT, "libusb_init");
    void* control = dlsym(RTLD_DEFAULT, "ykusbdouble_reset");
    Dl_info a{};
    Dl_info b{};
    if (symbol == nullptr || control == nullptr || dladdr(symbol, &a) == 0 || dladdr(control, &b) == 0) {
        return false;
    }
    return a.dli_fbase == b.dli_fbase;
}

namespace detail {
inline int collectSanitizerRuntime(dl_phdr_info* info, std::size_t, void* data) {
    static const char* const kRuntimes[] = {"libasan.so", "libtsan.so", "liblsan.so", "libubsan.so", "libhwasan.so"};
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') {
        return 0;
    }
    for (const char* runtime : kRuntimes) {
        if (std::strstr(info->dlpi_name, runtime) != nullptr) {
            auto* list = static_cast<std::string*>(data);
            if (!list->empty()) {
                *list += ':';
            }
            *list += info->dlpi_name;
        }
    }
    return 0;
}
}  // namespace detail

inline void ensurePreloaded(const char* doublePath, char** argv) {
    if (inFront()) {
        return;
    }
    if (std::getenv("YKUSBDOUBLE_RESTARTED") != nullptr || argv == nullptr) {
        std::fprintf(stderr, "the libusb double %s is not in front of libusb\n", doublePath);
        return;
    }
    std::string preload;
    dl_iterate_phdr(detail::collectSanitizerRuntime, &preload);
    if (!preload.empty()) {
        preload += ':';
    }
    preload += doublePath;
    if (const char* outer = std::getenv("LD_PRELOAD"); outer != nullptr && outer[0] != '\0') {
        preload += ':';
        preload += outer;
    }
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv("YKUSBDOUBLE_RESTARTED", "1", 1);
    execv("/proc/self/exe", argv);
    std::perror("restarting with the libusb double preloaded");
}

}  // namespace ykusbdouble
