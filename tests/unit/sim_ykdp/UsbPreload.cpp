// Restarts this test program with the libusb double preloaded when it was
// started without it (ctest, test discovery and manual runs alike).
#include "UsbDoublePreload.h"

namespace {

__attribute__((constructor)) void putUsbDoubleInFront(int, char** argv, char**) {
    ykusbdouble::ensurePreloaded(YKUSBDOUBLE_PATH, argv);
}

}  // namespace
