// Device operations of YKRP readers: version, serial number, remark,
// beeper, LEDs, RF field, baud rate, configuration memory, transfer mode,
// card status and device information.
#include <algorithm>
#include <mutex>
#include <utility>

#include "command/Builders.h"
#include "util/ErrorCodes.h"
#include "port/BaudRates.h"
#include "reader_rp/ReaderRP.h"
#include "util/Clock.h"

namespace yk::reader {

namespace cmd = command;

namespace {

// DevRFControl waits this long after a successful RF command only; a failure returns at once.
constexpr int kRfSettleMs = 5;
constexpr std::size_t kSecureBlockSize = 16;
constexpr std::size_t kSerialNumberSize = 16;
// The read and write remark directions go to the same builder, buildDevGetRemark; a write also
// passes the text.
constexpr int kRemarkRead = 0;
constexpr int kRemarkWrite = 1;

}  // namespace

int ReaderRP::DevRFControl(Byte value) {
    const int rc = run(cmd::buildDevRFControl(value));
    if (rc >= 0) {
        // The field needs a moment before the next card command.
        util::sleepMs(kRfSettleMs);
    }
    return rc;
}

int ReaderRP::DevGetHardwareVer(std::string& version) {
    return runText(cmd::buildDevGetHardwareVer(), version);
}

int ReaderRP::DevGetSerialNumber(std::string& serial) {
    return runText(cmd::buildDevGetSerialNumber(), serial);
}

int ReaderRP::DevGetRemark(std::string& remark) {
    Bytes answer;
    const int rc = runEnciphered(cmd::buildDevGetRemark(kRemarkRead), &answer);
    if (rc < 0) {
        return rc;
    }
    // One byte, a length byte L, then L remark bytes. A shorter answer
    // leaves the caller's text as it was.
    if (answer.size() < 2) {
        // A short answer gives 0 and leaves remark unchanged. For example, the answer 00 03 'a'
        // 'b' 'c' sets remark to "abc" and returns 3.
        return 0;
    }
    const std::size_t length = answer[1];
    if (answer.size() < length + 2) {
        return 0;
    }
    remark.assign(answer.begin() + 2, answer.begin() + 2 + static_cast<std::ptrdiff_t>(length));
    return static_cast<int>(remark.size());
}

int ReaderRP::DevWriteRemark(const std::string& remark) {
    return runEnciphered(cmd::buildDevGetRemark(kRemarkWrite, remark));
}

int ReaderRP::DevSetBaud(int rate) {
    if (!readerimpl::isDeviceBaudRate(rate)) {
        return err::BAUD_RATE;
    }
    return run(cmd::buildDevSetBaud(rate));
}

// The seat argument is ignored, and status is written only when the command succeeds.
int ReaderRP::GetCardStatus(Byte /*seat*/, int& status) {
    std::uint8_t value = 0;
    const int rc = runFirstByte(cmd::buildGetCardStatus(), value);
    if (rc >= 0) {
        status = value;
    }
    return rc;
}

int ReaderRP::DevBeep(int p1, int p2, int p3) {
    return run(cmd::buildDevBeep(p1, p2, p3));
}

int ReaderRP::DevLed(Byte a, Byte b, Byte c, Byte d) {
    return run(cmd::buildDevLed(a, b, c, d));
}

int ReaderRP::DevReadConfig(int offset, int length, Bytes& data) {
    int chunk = 0;
    int size = 0;
    if (const int rc = configGeometry(chunk, size); rc < 0) {
        return rc;
    }
    // The range comes from configGeometry. With size 256, offset 250 and length 10 the result is
    // ADDRESS_RANGE, while length 0 passes and sends nothing.
    if (offset < 0 || length < 0 || offset >= size || length > size - offset) {
        return err::ADDRESS_RANGE;
    }
    // readChunked appends to data, so existing contents of data stay in front.
    return readChunked(chunk, offset, length, data, cmd::buildDevReadConfig);
}

int ReaderRP::DevWriteConfig(int offset, const Bytes& data) {
    int chunk = 0;
    int size = 0;
    if (const int rc = configGeometry(chunk, size); rc < 0) {
        return rc;
    }
    const std::size_t length = data.size();
    // Offset must lie inside the area even when data is empty.
    if (offset < 0 || offset >= size || length > static_cast<std::size_t>(size - offset)) {
        return err::ADDRESS_RANGE;
    }
    return writeChunked(chunk, offset, data, cmd::buildDevWriteConfig);
}

// --- Shared transfer paths ----------------------------------------------------

int ReaderRP::transferChunk(int& chunk) {
    int size = 0;
    // Only the chunk size is kept; the area size is discarded.
    return configGeometry(chunk, size);
}

int ReaderRP::runBoundedRead(command::CommandPtr command, std::size_t requested, Bytes& data) {
    Bytes answer;
    const int rc = run(std::move(command), &answer);
    if (rc < 0) {
        return rc;
    }
    // Answers longer than requested are rejected, while shorter ones are accepted as they are.
    if (answer.size() > requested) {
        return err::FRAME_FORMAT;
    }
    data = std::move(answer);
    return rc;
}

int ReaderRP::readChunked(int chunk, int address, int length, Bytes& data, const ChunkReadBuilder& build) {
    // The result counts all of data, including bytes present before the call. For example, chunk
    // 64 and length 150 give pieces of 64, 64 and 22 bytes.
    const std::size_t before = data.size();
    for (int done = 0; done < length;) {
        const int piece = std::min(chunk, length - done);
        Bytes answer;
        const int rc = runBoundedRead(build(address + done, piece), static_cast<std::size_t>(piece), answer);
        if (rc < 0) {
            // After any piece has arrived, a later failure returns the size gathered so far
            // instead of the error.
            return data.size() > before ? static_cast<int>(data.size()) : rc;
        }
        data.insert(data.end(), answer.begin(), answer.end());
        if (answer.size() < static_cast<std::size_t>(piece)) {
            break;  // the card has no more: stop rather than misplace later pieces
        }
        done += piece;
    }
    return static_cast<int>(data.size());
}

int ReaderRP::writeChunked(int chunk, int address, const Bytes& data, const ChunkWriteBuilder& build) {
    const int length = static_cast<int>(data.size());
    for (int done = 0; done < length;) {
        const int piece = std::min(chunk, length - done);
        // Pieces are copied from data in order; for example, chunk 64 and 150 bytes send 64, 64
        // and 22 bytes at address, address+64 and address+128.
        const Bytes part(data.begin() + done, data.begin() + done + piece);
        const int rc = run(build(address + done, part));
        if (rc < 0) {
            // A failure after the first piece returns the count of bytes already written, so a
            // positive result can mean a partial write.
            return done > 0 ? done : rc;
        }
        done += piece;
    }
    // Full success, and also empty data with no command sent, returns OK rather than a byte count.
    return err::OK;
}

int ReaderRP::DevSetTransferMode(Byte mode) {
    ReaderImpl& owner = impl();
    // The owner's mutex is held while port and protocol are checked and the channel is switched.
    // Any nonzero mode asks for the secure channel, and the result is 1 or 0 from
    // setSecureChannel.
    std::lock_guard<std::mutex> lock(owner.mutex());
    readerimpl::ReaderBase* port = owner.port();
    protocol::Protocol* protocol = owner.protocol();
    if (port == nullptr || !port->isOpen() || protocol == nullptr) {
        return err::PORT_NOT_OPEN;
    }
    return protocol->setSecureChannel(mode != 0) ? 1 : 0;
}

int ReaderRP::DevGetInfoHex(std::string& infoHex) {
    return runHex(cmd::buildDevGetInfoHex(), infoHex);
}

int ReaderRP::DevWriteSerialNumber(const std::string& serial) {
    // The serial must be exactly 16 characters, otherwise DATA_LENGTH is returned without sending.
    if (serial.size() != kSerialNumberSize) {
        return err::DATA_LENGTH;
    }
    return runEnciphered(cmd::buildDevWriteSerialNumber(serial));
}

int ReaderRP::DevCommandC14E() {
    return run(cmd::buildDevCommandC14E());
}

int ReaderRP::DevCommand1B(Byte value) {
    return run(cmd::buildDevCommand1B(value));
}

int ReaderRP::DevGetExchangeKey(Bytes& key) {
    return runBytes(cmd::buildDevGetExchangeKey(), key);
}

int ReaderRP::QueryDeviceConfig(Bytes& config) {
    return runBytes(cmd::buildQueryDeviceConfig(), config);
}

int ReaderRP::DevWriteSecureBlock(const Bytes& block) {
    // Any block other than 16 bytes gives PARAMETER, not DATA_LENGTH.
    if (block.size() != kSecureBlockSize) {
        return err::PARAMETER;
    }
    return runEnciphered(cmd::buildDevWriteSecureBlock(block));
}

int ReaderRP::DevGetInfo86(Bytes& info) {
    return runBytes(cmd::buildDevGetInfo86(), info);
}

}  // namespace yk::reader
