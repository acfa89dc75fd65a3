/*
 * Keeps the port name and parameters, and decodes the probe's configuration block into the
 * settings fields.
 */
#include "port/ReaderBase.h"

namespace yk::reader::readerimpl {

ReaderBase::ReaderBase(std::string portName, std::string portParameters)
    : portName_(std::move(portName)), portParameters_(std::move(portParameters)) {}

ReaderBase::~ReaderBase() = default;

void ReaderBase::applyConfig(const Bytes& block) {
    if (block.size() < kConfigBlockSize) {
        return;
    }
    // Big-endian pairs: bytes 0x0D, 0xAC at offset 0 give a timeout of 3500.
    auto u16 = [&block](std::size_t at) { return (block[at] << 8) | block[at + 1]; };
    timeoutMs_ = u16(0);
    maxDataLength_ = u16(2);
    configSize2_ = u16(4);
    configSize3_ = u16(6);
    configByte8_ = block[8];
    configByte9_ = block[9];
    deviceKind_ = block[10];
}

}  // namespace yk::reader::readerimpl
