// Contactless cards of YKDP readers: the relay to the contactless front end
// (a PN532 behind reader command 0xF0), ISO 14443 type A activation, Mifare
// Classic sector access with value blocks, and the direct contactless
// operations.
#include <algorithm>
#include <utility>

#include "command/Builders.h"
#include "reader/MifareValueBlock.h"
#include "reader_dp/ReaderDP.h"
#include "util/Clock.h"
#include "util/ErrorCodes.h"
#include "util/Hex.h"

namespace yk::reader {

namespace dp = command::ykdp;

namespace {

// Milliseconds to wait after the field is switched off: RfReset always waits, and IcCard waits in
// mode 1 before its own reader command.
constexpr int kRfSettleMs = 5;

// Front-end commands (target number 1).
constexpr std::uint8_t kSetParameters = 0x12;
// Second byte of SetParameters: activate picks between these by withAts, and RfEnableAutoAts by a
// nonzero flag.
constexpr std::uint8_t kAutoAtsOff = 0x00;
constexpr std::uint8_t kAutoAtsOn = 0x14;
constexpr std::uint8_t kRfConfiguration = 0x32;
constexpr std::uint8_t kInListPassiveTarget = 0x4A;
constexpr std::uint8_t kInDataExchange = 0x40;
constexpr std::uint8_t kInRelease = 0x52;
constexpr std::uint8_t kGetGeneralStatus = 0x04;
constexpr std::uint8_t kInPsl = 0x4E;
constexpr std::uint8_t kTarget = 0x01;
constexpr std::uint8_t kTypeA106 = 0x00;
// RfConfiguration with item 0x01 and value 0x00, the whole command that rfFieldOff sends.
const Bytes kRfFieldOff = {kRfConfiguration, 0x01, 0x00};

// Mifare card commands.
constexpr std::uint8_t kAuthKeyA = 0x60;
// Chosen when MifareAuth gets a nonzero keyType or RfAuthenticationKey gets a mode above
// kLastKeyAMode; otherwise kAuthKeyA.
constexpr std::uint8_t kAuthKeyB = 0x61;
constexpr std::uint8_t kRead = 0x30;
constexpr std::uint8_t kWrite = 0xA0;
constexpr std::uint8_t kWrite4 = 0xA2;
// changeValue sends either of these with a four-byte little-endian amount, then kTransfer to the
// same block.
constexpr std::uint8_t kIncrement = 0xC1;
constexpr std::uint8_t kDecrement = 0xC0;
constexpr std::uint8_t kRestore = 0xC2;
constexpr std::uint8_t kTransfer = 0xB0;

constexpr std::size_t kKeySize = 6;
// MifareAuthHex takes exactly 12 characters; any other count is refused before decoding.
constexpr std::size_t kKeyHexSize = 2 * kKeySize;
constexpr std::size_t kBlockSize = 16;
constexpr std::size_t kShortBlockSize = 4;
// The block number travels as one command byte, so validBlock accepts 0 to 255.
constexpr int kLastBlock = 0xFF;
// Mode value that makes activate and IcCard switch the field off before looking for a card.
constexpr std::uint8_t kFieldOffMode = 1;
// A key mode above this selects key B (rf_authentication_key).
constexpr std::uint8_t kLastKeyAMode = 3;

// Front-end frames as they come back from the reader.
constexpr std::uint8_t kAck[] = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00};
// checkFrontEndAnswer matches these whole against short answers and as prefixes of longer ones.
constexpr std::uint8_t kNack[] = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
constexpr std::uint8_t kErrorFrame[] = {0x00, 0x00, 0xFF, 0x01, 0xFF, 0x7F, 0x81, 0x00};
constexpr std::uint8_t kFrameStart[] = {0x00, 0x00, 0xFF};
constexpr std::uint8_t kFrontEndToHost = 0xD5;
// Offsets in an answer of ACK + response frame.
constexpr std::size_t kLenAt = 9;
constexpr std::size_t kLcsAt = 10;
constexpr std::size_t kIdentifierAt = 11;
constexpr std::size_t kResponseCodeAt = 12;
constexpr std::size_t kDataAt = 13;
constexpr std::size_t kShortestResponse = 14;  // ACK, frame with no data, DCS

// Target description: ATQA (2), SAK, UID length, UID, ATS.
constexpr std::size_t kSakAt = 2;
constexpr std::size_t kUidLengthAt = 3;
constexpr std::size_t kUidAt = 4;

template <std::size_t N>
bool startsWith(const Bytes& bytes, std::size_t at, const std::uint8_t (&prefix)[N]) {
    // Returns false when the answer is too short to hold the prefix at that offset, so no byte
    // past the end is read.
    return bytes.size() >= at + N && std::equal(prefix, prefix + N, bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// Checks the reader's answer to a front-end command (first command byte
// `command`) and takes the response data out of it; the response's own LEN
// is never trusted past the answer's end.
int checkFrontEndAnswer(const Bytes& answer, std::uint8_t command, Bytes* response) {
    const std::size_t length = answer.size();
    // A 6-byte NACK counts as a bad frame; every other answer under 7 bytes, an ACK alone
    // included, counts as silence.
    if (length < 7) {
        return answer == Bytes(std::begin(kNack), std::end(kNack)) ? ReaderDP::kFrontEndFrame
                                                                    : ReaderDP::kFrontEndSilent;
    }
    // Answers of 7 or 8 bytes are an error only when they equal the whole 8-byte error frame.
    if (length < 9) {
        return answer == Bytes(std::begin(kErrorFrame), std::end(kErrorFrame)) ? ReaderDP::kFrontEndError
                                                                                : ReaderDP::kFrontEndSilent;
    }
    if (startsWith(answer, 0, kErrorFrame)) {
        return ReaderDP::kFrontEndError;
    }
    if (!startsWith(answer, 0, kAck)) {
        return ReaderDP::kFrontEndFrame;
    }
    // The front end acknowledged the command, then reported an error.
    if (startsWith(answer, sizeof kAck, kErrorFrame)) {
        return ReaderDP::kFrontEndError;
    }
    if (length < kShortestResponse || !startsWith(answer, sizeof kAck, kFrameStart) ||
        answer[kIdentifierAt] != kFrontEndToHost) {
        return ReaderDP::kFrontEndSilent;
    }
    const std::size_t frameLength = answer[kLenAt];
    // LEN plus LCS must wrap to zero in one byte, e.g. LEN 0x03 with LCS 0xFD.
    if (static_cast<std::uint8_t>(frameLength + answer[kLcsAt]) != 0) {
        return ReaderDP::kFrontEndFrame;
    }
    // Every byte from the identifier to the answer's end, DCS included, must add up to zero modulo
    // 256.
    std::uint8_t sum = 0;
    for (std::size_t i = kIdentifierAt; i < length; ++i) {
        sum = static_cast<std::uint8_t>(sum + answer[i]);
    }
    if (sum != 0) {
        return ReaderDP::kFrontEndFrame;
    }
    // The response code is the command byte plus one, so InDataExchange (0x40) must come back as
    // 0x41.
    if (answer[kResponseCodeAt] != static_cast<std::uint8_t>(command + 1)) {
        return ReaderDP::kFrontEndFrame;
    }
    // LEN counts the identifier, the response code and the data; the DCS
    // follows them. A LEN that does not leave room for both is refused.
    if (frameLength < 2 || kIdentifierAt + frameLength >= length) {
        return ReaderDP::kFrontEndFrame;
    }
    if (response != nullptr) {
        // Data run from offset 13 up to the DCS, so LEN 3 yields one byte.
        response->assign(answer.begin() + kDataAt, answer.begin() + static_cast<std::ptrdiff_t>(kIdentifierAt + frameLength));
    }
    return err::OK;
}

bool validBlock(int block) { return block >= 0 && block <= kLastBlock; }


void appendLittleEndian(Bytes& bytes, std::uint32_t value) {
    // Least significant byte first: 0x01020304 is appended as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

}  // namespace

// --- Front-end relay -----------------------------------------------------------

int ReaderDP::relay(const Bytes& frontEndCommand, Bytes* response) {
    // LEN (the command plus its frame identifier) must fit one byte.
    if (frontEndCommand.empty() || frontEndCommand.size() >= 0xFF) {
        // An empty command has no first byte for the answer's response-code check.
        return kWrongLength;
    }
    Bytes answer;
    const int rc = exchange(dp::buildFrontEnd(frontEndCommand), &answer);
    if (rc < 0) {
        return rc;
    }
    // A failed check replaces the exchange's code; on success the exchange's own non-negative code
    // is returned.
    const int check = checkFrontEndAnswer(answer, frontEndCommand[0], response);
    return check < 0 ? check : rc;
}

int ReaderDP::rfFieldOff() { return relay(kRfFieldOff); }

// The card bytes follow InDataExchange and the target number. The front end's first response byte
// is a status: nonzero comes back negated, e.g. 0x01 as -1; zero leaves the rest as the card's
// answer. Callers that pass one argument keep only the status.
int ReaderDP::dataExchange(const Bytes& cardCommand, Bytes* cardAnswer) {
    Bytes command = {kInDataExchange, kTarget};
    command.insert(command.end(), cardCommand.begin(), cardCommand.end());
    Bytes response;
    const int rc = relay(command, &response);
    if (rc < 0) {
        return rc;
    }
    if (response.empty()) {
        return kNoAnswer;
    }
    if (response[0] != 0) {
        return -static_cast<int>(response[0]);
    }
    if (cardAnswer != nullptr) {
        cardAnswer->assign(response.begin() + 1, response.end());
    }
    return rc;
}

// --- Type A activation ---------------------------------------------------------

int ReaderDP::activate(Byte mode, bool withAts) {
    // Auto-ATS is set before the target is listed, so activate with withAts true keeps an ATS in
    // the stored description for storedAts.
    int rc = relay({kSetParameters, withAts ? kAutoAtsOn : kAutoAtsOff});
    if (rc < 0) {
        return rc;
    }
    // The stored target is cleared first, so a failed activation leaves no earlier UID for
    // Anticoll, authenticate or storedAts.
    setTarget(Bytes(), Bytes());
    if (mode == kFieldOffMode) {
        if ((rc = rfFieldOff()) < 0) {
            return rc;
        }
    }
    Bytes response;
    if ((rc = relay({kInListPassiveTarget, kTarget, kTypeA106}, &response)) < 0) {
        return rc;
    }
    // Number of targets, target number, then the target description.
    if (response.empty() || response[0] == 0) {
        return kNoAnswer;
    }
    // Five bytes cover count, target number, ATQA and SAK; fewer gives kValueOverflow.
    if (response.size() < 2 + kUidLengthAt) {
        return kValueOverflow;  // not even ATQA and SAK
    }
    Bytes info(response.begin() + 2, response.end());
    // Past the check above, info holds at least three bytes, so this catches exactly three: ATQA
    // and SAK with no UID length byte.
    if (info.size() <= kUidLengthAt) {
        return kWrongLength;
    }
    const std::size_t uidLength = info[kUidLengthAt];
    // Example: a UID length of 4 needs info of at least 8 bytes and takes bytes 4 to 7.
    if (uidLength == 0 || kUidAt + uidLength > info.size()) {
        return kWrongLength;
    }
    Bytes uid(info.begin() + kUidAt, info.begin() + static_cast<std::ptrdiff_t>(kUidAt + uidLength));
    // The whole description is kept, including any ATS after the UID, for storedAts, Select,
    // Request and OpenCard_EXT.
    setTarget(std::move(info), std::move(uid));
    return rc;
}

void ReaderDP::setTarget(Bytes info, Bytes uid) {
    // UID and description change together under the lock, and the getters return copies taken
    // under the same lock.
    std::lock_guard<std::mutex> lock(targetMutex_);
    targetInfo_ = std::move(info);
    cardUid_ = std::move(uid);
}

Bytes ReaderDP::targetInfo() const {
    std::lock_guard<std::mutex> lock(targetMutex_);
    return targetInfo_;
}

Bytes ReaderDP::cardUid() const {
    std::lock_guard<std::mutex> lock(targetMutex_);
    return cardUid_;
}

int ReaderDP::storedAts(Bytes& ats) const {
    const Bytes info = targetInfo();
    if (info.size() <= kUidLengthAt) {
        return kNoCard;
    }
    // The ATS starts with its length byte, which counts itself.
    const std::size_t at = kUidAt + info[kUidLengthAt];
    // No byte after the UID, or a zero length byte, means the card gave no ATS.
    if (at >= info.size() || info[at] == 0) {
        return kNoAnswer;
    }
    const std::size_t length = info[at];
    if (at + length > info.size()) {
        return kWrongLength;
    }
    ats.assign(info.begin() + static_cast<std::ptrdiff_t>(at),
               info.begin() + static_cast<std::ptrdiff_t>(at + length));
    return err::OK;
}

int ReaderDP::OpenCardDecimal(Byte mode, Bytes& uid) {
    const int rc = activate(mode, false);
    if (rc < 0) {
        return translate(rc);
    }
    uid = cardUid();
    // Success returns the UID length rather than err::OK.
    return static_cast<int>(uid.size());
}

int ReaderDP::OpenCard_EXT(Byte mode, Bytes& uid, std::uint16_t& atqa, Byte& sak) {
    const int rc = activate(mode, false);
    if (rc < 0) {
        return translate(rc);
    }
    const Bytes info = targetInfo();
    uid = cardUid();
    if (info.size() <= kSakAt) {
        return translate(kNoCard);  // another thread's activation came between
    }
    // First description byte is the high byte: 0x12 0x34 gives 0x1234.
    atqa = static_cast<std::uint16_t>((info[0] << 8) | info[1]);
    sak = info[kSakAt];
    return static_cast<int>(uid.size());
}

int ReaderDP::Request(Byte mode, std::uint16_t& atqa) {
    // Runs a full activation each time, clearing and replacing the stored target.
    const int rc = activate(mode, false);
    if (rc < 0) {
        return translate(rc);
    }
    const Bytes info = targetInfo();
    if (info.size() < 2) {
        return translate(kNoCard);  // another thread's activation came between
    }
    atqa = static_cast<std::uint16_t>((info[0] << 8) | info[1]);
    return err::OK;
}

int ReaderDP::Anticoll(Bytes& uid) {
    // Sends nothing to the card; returns the UID stored by the last activation or IcCard.
    Bytes stored = cardUid();
    if (stored.empty()) {
        return translate(kNoCard);
    }
    uid = std::move(stored);
    return err::OK;
}

int ReaderDP::Select(const Bytes& /*uid*/, Byte& sak) {
    // The UID argument is not used; the SAK comes from the stored description.
    const Bytes info = targetInfo();
    if (info.size() <= kSakAt) {
        return translate(kNoCard);
    }
    sak = info[kSakAt];
    return err::OK;
}

int ReaderDP::Rats(Bytes& ats) {
    Bytes stored;
    if (const int rc = storedAts(stored); rc < 0) {
        return translate(rc);
    }
    ats = std::move(stored);
    return err::OK;
}

// Releases target 1 on the front end, the same command as CloseCard but with a translated result.
int ReaderDP::Halt() { return translate(relay({kInRelease, kTarget})); }

// --- Mifare Classic --------------------------------------------------------------

int ReaderDP::authenticate(std::uint8_t keyCommand, int block, const Bytes& key) {
    // Checks run in this order: key size, then a stored UID, then the block number.
    if (key.size() != kKeySize) {
        return kWrongLength;
    }
    const Bytes uid = cardUid();
    if (uid.empty()) {
        return kNoCard;
    }
    if (!validBlock(block)) {
        return err::BLOCK_NUMBER;
    }
    // Key command, block, six key bytes, then the UID of the last activation.
    Bytes command = {keyCommand, static_cast<std::uint8_t>(block)};
    command.insert(command.end(), key.begin(), key.end());
    command.insert(command.end(), uid.begin(), uid.end());
    return dataExchange(command);
}

int ReaderDP::MifareAuth(Byte keyType, int sector, const Bytes& key) {
    // Key and card are checked before the sector is mapped, so those errors come first; a negative
    // sector result is returned untranslated.
    if (key.size() != kKeySize) {
        return translate(kWrongLength);
    }
    if (cardUid().empty()) {
        return translate(kNoCard);
    }
    const int block = firstBlockOfSector(sector);
    if (block < 0) {
        return block;
    }
    return translate(authenticate(keyType == 0 ? kAuthKeyA : kAuthKeyB, block, key));
}

int ReaderDP::MifareAuthHex(Byte keyType, int sector, const std::string& keyHex) {
    if (keyHex.size() != kKeyHexSize) {
        return translate(kValueOverflow);
    }
    Bytes key;
    // Wrong length gives a translated kValueOverflow; non-hex text gives err::PARAMETER
    // untranslated.
    if (!util::hexDecodeStrict(keyHex, key)) {
        return err::PARAMETER;
    }
    return MifareAuth(keyType, sector, key);
}

int ReaderDP::blockCommand(std::uint8_t operation, int block) {
    if (!validBlock(block)) {
        return err::BLOCK_NUMBER;
    }
    return dataExchange({operation, static_cast<std::uint8_t>(block)});
}

int ReaderDP::readBlock(int block, Bytes& data) {
    if (!validBlock(block)) {
        return err::BLOCK_NUMBER;
    }
    Bytes answer;
    const int rc = dataExchange({kRead, static_cast<std::uint8_t>(block)}, &answer);
    if (rc < 0) {
        return rc;
    }
    // A read must return exactly one 16-byte block.
    if (answer.size() != kBlockSize) {
        return kWrongLength;
    }
    data = std::move(answer);
    return rc;
}

int ReaderDP::writeBlock(int block, const Bytes& data) {
    if (!validBlock(block)) {
        return err::BLOCK_NUMBER;
    }
    if (data.size() != kBlockSize) {
        return kWrongLength;
    }
    // Two header bytes and the 16 data bytes make an 18-byte card command.
    Bytes command = {kWrite, static_cast<std::uint8_t>(block)};
    command.insert(command.end(), data.begin(), data.end());
    return dataExchange(command);
}

int ReaderDP::readValue(int block, std::uint32_t& value) {
    Bytes data;
    // Any read failure is reported as kValueReadFailed, not the read's own code.
    if (readBlock(block, data) < 0) {
        return kValueReadFailed;
    }
    if (!isMifareValueBlockOf(data, block)) {
        return kNotValueBlock;
    }
    // The value is the first four bytes, little-endian: 10 27 00 00 reads as 10000.
    value = static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
            (static_cast<std::uint32_t>(data[2]) << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
    return err::OK;
}

int ReaderDP::changeValue(std::uint8_t operation, int block, std::uint32_t amount) {
    std::uint32_t current = 0;
    if (readValue(block, current) < 0) {
        return kValueReadFailed;
    }
    // Checked against the current value before anything is sent: current 100 with a decrement of
    // 150 returns kValueOverflow and leaves the card untouched.
    const bool fits = operation == kIncrement ? amount <= UINT32_MAX - current : amount <= current;
    if (!fits) {
        return kValueOverflow;
    }
    Bytes command = {operation, static_cast<std::uint8_t>(block)};
    appendLittleEndian(command, amount);
    if (const int rc = dataExchange(command); rc < 0) {
        return rc;
    }
    // The changed value is transferred back into the same block it was read from.
    return blockCommand(kTransfer, block);
}

int ReaderDP::MifareRead(int block, Bytes& data) {
    Bytes read;
    if (const int rc = readBlock(block, read); rc < 0) {
        return translate(rc);
    }
    data = std::move(read);
    return err::OK;
}

int ReaderDP::MifareWrite(int block, const Bytes& data) { return translate(writeBlock(block, data)); }

int ReaderDP::MifareInitVal(int block, std::uint32_t value) {
    // Checked here too because the block number is cast to one byte for the value image.
    if (!validBlock(block)) {
        return err::BLOCK_NUMBER;
    }
    return translate(writeBlock(block, mifareValueBlock(value, static_cast<std::uint8_t>(block))));
}

int ReaderDP::MifareReadVal(int block, std::uint32_t& value) {
    std::uint32_t read = 0;
    if (const int rc = readValue(block, read); rc < 0) {
        return translate(rc);
    }
    value = read;
    return err::OK;
}

int ReaderDP::MifareIncrement(int block, std::uint32_t value) {
    return translate(changeValue(kIncrement, block, value));
}

int ReaderDP::MifareDecrement(int block, std::uint32_t value) {
    return translate(changeValue(kDecrement, block, value));
}

// Unlike increment and decrement, these send one card command with no value check and no transfer.
int ReaderDP::MifareRestore(int block) { return translate(blockCommand(kRestore, block)); }

int ReaderDP::MifareTransfer(int block) { return translate(blockCommand(kTransfer, block)); }

// --- Contactless operations a YKDP reader does not have ----------------------

int ReaderDP::RequestTypeB(Byte, Byte, Byte, Bytes&) { return kNotSupported; }
// These return kNotSupported without translation.
int ReaderDP::TypeBAttrib(const Bytes&, Bytes&) { return kNotSupported; }
int ReaderDP::HaltTypeB() { return kNotSupported; }
int ReaderDP::MifareLoadKey(Byte, int, const Bytes&) { return kNotSupported; }
int ReaderDP::MifareAuthLoadedKey(Byte, int) { return kNotSupported; }
int ReaderDP::MifareLoadKeyHex(Byte, int, const std::string&) { return kNotSupported; }
int ReaderDP::RfCommandC160(Bytes&) { return kNotSupported; }
int ReaderDP::RfCommandC161(Byte) { return kNotSupported; }
int ReaderDP::RfReadC162(Byte, Bytes&) { return kNotSupported; }
int ReaderDP::RfReadC163(Byte, Byte, Bytes&) { return kNotSupported; }
int ReaderDP::RfWriteC164(Byte, const Bytes&) { return kNotSupported; }

// --- Direct contactless operations (untranslated) ----------------------------

int ReaderDP::RfReset() {
    const int rc = rfFieldOff();
    // The wait follows even when switching the field off failed; that result is still returned.
    util::sleepMs(kRfSettleMs);
    return untranslated(rc);
}

int ReaderDP::RfConfiguration(Byte item, const Bytes& data) {
    // Item and data pass unchecked; relay bounds only the total length.
    Bytes command = {kRfConfiguration, item};
    command.insert(command.end(), data.begin(), data.end());
    return untranslated(relay(command));
}

int ReaderDP::RfEnableAutoAts(Byte flag) {
    return untranslated(relay({kSetParameters, flag != 0 ? kAutoAtsOn : kAutoAtsOff}));
}

int ReaderDP::GetGeneralStatus(Bytes& status) {
    Bytes response;
    const int rc = relay({kGetGeneralStatus}, &response);
    if (rc < 0) {
        return untranslated(rc);
    }
    // The status is the response data after the response code.
    status = std::move(response);
    return rc;
}

int ReaderDP::RfPps(const Bytes& data) {
    Bytes command = {kInPsl};
    command.insert(command.end(), data.begin(), data.end());
    Bytes response;
    const int rc = relay(command, &response);
    if (rc < 0) {
        return untranslated(rc);
    }
    if (response.empty()) {
        return kNoAnswer;
    }
    // The first response byte is a status, negated when nonzero as in dataExchange.
    return response[0] != 0 ? -static_cast<int>(response[0]) : rc;
}

int ReaderDP::CloseCard() { return untranslated(relay({kInRelease, kTarget})); }

int ReaderDP::RfAuthenticationKey(Byte mode, int block, const Bytes& key) {
    // Modes 0 to 3 select key A, higher modes key B.
    return untranslated(authenticate(mode > kLastKeyAMode ? kAuthKeyB : kAuthKeyA, block, key));
}

int ReaderDP::RfWrite4Bytes(int block, const Bytes& data) {
    // Data size is checked before the block number, the reverse of writeBlock.
    if (data.size() != kShortBlockSize) {
        return kWrongLength;
    }
    if (!validBlock(block)) {
        return err::BLOCK_NUMBER;
    }
    Bytes command = {kWrite4, static_cast<std::uint8_t>(block)};
    command.insert(command.end(), data.begin(), data.end());
    return untranslated(dataExchange(command));
}

int ReaderDP::IcReadMifare(int block, Bytes& data) { return untranslated(readBlock(block, data)); }

int ReaderDP::IcWriteMifare(int block, const Bytes& data) { return untranslated(writeBlock(block, data)); }

int ReaderDP::IcCard(Byte mode, std::uint64_t& number) {
    if (mode == kFieldOffMode) {
        const int rc = rfFieldOff();
        if (rc < 0) {
            return untranslated(rc);
        }
        util::sleepMs(kRfSettleMs);
    }
    Bytes uid;
    // Uses a reader command, not the front end; its answer is taken as the UID.
    const int rc = exchange(dp::buildIcCard(mode), &uid);
    if (rc < 0) {
        return untranslated(rc);
    }
    // The previous description stays while the UID is replaced; an empty answer still clears the
    // stored UID before kNoAnswer.
    setTarget(targetInfo(), uid);
    if (uid.empty()) {
        return kNoAnswer;
    }
    // The UID read with its last byte as the most significant; a UID longer
    // than the number holds contributes its first eight bytes.
    const std::size_t count = std::min<std::size_t>(uid.size(), sizeof number);
    number = 0;
    for (std::size_t i = count; i-- > 0;) {
        // Example: UID 01 02 03 04 gives 0x04030201.
        number = (number << 8) | uid[i];
    }
    return rc;
}

}  // namespace yk::reader
