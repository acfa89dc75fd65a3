// YKDP readers: LCD text rendered with the library's fonts, the PIN pad
// (keys, PIN entry with and without a prompt, read-back), keyboard entry and
// the magnetic-stripe head.
//
// Operations that wait for a person first make sure the port is open (-3,
// nothing sent, otherwise) and stretch the port timeout for the exchange
// that waits (ReaderImpl::executeWaiting): s seconds wait s x 1000 + 500 ms;
// s = 0 keeps the current port timeout.
#include <algorithm>
#include <cstddef>

#include "command/Builders.h"
#include "protocol/ProtocolYKDP.h"
#include "reader/LcdFont.h"
#include "reader_dp/ReaderDP.h"
#include "util/Des.h"
#include "util/ErrorCodes.h"
#include "util/Hex.h"

namespace yk::reader {

namespace dp = command::ykdp;

namespace {

using Byte = Reader::Byte;

// --- Display ---

constexpr int kMaxPositionByte = 0xFF;

// The reader's fixed messages; any other number shows the first.
constexpr const char* kMessages[] = {
    "V&Q",
    "请插上卡！",
    "请插下卡！",
    "请刷卡！",
    "读卡错误！",
    "请输入密码！",
    "密码错误！",
    "操作成功！",
    "操作失败！",
    "操作超时！",
    "请重新输入密码",
    "请输入旧密码",
    "请输入新密码",
};
constexpr std::size_t kMessageCount = sizeof kMessages / sizeof kMessages[0];

const char* fixedMessage(Byte number) { return kMessages[number < kMessageCount ? number : 0]; }

// yk_ic_ShowInfo: messages 2 to 9 as numbered, any other number message 1,
// at row 0, column 1.
constexpr Byte kShowInfoFirst = 2;
constexpr Byte kShowInfoLast = 9;
constexpr Byte kShowInfoOther = 1;
constexpr int kShowInfoColumn = 1;

// --- PIN entry ---

// Entry kinds 1 to 5: LCD prompt (row 2, column 2) and voice of the
// prompted entry, mode bytes of 0x40 and 0xB4. Kind 5 announces a changed
// PIN and takes no entry; kind 0 prompts nothing.
struct EntryKind {
    const char* prompt;
    Byte voice;
    Byte entryMode;
    Byte oldEntryMode;
};
constexpr EntryKind kKinds[] = {
    {"请输入密码", 0, 0x82, 0x82},
    {"请再输入一次", 1, 0x81, 0x81},
    {"请输入原密码", 2, 0x84, 0x84},
    {"请输入新密码", 4, 0x85, 0x85},
    {"密码修改成功", 3, 0x83, 0x83},
};
constexpr int kLastKind = 5;
constexpr int kPinChangedKind = 5;
constexpr Byte kOtherEntryMode = 0x81;
constexpr Byte kOtherOldEntryMode = 0x83;
constexpr int kPromptRow = 1;     // counted from 0
constexpr int kPromptColumn = 1;

const EntryKind* entryKind(int kind) { return kind >= 1 && kind <= kLastKind ? &kKinds[kind - 1] : nullptr; }

// The screen left behind by a prompted entry (rows and columns from 0).
struct ScreenLine {
    int row;
    int column;
    const char* text;
};
constexpr ScreenLine kIdleScreen[] = {{0, 1, "欢迎使用"}, {1, 1, "远拓恒川"}};

// Data flag of command 0x45: the prompt data follow, or none.
constexpr Byte kWithData = 1;
constexpr Byte kWithoutData = 0;

// Readers whose version text starts like this prompt on their display.
constexpr const char* kPromptingModels[] = {"KP", "R5", "r5", "R7"};

bool promptsOnDisplay(const std::string& version) {
    return std::any_of(std::begin(kPromptingModels), std::end(kPromptingModels),
                       [&](const char* prefix) { return version.rfind(prefix, 0) == 0; });
}

// Readers without a prompt: 0x40, which the oldest answer with status 0x82
// (unknown command); they take 0xB4 with a fixed 30-second wait.
constexpr int kEntryUnknown = -0x82;
constexpr int kOldEntrySeconds = 30;
constexpr Byte kLineEnd = 0x0D;
// Status bytes of command 0x40 and the internal values they stand for.
struct EntryStatus {
    int status;
    int value;
};
constexpr EntryStatus kEntryStatuses[] = {
    {-0x08, -203},  // garbled entry -> -55
    {-0x09, -161},  // cancelled -> -49
    {-0x04, -162},  // timed out -> -50
};

// First byte of a PassGet answer.
constexpr std::uint8_t kPinReady = 0x00;
constexpr std::uint8_t kPinCancelled = 0xA1;
constexpr std::uint8_t kPinTimedOut = 0xA2;
constexpr std::uint8_t kPinNotEntering = 0xA3;
constexpr std::uint8_t kPinIncomplete = 0xA4;

// --- Keyboard entry ---

constexpr int kMaxKeyboardLength = 0xFE;  // the answer counts length + 1 in one byte
constexpr int kMaxSeconds = 0xFF;
constexpr std::size_t kKeyboardKeySize = 8;
constexpr Byte kKeyboardPlain = 0x00;
constexpr Byte kKeyboardEncrypted = 0xFF;
constexpr Byte kKeyboardKeyExtra = 0x00;
constexpr int kKeyboardAnswer = -165;  // the answer's count byte is not length + 1

// --- Magnetic stripe ---

// Three length bytes, then the tracks at fixed offsets. The last track may
// not run to its maximum: 122 + 107 is one byte beyond the answer.
constexpr std::size_t kMagAnswerSize = 228;
struct TrackLayout {
    std::size_t offset;
    std::size_t maxLength;
};
constexpr TrackLayout kTracks[3] = {{3, 79}, {83, 40}, {122, 107}};
constexpr int kMagMalformed = -168;  // -> -59

// --- Waiting ---

int waitMs(int seconds) { return seconds > 0 ? seconds * 1000 + 500 : 0; }

bool portOpen(ReaderImpl& owner) { return owner.isOpen() > 0; }

// One exchange under the stretched timeout; results as ReaderDP::exchange.
int waitFor(ReaderImpl& owner, command::Command& command, int ms, Bytes* answer = nullptr) {
    const int rc = owner.executeWaiting(command, ms);
    if (rc < 0) {
        return rc == err::NOT_CONNECTED && command.status() != rc ? ReaderDP::kPortGone : rc;
    }
    if (answer != nullptr) {
        *answer = command.answer();
    }
    return rc;
}

}  // namespace

// --- LCD ---------------------------------------------------------------------

int ReaderDP::showText(int row, int column, const std::string& text) {
    if (row < 0 || column < 0 || row * 2 > kMaxPositionByte || column > kMaxPositionByte) {
        return kParameterRange;
    }
    Bytes glyphs;
    if (const int rc = renderLcdText(text, glyphs); rc < 0) {
        return rc;
    }
    // The length byte counts the caller's bytes, not the characters shown.
    return exchange(dp::buildLcdText(row * 2, column, static_cast<int>(text.size() & 0xFF), glyphs));
}

// Rows and columns count from 1 here: 0 falls outside the display (-8).
int ReaderDP::LcdDispInfo(Byte row, Byte column, const std::string& text) {
    return translate(showText(row - 1, column - 1, text));
}

int ReaderDP::LcdDispFixedInfo(Byte row, Byte column, Byte message) {
    return translate(showText(row - 1, column - 1, fixedMessage(message)));
}

int ReaderDP::DisplayString(Byte row, Byte column, const std::string& text) {
    return untranslated(showText(row, column, text));
}

int ReaderDP::IcShowInfo(Byte number) {
    const Byte message = number >= kShowInfoFirst && number <= kShowInfoLast ? number : kShowInfoOther;
    return untranslated(showText(0, kShowInfoColumn, fixedMessage(message)));
}

// --- PIN pad keys --------------------------------------------------------------

int ReaderDP::KeyPadDownLoadMasterKey(Byte index, const std::string& keyHex) {
    Bytes key;
    if (!util::hexDecodeStrict(keyHex, key)) {
        return err::PARAMETER;
    }
    return KeyPadDownLoadMasterKeyAsc(index, key);
}

int ReaderDP::KeyPadDownLoadMasterKeyAsc(Byte index, const Bytes& key) {
    if (key.empty()) {
        return err::PARAMETER;
    }
    return translate(exchange(dp::buildMasterKey(index, key)));
}

int ReaderDP::KeyPadDownLoadWorkKey(Byte masterIndex, Byte workIndex, const std::string& keyHex) {
    Bytes key;
    if (!util::hexDecodeStrict(keyHex, key)) {
        return err::PARAMETER;
    }
    return KeyPadDownLoadWorkKeyAsc(masterIndex, workIndex, key);
}

int ReaderDP::KeyPadDownLoadWorkKeyAsc(Byte masterIndex, Byte workIndex, const Bytes& key) {
    if (key.empty()) {
        return err::PARAMETER;
    }
    return translate(exchange(dp::buildWorkKey(masterIndex, workIndex, key)));
}

int ReaderDP::KeyPadActiveKey(Byte masterIndex, Byte workIndex) {
    return translate(exchange(dp::buildActivateKey(masterIndex, workIndex)));
}

// --- PIN entry collected by PassGet ------------------------------------------------

int ReaderDP::PassIn(Byte /*mode*/, Byte p1, Byte p2, Byte /*p3*/, const std::string& text) {
    if (p1 == 0) {
        pinEncrypted_ = false;
        return translate(exchange(dp::buildPinStart(p2)));
    }
    Bytes key;
    if (!util::hexDecodeStrict(text, key)) {
        return err::PARAMETER;
    }
    pinEncrypted_ = true;
    return translate(exchange(dp::buildPinStartEncrypted(p2, key)));
}

int ReaderDP::PassGet(Byte /*mode*/, std::string& pin) {
    Bytes answer;
    const int rc = exchange(pinEncrypted_ ? dp::buildPinFetchEncrypted() : dp::buildPinFetch(), &answer);
    if (rc < 0) {
        return translate(rc);
    }
    if (answer.empty()) {
        return translate(kWrongLength);
    }
    // A status byte, then what it describes.
    switch (const std::uint8_t status = answer[0]) {
        case kPinReady:
            pin = util::hexEncode(Bytes(answer.begin() + 1, answer.end()));
            return err::OK;
        case kPinCancelled:
        case kPinTimedOut:
        case kPinNotEntering:
            return translate(-status);
        case kPinIncomplete:
            // The number of keys pressed so far follows.
            if (answer.size() < 2) {
                return translate(kWrongLength);
            }
            pin.assign(answer[1], '*');
            return translate(-status);
        default:
            return status;
    }
}

int ReaderDP::PassCancel(Byte /*value*/) { return translate(exchange(dp::buildPinCancel())); }

// --- PIN entry with a prompt -------------------------------------------------------

int ReaderDP::promptEntry(int seconds, int kind, Byte option, Byte dataFlag, const Bytes& data, Bytes& answer) {
    if (kind < 0 || kind > kLastKind) {
        return err::PARAMETER;
    }
    command::CommandPtr entry = dp::buildPinPrompt(dataFlag, option, seconds, data);
    if (entry->data().size() > protocol::ProtocolYKDP::kMaxData) {
        return err::DATA_LENGTH;
    }
    if (!portOpen(impl())) {
        return err::PORT_NOT_OPEN;
    }
    const EntryKind* prompt = entryKind(kind);
    // What the screen shows afterwards; its own failures do not change the
    // outcome of the entry.
    const auto idle = [this] {
        for (const ScreenLine& line : kIdleScreen) {
            showText(line.row, line.column, line.text);
        }
    };
    if (prompt != nullptr) {
        if (const int rc = exchange(dp::buildLcdClear()); rc < 0) {
            return rc;
        }
        if (kind == kPinChangedKind) {
            showText(kPromptRow, kPromptColumn, prompt->prompt);
            const int voice = exchange(dp::buildVoice(prompt->voice));
            exchange(dp::buildLcdClear());
            idle();
            return voice;
        }
        if (const int rc = exchange(dp::buildVoice(prompt->voice)); rc < 0) {
            return rc;
        }
        // The voice has asked already: a prompt the display cannot show
        // does not stop the entry.
        showText(kPromptRow, kPromptColumn, prompt->prompt);
    }
    Bytes reply;
    int rc = waitFor(impl(), *entry, waitMs(seconds), &reply);
    if (rc >= 0) {
        // Nothing but a status byte: the person cancelled.
        if (reply.size() < 2) {
            answer.clear();
            rc = err::PIN_CANCELLED;
        } else {
            answer = std::move(reply);
        }
    }
    if (prompt != nullptr) {
        exchange(dp::buildLcdClear());
        idle();
    }
    return rc;
}

int ReaderDP::PassGetInput(Byte /*mode*/, Byte seconds, Byte p2, Byte p3, const std::string& prompt,
                           Bytes& pinBlock) {
    return translate(promptEntry(seconds, p2, p3, kWithData, Bytes(prompt.begin(), prompt.end()), pinBlock));
}

int ReaderDP::PassGetInputExt(Byte /*mode*/, Byte seconds, Byte p2, Byte p3, std::string& pin) {
    if (!portOpen(impl())) {
        return err::PORT_NOT_OPEN;
    }
    std::string version;
    if (const int rc = DevGetHardwareVer(version); rc < 0) {
        return rc;
    }
    const int kind = p2;
    if (promptsOnDisplay(version)) {
        Bytes out(pin.begin(), pin.end());
        const int rc = promptEntry(seconds, kind, p3, kWithoutData, Bytes(), out);
        pin.assign(out.begin(), out.end());
        return translate(rc);
    }
    const EntryKind* entryMode = entryKind(kind);
    Bytes answer;
    command::CommandPtr entry = dp::buildPinEntry(entryMode ? entryMode->entryMode : kOtherEntryMode, seconds);
    int rc = waitFor(impl(), *entry, waitMs(seconds), &answer);
    if (rc == kEntryUnknown) {
        command::CommandPtr old =
            dp::buildPinEntryOld(entryMode ? entryMode->oldEntryMode : kOtherOldEntryMode, kOldEntrySeconds);
        rc = waitFor(impl(), *old, waitMs(kOldEntrySeconds), &answer);
        if (rc >= 0) {
            pin.assign(answer.begin(), answer.end());
        }
        return translate(rc);
    }
    if (rc < 0) {
        // Some statuses of this command tell how the entry ended.
        for (const EntryStatus& s : kEntryStatuses) {
            if (rc == s.status && entry->status() == rc) {
                return translate(s.value);
            }
        }
        return translate(rc);
    }
    // The digits end at a carriage return, when there is one.
    const auto end = std::find(answer.begin(), answer.end(), kLineEnd);
    pin.assign(answer.begin(), end);
    return rc;
}

// --- Keyboard entry ------------------------------------------------------------------

int ReaderDP::GetKeyboardInput(int length, int seconds, bool encrypted, const Bytes& key, std::string& digits) {
    if (length < 0 || length > kMaxKeyboardLength || seconds < 0 || seconds > kMaxSeconds) {
        return kParameterRange;
    }
    if (encrypted && key.size() != kKeyboardKeySize) {
        return kWrongLength;
    }
    if (!portOpen(impl())) {
        return err::PORT_NOT_OPEN;
    }
    if (const int rc = exchange(dp::buildKeyboardSetup(length, seconds)); rc < 0) {
        return untranslated(rc);
    }
    if (const int rc = exchange(dp::buildKeyboardMode(encrypted ? kKeyboardEncrypted : kKeyboardPlain)); rc < 0) {
        return untranslated(rc);
    }
    if (encrypted) {
        if (const int rc = exchange(dp::buildKeyboardKey(key, kKeyboardKeyExtra)); rc < 0) {
            return untranslated(rc);
        }
    }
    command::CommandPtr wait = dp::buildKeyboardWait();
    Bytes answer;
    const int rc = waitFor(impl(), *wait, waitMs(seconds), &answer);
    if (rc < 0) {
        return untranslated(rc);
    }
    // A mode byte, the count of what follows (the digits and one more),
    // then the digits, in the clear or enciphered.
    if (answer.size() < 2 || answer[1] != length + 1) {
        return kKeyboardAnswer;
    }
    const Bytes body(answer.begin() + 2, answer.end());
    if (answer[0] == kKeyboardEncrypted) {
        if (!encrypted) {
            return kWrongLength;  // enciphered under a key this entry never set
        }
        Bytes clear;
        if (const int d = util::desCipher(util::kDesDecrypt, key, body, clear); d < 0) {
            return d;
        }
        clear.resize(std::min(clear.size(), static_cast<std::size_t>(length)));
        digits.assign(clear.begin(), clear.end());
        return rc;
    }
    if (body.size() < static_cast<std::size_t>(length)) {
        return kKeyboardAnswer;
    }
    digits.assign(body.begin(), body.begin() + length);
    return rc;
}

// --- Magnetic stripe --------------------------------------------------------------------

int ReaderDP::ReadMagCard(Byte seconds, Bytes& track1, Bytes& track2, Bytes& track3) {
    // Arming is the first waiting exchange: a closed port answers -3 there.
    const int ms = waitMs(seconds);
    command::CommandPtr arm = dp::buildMagArm(seconds);
    if (const int rc = waitFor(impl(), *arm, ms); rc < 0) {
        return translate(rc);
    }
    command::CommandPtr fetch = dp::buildMagTracks();
    Bytes answer;
    const int rc = waitFor(impl(), *fetch, ms, &answer);
    if (rc < 0) {
        return translate(rc);
    }
    if (answer.size() != kMagAnswerSize) {
        return translate(kMagMalformed);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (answer[i] > kTracks[i].maxLength) {
            return translate(kMagMalformed);
        }
    }
    // Nothing beyond the answer is read, and no track hands out bytes of
    // the next one.
    for (std::size_t i = 0; i < 3; ++i) {
        if (kTracks[i].offset + answer[i] > answer.size()) {
            return err::DATA_LENGTH;
        }
        if (i + 1 < 3 && answer[i] > 0 && answer[i + 1] > 0 && kTracks[i].offset + answer[i] > kTracks[i + 1].offset) {
            return translate(kMagMalformed);
        }
    }
    Bytes* tracks[3] = {&track1, &track2, &track3};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto first = answer.begin() + static_cast<std::ptrdiff_t>(kTracks[i].offset);
        tracks[i]->assign(first, first + answer[i]);
    }
    return rc;
}

}  // namespace yk::reader
