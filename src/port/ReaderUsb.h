#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "port/ReaderBase.h"

namespace yk::reader::readerimpl {

// A port to a reader attached as a USB HID device. The byte stream is cut
// into fixed-size HID reports by the concrete transport; received report
// payload that a read did not consume waits in pendingInput until the next
// read or a flush.
class ReaderUsb : public ReaderBase {
public:
    ReaderUsb();
    ReaderUsb(std::string portName, std::string portParameters);
    ~ReaderUsb() override;

    // Low 16 bits of the open device handle's address (or, when an open
    // port already reports that value, the next one that none does); -1
    // when not open. Read by the registry without the reader's lock, hence
    // atomic.
    std::int64_t handle() const override { return handle_.load(); }
    bool isOpen() const override { return handle_.load() != -1; }
    int beginTransfer() override { return 0; }
    int endTransfer() override { return 0; }
    void setTimeout(int ms) override { timeoutMs_ = ms; }

    // Which matching device to open: 0 the first usable one, n >= 1 the
    // n-th candidate. Taken from the digits after the first three
    // characters of the port name ("USB" 0, "USB2" 2, "AndroidUSB" 0).
    int usbIndex() const { return usbIndex_; }
    std::size_t pendingInputSize() const { return pendingInput_.size(); }

protected:
    // Takes the handle of a newly opened device from the address of its
    // device handle; false when no value is free.
    bool takeHandle(const void* deviceHandle);
    // Gives the handle back; the port reports -1 from now on.
    void dropHandle();

    int usbIndex_ = 0;
    Bytes pendingInput_;

private:
    std::atomic<std::int64_t> handle_{-1};
};

}  // namespace yk::reader::readerimpl
