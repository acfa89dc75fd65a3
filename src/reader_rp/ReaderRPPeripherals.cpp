// The reader's own peripherals on YKRP readers: PIN pad (keys, PIN entry
// and read-back), LCD, voice, magnetic-stripe head and QR-code module.
//
// Operations that wait for a person stretch the port timeout for their one
// exchange (ReaderImpl::executeWaiting): s seconds wait s x 1000 + 500 ms;
// s = 0 keeps the current port timeout.
#include <algorithm>
#include <utility>

#include "command/Builders.h"
#include "reader/LcdFont.h"
#include "reader_rp/ReaderRP.h"
#include "util/ErrorCodes.h"
#include "util/Hex.h"

namespace yk::reader {

namespace cmd = command;

namespace {

// Prompt and entry texts travel behind one length byte.
constexpr std::size_t kMaxPromptBytes = 255;

// Magnetic-stripe answer: three lengths, then the tracks at fixed offsets.
constexpr std::size_t kMagAnswerSize = 229;
struct TrackLayout {
    std::size_t offset;
    std::size_t maxLength;
};
constexpr TrackLayout kTracks[3] = {{3, 79}, {82, 40}, {122, 107}};

constexpr int kQrLongestWait = 255;

int waitMs(int seconds) { return seconds > 0 ? seconds * 1000 + 500 : 0; }

// The QR module gets two extra seconds to report back, except at its
// longest wait.
int qrWaitMs(int seconds) {
    if (seconds <= 0) {
        return 0;
    }
    return waitMs(seconds == kQrLongestWait ? seconds : seconds + 2);
}

bool isKeySize(std::size_t size) { return size == 8 || size == 16 || size == 24; }

// The key bytes of a hex key text: every character a hex digit, an even
// count, and 8, 16 or 24 bytes.
bool keyFromHex(const std::string& text, Bytes& key) {
    return util::hexDecodeStrict(text, key) && isKeySize(key.size());
}

// A PIN in the clear is characters: a zero byte in it marks a broken
// answer (and would cut the caller's text short).
bool holdsZero(Bytes::const_iterator first, Bytes::const_iterator last) { return std::find(first, last, 0) != last; }

std::string asterisks(std::uint8_t countByte) { return std::string(countByte & 0x7F, '*'); }

std::string hexOf(Bytes::const_iterator first, Bytes::const_iterator last) {
    return util::hexEncode(Bytes(first, last));
}

}  // namespace

int ReaderRP::runWaiting(command::CommandPtr command, int waitMs, Bytes* answer) {
    const int rc = impl().executeWaiting(*command, waitMs);
    if (rc >= 0 && answer != nullptr) {
        *answer = command->answer();
    }
    return rc;
}

// --- PIN pad keys ----------------------------------------------------------------

int ReaderRP::KeyPadDownLoadMasterKey(Byte index, const std::string& keyHex) {
    Bytes key;
    if (!keyFromHex(keyHex, key)) {
        return err::PARAMETER;
    }
    return KeyPadDownLoadMasterKeyAsc(index, key);
}

int ReaderRP::KeyPadDownLoadMasterKeyAsc(Byte index, const Bytes& key) {
    if (!isKeySize(key.size())) {
        return err::PARAMETER;
    }
    return run(cmd::buildKeyPadDownLoadMasterKeyAsc(index, key));
}

int ReaderRP::KeyPadDownLoadWorkKey(Byte masterIndex, Byte workIndex, const std::string& keyHex) {
    Bytes key;
    if (!keyFromHex(keyHex, key)) {
        return err::PARAMETER;
    }
    return KeyPadDownLoadWorkKeyAsc(masterIndex, workIndex, key);
}

int ReaderRP::KeyPadDownLoadWorkKeyAsc(Byte masterIndex, Byte workIndex, const Bytes& key) {
    if (!isKeySize(key.size())) {
        return err::PARAMETER;
    }
    return run(cmd::buildKeyPadDownLoadWorkKeyAsc(masterIndex, workIndex, key));
}

int ReaderRP::KeyPadActiveKey(Byte masterIndex, Byte workIndex) {
    return run(cmd::buildKeyPadActiveKey(masterIndex, workIndex));
}

// --- PIN entry -------------------------------------------------------------------

int ReaderRP::PassGetInput(Byte mode, Byte seconds, Byte p2, Byte p3, const std::string& prompt, Bytes& pinBlock) {
    if (prompt.size() > kMaxPromptBytes) {
        return err::DISPLAY_TOO_LONG;
    }
    return runPinBlockEntry(mode != 0 ? cmd::buildPassGetInput0016(seconds, p2, p3, prompt)
                                      : cmd::buildPassGetInput(seconds, p2, p3, prompt),
                            seconds, pinBlock);
}

int ReaderRP::PassGetInputText(Byte seconds, Byte p1, Byte p2, const std::string& text, Bytes& pinBlock) {
    if (text.size() > kMaxPromptBytes) {
        return err::DISPLAY_TOO_LONG;
    }
    return runPinBlockEntry(cmd::buildPassGetInputText(seconds, p1, p2, text), seconds, pinBlock);
}

int ReaderRP::runPinBlockEntry(command::CommandPtr command, int seconds, Bytes& pinBlock) {
    const int rc = impl().executeWaiting(*command, waitMs(seconds));
    const Bytes& answer = command->answer();
    if (rc < 0) {
        return rc;
    }
    // A count byte, then that many PIN-block bytes. A count beyond the
    // answer is a format error: nothing past the answer is read.
    if (answer.size() < 2 || answer[0] > answer.size() - 1) {
        return err::FRAME_FORMAT;
    }
    pinBlock.assign(answer.begin() + 1, answer.begin() + 1 + answer[0]);
    return rc;
}

int ReaderRP::PassGetInputExt(Byte mode, Byte seconds, Byte p2, Byte p3, std::string& pin) {
    Bytes answer;
    const int rc = runWaiting(mode != 0 ? cmd::buildPassGetInputExt0017(seconds, p2, p3)
                                        : cmd::buildPassGetInputExt(seconds, p2, p3),
                              waitMs(seconds), &answer);
    if (rc < 0) {
        return rc;
    }
    // Nothing but the lead byte: the person cancelled.
    if (answer.size() < 2) {
        pin.clear();
        return err::PIN_CANCELLED;
    }
    if (holdsZero(answer.begin() + 1, answer.end())) {
        return err::FRAME_FORMAT;
    }
    pin.assign(answer.begin() + 1, answer.end());
    return rc;
}

int ReaderRP::PassIn(Byte mode, Byte p1, Byte p2, Byte p3, const std::string& text) {
    if (text.size() > kMaxPromptBytes) {
        return err::DISPLAY_TOO_LONG;
    }
    return run(mode != 0 ? cmd::buildPassIn0018(p1, p2, p3, text) : cmd::buildPassIn(p1, p2, p3, text));
}

int ReaderRP::PassGet(Byte mode, std::string& pin) {
    cmd::CommandPtr command = mode != 0 ? cmd::buildPassGet0019() : cmd::buildPassGet();
    const int rc = Execute(*command);
    const Bytes& answer = command->answer();
    if (rc == err::PIN_INCOMPLETE) {
        // Entry still running: one asterisk per key pressed so far.
        pin = answer.empty() ? std::string() : asterisks(answer[0]);
        return rc;
    }
    if (rc < 0 || answer.empty()) {
        return rc;
    }
    const std::uint8_t lead = answer[0];
    const std::size_t count = lead & 0x7F;
    if (answer.size() == 1) {
        pin = asterisks(lead);
        return rc;
    }
    const auto rest = answer.begin() + 1;
    const std::size_t restSize = answer.size() - 1;
    if ((lead & 0x80) != 0 || lead != *rest) {
        // A counted PIN: enciphered (top bit set, shown as hex) or plain
        // text. A count beyond the answer is a format error.
        if (count > restSize) {
            return err::FRAME_FORMAT;
        }
        const auto end = rest + static_cast<std::ptrdiff_t>(count);
        if ((lead & 0x80) != 0) {
            pin = hexOf(rest, end);
            return rc;
        }
        if (holdsZero(rest, end)) {
            return err::FRAME_FORMAT;
        }
        pin.assign(rest, end);
        return rc;
    }
    pin = hexOf(rest, answer.end());
    return rc;
}

int ReaderRP::PassCancel(Byte value) {
    return run(value != 0 ? cmd::buildPassCancel001A() : cmd::buildPassCancel());
}

// --- LCD and voice ---------------------------------------------------------------

int ReaderRP::LcdDispInfo(Byte row, Byte column, const std::string& text) {
    Bytes glyphs;
    if (const int rc = renderLcdText(text, glyphs); rc < 0) {
        return rc;
    }
    Bytes data(glyphs.size() + 2);
    data[0] = row;
    data[1] = column;
    std::copy(glyphs.begin(), glyphs.end(), data.begin() + 2);
    // The whole text travels in one command: more than the reader takes
    // per command is refused here rather than by the device.
    if (const int rc = fitsOneCommand(data); rc < 0) {
        return rc == err::ADDRESS_RANGE ? err::DISPLAY_TOO_LONG : rc;
    }
    return run(cmd::buildLcdDispInfo(row, column, glyphs));
}

int ReaderRP::LcdDispFixedInfo(Byte row, Byte column, Byte message) {
    return run(cmd::buildLcdDispFixedInfo(row, column, message));
}

int ReaderRP::LcdClear(Byte value) { return run(cmd::buildLcdClear(value)); }

int ReaderRP::LcdCtlBackLight(Byte value) { return run(cmd::buildLcdCtlBackLight(value)); }

int ReaderRP::VoiceControl(Byte value) { return run(cmd::buildVoiceControl(value)); }

// --- Magnetic stripe ---------------------------------------------------------------

int ReaderRP::ReadMagCard(Byte seconds, Bytes& track1, Bytes& track2, Bytes& track3) {
    Bytes answer;
    const int rc = runWaiting(cmd::buildReadMagCard(seconds), waitMs(seconds), &answer);
    if (rc < 0) {
        return rc;
    }
    if (answer.size() != kMagAnswerSize) {
        return err::DATA_LENGTH;
    }
    Bytes* tracks[3] = {&track1, &track2, &track3};
    for (int i = 0; i < 3; ++i) {
        if (answer[i] > kTracks[i].maxLength) {
            return err::DATA_LENGTH;
        }
    }
    for (int i = 0; i < 3; ++i) {
        const auto first = answer.begin() + static_cast<std::ptrdiff_t>(kTracks[i].offset);
        tracks[i]->assign(first, first + answer[i]);
    }
    return rc;
}

// --- QR-code module ------------------------------------------------------------------

int ReaderRP::QRCodeOprate(int seconds, Bytes& code) {
    // The module takes the low 8 bits; the wait follows what it was sent.
    const int sent = seconds & 0xFF;
    const int rc = runWaiting(cmd::buildQRCodeOprate(sent), qrWaitMs(sent), &code);
    return rc < 0 ? rc : static_cast<int>(code.size());
}

int ReaderRP::QRCodeShow(int p1, int length, const Bytes& data) {
    return run(cmd::buildQRCodeShow(p1, length, data));
}

int ReaderRP::QRCodeEndTrans() { return run(cmd::buildQRCodeEndTrans()); }

int ReaderRP::QRCodeSendTrans(int p1, int length, const Bytes& data) {
    return run(cmd::buildQRCodeSendTrans(p1, length, data));
}

int ReaderRP::QRCodeSetVoctips(int value) { return run(cmd::buildQRCodeSetVoctips(value)); }
int ReaderRP::QRCodeSetLed(int value) { return run(cmd::buildQRCodeSetLed(value)); }
int ReaderRP::QRCodeSetDMable(int value) { return run(cmd::buildQRCodeSetDMable(value)); }
int ReaderRP::QRCodeSetBarCode(int value) { return run(cmd::buildQRCodeSetBarCode(value)); }
int ReaderRP::QRCodeSetQRable(int value) { return run(cmd::buildQRCodeSetQRable(value)); }
int ReaderRP::QRCodeSendVoctips(int value) { return run(cmd::buildQRCodeSendVoctips(value)); }
int ReaderRP::QRCodeCommandC180() { return run(cmd::buildQRCodeCommandC180()); }

int ReaderRP::QRCodeCommandC17E(const Bytes& first, const Bytes& second) {
    return run(cmd::buildQRCodeCommandC17E(first, second));
}

int ReaderRP::QRCodeCommandC17A(const Bytes& data) { return run(cmd::buildQRCodeCommandC17A(data)); }
int ReaderRP::QRCodeReadC17B(Bytes& answer) { return runBytes(cmd::buildQRCodeReadC17B(), answer); }
int ReaderRP::QRCodeCommandC17C(int value) { return run(cmd::buildQRCodeCommandC17C(value)); }
int ReaderRP::QRCodeReadC17D(Bytes& answer) { return runBytes(cmd::buildQRCodeReadC17D(), answer); }

int ReaderRP::DevCommandC03F(Byte value) { return run(cmd::buildDevCommandC03F(value)); }

}  // namespace yk::reader
