/*
 * Base-class behaviour shared by every reader family: creating the connection owner, closing the
 * port on destruction, delegating accessors, Mifare sector and block arithmetic, and the hex form
 * of a card reset. Port access goes through ReaderImpl under its own mutex, which is separate from
 * operationMutex.
 */
#include "reader/Reader.h"

#include <mutex>
#include <utility>

#include "reader/ReaderImpl.h"
#include "util/Hex.h"

namespace yk::reader {

namespace {

// Mifare Classic cards of up to 40 sectors: 32 sectors of 4 blocks, then 8
// sectors of 16 blocks.
constexpr unsigned kSmallSectors = 32;
constexpr unsigned kSectors = 40;
constexpr int kSmallSectorBlocks = 4;
constexpr int kLargeSectorBlocks = 16;
constexpr int kFirstLargeBlock = 128;
constexpr int kBlocks = 256;

}  // namespace

Reader::Reader() : Reader(std::string(), std::string()) {}

Reader::Reader(std::string portName, std::string portParameters)
    : impl_(std::make_unique<ReaderImpl>(std::move(portName), std::move(portParameters))) {}

// The try block keeps a throwing lock or close from leaving the destructor, which would terminate
// the program.
Reader::~Reader() {
    try {
        std::lock_guard<std::mutex> lock(impl_->mutex());
        if (readerimpl::ReaderBase* port = impl_->port()) {
            port->close();
        }
    } catch (...) {
        // A destructor reports nothing; the port's own destructor closes
        // the device in any case.
    }
}

std::int64_t Reader::handle() const { return impl_->handle(); }

std::string Reader::portName() const { return impl_->portName(); }

std::string Reader::portParameters() const { return impl_->portParameters(); }

int Reader::appendDeviceKind(int index, Bytes& bytes) {
    // The index is checked before the lock is taken, so a bad index never waits on another thread.
    if (index != 0) {
        return err::PARAMETER;
    }
    std::lock_guard<std::mutex> lock(impl_->mutex());
    const readerimpl::ReaderBase* port = impl_->port();
    if (port == nullptr) {
        return err::PORT_NOT_OPEN;
    }
    bytes.push_back(port->deviceKind());
    return err::OK;
}

int Reader::firstBlockOfSector(int sector) {
    // The cast turns negative sectors into huge values, so they fail the s >= kSectors test. For
    // example, sector 33 gives 128 + 1*16 = 144, and sector 31 gives 124.
    const unsigned s = static_cast<unsigned>(sector);
    if (s >= kSectors) {
        return err::SECTOR_NUMBER;
    }
    if (s >= kSmallSectors) {
        return kFirstLargeBlock + static_cast<int>(s - kSmallSectors) * kLargeSectorBlocks;
    }
    return static_cast<int>(s) * kSmallSectorBlocks;
}

int Reader::sectorOfBlock(int block) {
    if (block < 0 || block >= kBlocks) {
        return err::BLOCK_NUMBER;
    }
    if (block < kFirstLargeBlock) {
        return block / kSmallSectorBlocks;
    }
    // For example, block 200 gives 32 + (200-128)/16 = 36, and block 127 gives 31.
    return static_cast<int>(kSmallSectors) + (block - kFirstLargeBlock) / kLargeSectorBlocks;
}

int Reader::IsOpen() { return impl_->isOpen(); }

int Reader::SmartCardReset_HEX(Byte seat, std::string& atrHex, Byte parameter) {
    Bytes atr;
    const int result = SmartCardReset(seat, atr, parameter);
    // A family without its own SmartCardReset returns -4 here, before any encoding.
    if (result < 0) {
        return result;
    }
    return util::hexEncodeChecked(atr, atrHex);
}

int Reader::Execute(command::Command& command) { return impl_->execute(command); }

}  // namespace yk::reader
