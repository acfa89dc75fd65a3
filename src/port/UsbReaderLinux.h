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
    // whole reports as are still needed, all within one time budget:
    // timeout() in interrupt mode, timeoutMs in feature mode. Surplus
    // payload stays pending.
    // -56 timeout (also pipe / I-O errors persisting until the budget is
    // spent), -4 device gone, -5 any other or short transfer, -3 not open.
    int read(Bytes& out, std::size_t n, int timeoutMs) override;
    // Sends data as consecutive reports, each within timeout(). -56, -4,
    // -5 as for read; -3 not open.
    int write(const Bytes& data) override;
    // Discards pendingInput. After a failed read or write it also drains
    // the reports still queued in the device (what is left of an answer cut
    // short, or an answer that came late), so the next exchange starts clean.
    int flush() override;
    // An interrupt IN transfer waits for the device's next report; a
    // GET_REPORT answers at once, with a stale report when the device has
    // not produced its answer yet.
    bool readWaitsForAnswer() const override { return transferMode_ == kInterruptMode; }

    // Serial numbers of the attached readers of an accepted id pair whose
    // manufacturer string is one of the accepted makers, in device-list
    // order; independent of open ports (uses the default libusb context).
    static std::vector<std::wstring> listSerialNumbers();
    // The number n of the port name "USBn" that opens the device at this
    // bus number and device address (candidates counted as open() counts
    // them, at this moment); 0 when no candidate is there. Uses the default
    // libusb context, like listSerialNumbers.
    static int numberAt(int bus, int address);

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
    // One attempt at one report, either way: the libusb result (0 when the
    // transfer went through) and the number of bytes moved.
    int transferOnce(bool receiving, std::uint8_t* report, std::size_t size, unsigned int waitMs, int& transferred);
    // One whole report within a budget that began at `start`; pipe errors
    // (receiving: also I/O errors) are retried while it lasts, and every
    // attempt waits only for what is left of it. 0 or a library code.
    int moveReport(bool receiving, std::uint8_t* report, std::size_t size, std::int64_t start,
                   std::int64_t budgetMs);
    // Takes and drops the reports queued in the device, each waited for
    // briefly, at most as many as the longest answer fills.
    void drainDevice();

    // Declared before the device handle so that the handle is destroyed first.
    std::unique_ptr<libusb_context, ContextDeleter> context_;
    std::unique_ptr<libusb_device_handle, HandleDeleter> device_;
    int interfaceNumber_ = 0;
    int endpoint_ = 1;
    int transferMode_ = kFeatureMode;
    // A read or write failed since the last drain: the device may hold
    // reports that belong to no request sent from now on.
    bool inputMayBeStale_ = false;
};

}  // namespace yk::reader::readerimpl
