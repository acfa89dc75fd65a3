// Paths shared by the contact memory-card operations of YKRP readers:
// chunked transfers over a card area, exact-length reads and counters.
#include <cstdint>
#include <utility>

#include "reader_rp/MemoryCardLimits.h"
#include "reader_rp/ReaderRP.h"
#include "util/ErrorCodes.h"

namespace yk::reader {

// Refuses an address range outside the area before any exchange. The reader's per-command transfer
// size then sets how readChunked splits the read, and a negative code from either step is returned
// unchanged.
int ReaderRP::readArea(int area, int address, int length, Bytes& data, const ChunkReadBuilder& build) {
    if (!rp::inArea(area, address, length)) {
        return err::ADDRESS_RANGE;
    }
    int chunk = 0;
    if (const int rc = transferChunk(chunk); rc < 0) {
        return rc;
    }
    return readChunked(chunk, address, length, data, build);
}

// Gives OK when data fits one command, otherwise ADDRESS_RANGE: with a chunk of 64, a 66-byte
// buffer fails.
int ReaderRP::fitsOneCommand(const Bytes& data) {
    int chunk = 0;
    if (const int rc = transferChunk(chunk); rc < 0) {
        return rc;
    }
    return data.size() <= static_cast<std::size_t>(chunk) ? err::OK : err::ADDRESS_RANGE;
}

int ReaderRP::writeArea(int area, int address, const Bytes& data, const ChunkWriteBuilder& build) {
    if (!rp::inArea(area, address, data)) {
        return err::ADDRESS_RANGE;
    }
    int chunk = 0;
    if (const int rc = transferChunk(chunk); rc < 0) {
        return rc;
    }
    return writeChunked(chunk, address, data, build);
}

// Only an answer of exactly size bytes is accepted. On any failure data is left untouched, and on
// success the byte count is returned.
int ReaderRP::runExactRead(command::CommandPtr command, std::size_t size, Bytes& data) {
    Bytes answer;
    const int rc = run(std::move(command), &answer);
    if (rc < 0) {
        return rc;
    }
    if (answer.size() != size) {
        return err::DATA_LENGTH;
    }
    data = std::move(answer);
    return static_cast<int>(size);
}

// counter is written only on success, so it takes a value from 0 to 255.
int ReaderRP::runCounter(command::CommandPtr command, int& counter) {
    std::uint8_t value = 0;
    const int rc = runFirstByte(std::move(command), value);
    if (rc >= 0) {
        counter = value;
    }
    return rc;
}

}  // namespace yk::reader
