// Contactless cards of YKRP readers: ISO 14443 type A activation, type B
// activation, the RF pass-through commands and Mifare Classic sector access
// with value blocks.
#include <utility>

#include "command/Builders.h"
#include "reader/MifareValueBlock.h"
#include "util/ErrorCodes.h"
#include "util/Hex.h"
#include "reader_rp/ReaderRP.h"

namespace yk::reader {

namespace cmd = command;

namespace {

// Every Mifare key is six bytes; MifareAuth and MifareLoadKey refuse any other length with
// DATA_LENGTH before building a command.
constexpr std::size_t kMifareKeySize = 6;
// Two hex characters per key byte, so MifareAuthHex accepts only 12-character strings and checks
// this before decoding.
constexpr std::size_t kMifareKeyHexSize = 2 * kMifareKeySize;
// MifareReadVal requires both the read result and the data size to equal this block size.
constexpr std::size_t kMifareBlockSize = 16;

// Only key types 0 and 1 are accepted; any other value gives PASSWORD_TYPE before anything is
// sent.
bool validKeyType(std::uint8_t keyType) { return keyType <= 1; }


}  // namespace

// --- Type A --------------------------------------------------------------------

int ReaderRP::Request(Byte mode, std::uint16_t& atqa) {
    Bytes answer;
    const int rc = run(cmd::buildRequest(mode), &answer);
    if (rc < 0) {
        return rc;
    }
    // At least two bytes are needed and any further bytes are ignored. For example, an answer 04
    // 00 gives atqa 0x0004, while a one-byte answer gives FRAME_FORMAT and leaves atqa unchanged.
    if (answer.size() < 2) {
        return err::FRAME_FORMAT;
    }
    // The two answer bytes in the order they arrive, the first one at the
    // lower address of the 16-bit value.
    atqa = static_cast<std::uint16_t>(answer[0] | (answer[1] << 8));
    // This returns the non-negative result of run itself, not the number of answer bytes.
    return rc;
}

// The whole answer becomes the UID without any length check beyond non-empty, and the result is OK
// rather than the UID length; on failure uid is left untouched.
int ReaderRP::Anticoll(Bytes& uid) {
    Bytes answer;
    const int rc = run(cmd::buildAnticoll(), &answer);
    if (rc < 0) {
        return rc;
    }
    if (answer.empty()) {
        return err::FRAME_FORMAT;
    }
    uid = std::move(answer);
    return err::OK;
}

// The select answer (SAK) is taken as the first answer byte through runFirstByte.
int ReaderRP::Select(const Bytes& uid, Byte& sak) { return runFirstByte(cmd::buildSelect(uid), sak); }

int ReaderRP::Rats(Bytes& ats) {
    return runBytes(cmd::buildRats(), ats);
}

int ReaderRP::OpenCardDecimal(Byte mode, Bytes& uid) {
    return runBytes(cmd::buildOpenCardDecimal(mode), uid);
}

int ReaderRP::OpenCard_EXT(Byte mode, Bytes& uid, std::uint16_t& atqa, Byte& sak) {
    Bytes answer;
    const int rc = run(cmd::buildOpenCard_EXT(mode), &answer);
    if (rc < 0) {
        return rc;
    }
    // Select answer, request answer (high byte first), then the UID.
    if (answer.size() <= 2) {
        return err::FRAME_FORMAT;
    }
    sak = answer[0];
    // This byte order is the reverse of Request. For example, the answer 08 00 04 followed by four
    // UID bytes gives sak 0x08, atqa 0x0004, a four-byte uid and the result 4; an answer of
    // exactly three bytes gives an empty UID and the result 0.
    atqa = static_cast<std::uint16_t>((answer[1] << 8) | answer[2]);
    // The caller's uid is replaced, not appended to.
    uid.assign(answer.begin() + 3, answer.end());
    return static_cast<int>(uid.size());
}

int ReaderRP::Halt() { return run(cmd::buildHalt()); }

// --- Type B --------------------------------------------------------------------

int ReaderRP::RequestTypeB(Byte p1, Byte p2, Byte p3, Bytes& answer) {
    return runBytes(cmd::buildRequestTypeB(p1, p2, p3), answer);
}

int ReaderRP::TypeBAttrib(const Bytes& data, Bytes& answer) {
    return runBytes(cmd::buildTypeBAttrib(data), answer);
}

int ReaderRP::HaltTypeB() { return run(cmd::buildHaltTypeB()); }

// --- RF pass-through -----------------------------------------------------------

int ReaderRP::RfCommandC160(Bytes& answer) {
    return runBytes(cmd::buildRfCommandC160(), answer);
}

int ReaderRP::RfCommandC161(Byte value) { return run(cmd::buildRfCommandC161(value)); }

int ReaderRP::RfReadC162(Byte value, Bytes& answer) {
    return runBytes(cmd::buildRfReadC162(value), answer);
}

int ReaderRP::RfReadC163(Byte p1, Byte p2, Bytes& answer) {
    return runBytes(cmd::buildRfReadC163(p1, p2), answer);
}

int ReaderRP::RfWriteC164(Byte value, const Bytes& data) { return run(cmd::buildRfWriteC164(value, data)); }

// --- Mifare Classic ------------------------------------------------------------

int ReaderRP::MifareAuth(Byte keyType, int sector, const Bytes& key) {
    // The checks run in the order key type, sector, key length, so a call with a bad key type and
    // a bad key reports PASSWORD_TYPE.
    if (!validKeyType(keyType)) {
        return err::PASSWORD_TYPE;
    }
    // Authentication addresses the sector's first block; a negative result from firstBlockOfSector
    // is an error code and is passed back as it is.
    const int block = firstBlockOfSector(sector);
    if (block < 0) {
        return block;
    }
    if (key.size() != kMifareKeySize) {
        return err::DATA_LENGTH;
    }
    return run(cmd::buildMifareAuth(keyType, block, key));
}

int ReaderRP::MifareAuthHex(Byte keyType, int sector, const std::string& keyHex) {
    if (!validKeyType(keyType)) {
        return err::PASSWORD_TYPE;
    }
    if (keyHex.size() != kMifareKeyHexSize) {
        return err::DATA_LENGTH;
    }
    Bytes key;
    // Decoding happens only after the length check; a string with non-hex characters gives
    // PARAMETER. MifareAuth then repeats the key-type check.
    if (!util::hexDecodeStrict(keyHex, key)) {
        return err::PARAMETER;
    }
    return MifareAuth(keyType, sector, key);
}

int ReaderRP::MifareLoadKey(Byte keyType, int sector, const Bytes& key) {
    if (!validKeyType(keyType)) {
        return err::PASSWORD_TYPE;
    }
    if (key.size() != kMifareKeySize) {
        return err::DATA_LENGTH;
    }
    // The reader stores keys per sector number; it is sent as given.
    return run(cmd::buildMifareLoadKey(keyType, sector, key));
}

int ReaderRP::MifareLoadKeyHex(Byte keyType, int sector, const std::string& keyHex) {
    // Only an empty string is refused here. Any other length is decoded and left for MifareLoadKey
    // to reject unless it yields six bytes, and the key type is checked only after decoding.
    if (keyHex.empty()) {
        return err::DATA_LENGTH;
    }
    Bytes key;
    if (!util::hexDecodeStrict(keyHex, key)) {
        return err::PARAMETER;
    }
    return MifareLoadKey(keyType, sector, key);
}

int ReaderRP::MifareAuthLoadedKey(Byte keyType, int sector) {
    if (!validKeyType(keyType)) {
        return err::PASSWORD_TYPE;
    }
    const int block = firstBlockOfSector(sector);
    if (block < 0) {
        return block;
    }
    // Only the key type and block are sent; the key used is the one the reader already holds.
    return run(cmd::buildMifareAuthLoadedKey(keyType, block));
}

int ReaderRP::MifareRead(int block, Bytes& data) {
    return runBytes(cmd::buildMifareRead(block), data);
}

int ReaderRP::MifareWrite(int block, const Bytes& data) { return run(cmd::buildMifareWrite(block, data)); }

int ReaderRP::MifareInitVal(int block, std::uint32_t value) {
    // The value block is built from the value and the block number truncated to one byte, then
    // written like any other block.
    return MifareWrite(block, mifareValueBlock(value, static_cast<std::uint8_t>(block)));
}

int ReaderRP::MifareReadVal(int block, std::uint32_t& value) {
    Bytes data;
    const int rc = MifareRead(block, data);
    // A failing read also ends here and reports DATA_LENGTH instead of its own code.
    if (rc != static_cast<int>(kMifareBlockSize) || data.size() != kMifareBlockSize) {
        return err::DATA_LENGTH;
    }
    if (!isMifareValueBlockOf(data, block)) {
        return err::NOT_VALUE_BLOCK;
    }
    // The value is the first four bytes, least significant first; for example, 10 27 00 00 gives
    // 10000.
    value = static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
            (static_cast<std::uint32_t>(data[2]) << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
    return rc;
}

int ReaderRP::MifareIncrement(int block, std::uint32_t value) {
    // A successful increment is followed by a transfer to the same block, so the result is stored
    // there. If the increment fails, no transfer is sent.
    const int rc = run(cmd::buildMifareIncrement(block, value));
    if (rc < 0) {
        return rc;
    }
    return MifareTransfer(block);
}

int ReaderRP::MifareDecrement(int block, std::uint32_t value) {
    const int rc = run(cmd::buildMifareDecrement(block, value));
    if (rc < 0) {
        return rc;
    }
    return MifareTransfer(block);
}

// Unlike increment and decrement, restore sends no transfer of its own.
int ReaderRP::MifareRestore(int block) { return run(cmd::buildMifareRestore(block)); }

int ReaderRP::MifareTransfer(int block) { return run(cmd::buildMifareTransfer(block)); }

}  // namespace yk::reader
