#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/Bytes.h"

namespace yk::reader::readerimpl {

// A byte pipe to one reader device, plus the device configuration the
// reader reports at open (the configuration block of the probe answer).
// A port is only used under its owner's lock; it has no locking of its own.
class ReaderBase {
public:
    ReaderBase(std::string portName, std::string portParameters);
    virtual ~ReaderBase();

    ReaderBase(const ReaderBase&) = delete;
    ReaderBase& operator=(const ReaderBase&) = delete;

    // The port's identity, used as the reader handle; -1 when not open.
    // Safe to call from any thread (the registry reads it without the
    // reader's lock).
    virtual std::int64_t handle() const = 0;
    // Called by the protocol around every exchange (also after failures).
    virtual int beginTransfer() = 0;
    virtual int endTransfer() = 0;
    virtual int open() = 0;
    virtual int close() = 0;
    // Reads exactly n bytes into out within the port's time budget. On
    // success out holds the n bytes and the result is 0; on failure out is
    // left empty and the result is negative.
    virtual int read(Bytes& out, std::size_t n, int timeoutMs) = 0;
    // Sends every byte of data; 0 or negative.
    virtual int write(const Bytes& data) = 0;
    // Discards pending input (and output).
    virtual int flush() = 0;
    virtual void setTimeout(int ms) = 0;
    virtual bool isOpen() const = 0;
    // True when read() itself waits, within its time budget, for bytes the
    // device has yet to send, so that reading may begin right after a
    // write. False (the default) for a port whose read only collects what
    // the device has produced by then.
    virtual bool readWaitsForAnswer() const { return false; }

    int timeout() const { return timeoutMs_; }
    int portKind() const { return portKind_; }
    // Takes the probe's configuration block; blocks under 16 bytes are ignored.
    void applyConfig(const Bytes& block);

    const std::string& portName() const { return portName_; }
    const std::string& portParameters() const { return portParameters_; }
    int maxDataLength() const { return maxDataLength_; }
    int configSize2() const { return configSize2_; }
    int configSize3() const { return configSize3_; }
    int familyNumber() const { return familyNumber_; }
    std::uint8_t configByte8() const { return configByte8_; }
    int configByte9() const { return configByte9_; }
    std::uint8_t deviceKind() const { return deviceKind_; }
    // For a reader family that fixes the protocol family of the port it
    // drives (a port that reads the family from its device at open
    // overwrites it then).
    void assignFamilyNumber(int family) { setFamilyNumber(family); }

    static constexpr std::size_t kConfigBlockSize = 16;

protected:
    void setPortKind(int kind) { portKind_ = kind; }
    void setFamilyNumber(int family) { familyNumber_ = family; }

    std::string portName_;
    std::string portParameters_;
    int maxDataLength_ = 512;
    int configSize2_ = 1024;
    int configSize3_ = 1024;
    int timeoutMs_ = 3500;
    int portKind_ = 1;
    int familyNumber_ = 0;
    std::uint8_t configByte8_ = 0;
    int configByte9_ = 2;
    std::uint8_t deviceKind_ = 0;
};

}  // namespace yk::reader::readerimpl
