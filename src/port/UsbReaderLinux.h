#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "port/ReaderUsb.h"

struct libusb_context;
struct libusb_device_handle;

namespace yk::reader::readerimpl {

// USB HID port over libusb-1.0. Each open port owns its own libusb context.
// The byte stream travels in fixed-size reports: interrupt reports of 64
// bytes (report id 2, 63 payload bytes) on endpoints 0x01/0x81 for devices
// that work in interrupt mode, feature reports of 255 bytes (report id 6,
// 254 payload bytes) by SET_REPORT/GET_REPORT for all others. The last
// report of a write is padded with 0xFF, and a read takes whole reports, so
// the protocol above has to know how long the answer it expects is.
class UsbReaderLinux : public ReaderUsb {
public:
    static constexpr int kInterruptMode = 2;
    static constexpr int kFeatureMode = 0;

    UsbReaderLinux();
    UsbReaderLinux(std::string portName, std::string portParameters);
    ~UsbReaderLinux() override;

    // 0; -1 when libusb cannot be initialised, the kernel driver cannot be
    // detached or the interface cannot be claimed; -4 when no matching
    // device (or not usbIndex() of them) is attached. An open port is
    // closed first.
    int open() override;
    // 0; -3 when the port is not open.
    int close() override;
    // Serves the request from pendingInput first and receives only as many
    // whole reports as are still needed; surplus payload stays pending.
    // -56 timeout (also pipe / I-O errors persisting for timeout()),
    // -4 device gone, -5 any other or short transfer, -3 not open.
    int read(Bytes& out, std::size_t n, int timeoutMs) override;
    // Sends data as consecutive reports. -56, -4, -5 as for read; -3 not open.
    int write(const Bytes& data) override;
    // Discards pendingInput.
    int flush() override;

    // Serial numbers of the attached readers of an accepted id pair whose
    // manufacturer string is one of the accepted makers, in device-list
    // order; independent of open ports (uses the default libusb context).
    static std::vector<std::wstring> listSerialNumbers();

    int transferMode() const { return transferMode_; }
    int interfaceNumber() const { return interfaceNumber_; }

private:
    struct ContextDeleter {
        void operator()(libusb_context* context) const;
    };
    struct HandleDeleter {
        void operator()(libusb_device_handle* handle) const;
    };

    int openDevice();
    std::size_t payloadSize() const;
    int sendReport(std::uint8_t* report, std::size_t size);
    int receiveReport(std::uint8_t* report, std::size_t size, std::int64_t passStart, int passTimeoutMs);

    // Declared before the device handle so that the handle is destroyed first.
    std::unique_ptr<libusb_context, ContextDeleter> context_;
    std::unique_ptr<libusb_device_handle, HandleDeleter> device_;
    int interfaceNumber_ = 0;
    int endpoint_ = 1;
    int transferMode_ = kFeatureMode;
};

}  // namespace yk::reader::readerimpl
