// The reader's peripherals: PIN pad answers (counted PIN blocks, PIN text,
// the read-back with its asterisks), the magnetic-stripe answer, QR scans,
// and the LCD and voice commands that answer nothing but a status.
#include <cstring>
#include <string>

#include "common/Calls.h"

namespace yk::fuzz {

namespace {

// Keys of 8, 16 and 24 bytes, and one of a size the PIN pad does not take.
std::size_t keySize(std::uint8_t selector) {
    // Index selector % 4: for example, 1 picks 16 bytes and 3 picks the 12-byte size.
    static const std::size_t kSizes[] = {8, 16, 24, 12};
    return kSizes[selector % 4];
}

// Byte i is a[2] + i × 0x11 truncated to 8 bits. With a[2] = 0x10 the key reads 10 21 32 … and
// byte 15 wraps to 0x0F.
Bytes keyBytes(const Call& call) {
    Bytes key(keySize(call.a[1]));
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(call.a[2] + i * 0x11);
    return key;
}

// The master key goes in as hex text. The temporary string from hexText lives until the end of the
// full expression, so its c_str stays valid through the call.
int masterKey(Context& c, const Call& call) {
    const Bytes key = keyBytes(call);
    return ykKeyPadDownLoadMasterKey(c.handle, call.a[0], hexText(key.data(), key.size()).c_str());
}

// Unlike the master key, the work key is handed over as raw bytes with an explicit length.
int workKey(Context& c, const Call& call) {
    const Bytes key = keyBytes(call);
    return ykKeyPadDownLoadWorkKeyAsc(c.handle, call.a[0], static_cast<int>(key.size()), key.data());
}

// Only a[0] and a[1] are passed. No key bytes are involved.
int activeKey(Context& c, const Call& call) { return ykKeyPadActiveKey(c.handle, call.a[0], call.a[1]); }

// The room comes from roomFor with limit::kPinBlockText. The first three argument bytes go to the
// export along with the fixed prompt.
int pinBlockEntry(Context& c, const Call& call) {
    return textCall("ykPassGetInput", roomFor(c, limit::kPinBlockText), [&](char* out) {
        return ykPassGetInput(c.handle, call.a[0], call.a[1], call.a[2], "PIN:", out);
    });
}

// This is the same as pinBlockEntry, but with no prompt and the room for limit::kPinText.
int plainEntry(Context& c, const Call& call) {
    return textCall("ykPassGetInputExt", roomFor(c, limit::kPinText),
                    [&](char* out) { return ykPassGetInputExt(c.handle, call.a[0], call.a[1], call.a[2], out); });
}

// Starts an entry whose result is collected later by ykPassGet.
int startEntry(Context& c, const Call& call) { return ykPassIn(c.handle, call.a[0], call.a[1], "PIN:"); }

// Written whatever the result; asterisks are not answer bytes, so the
// whole documented room is given.
int collectEntry(Context& c, const Call&) {
    return writtenTextCall("ykPassGet", limit::kPassGetText, true, false, [&](char* out) { return ykPassGet(c.handle, out); });
}

// This only returns a status. The pin_entries scenario calls it after a finished entry.
int cancelEntry(Context& c, const Call&) { return ykPassCancel(c.handle); }

// The text is chosen by a[2] % 6, so a[2] = 7 picks the second one. The empty string is one of the
// choices.
int lcdText(Context& c, const Call& call) {
    static const char* const kTexts[] = {"A", "Hello 中文", "请刷卡！", "\xE4\xB8\x82", "", "12:30 OK"};
    return ykLcdDispInfo(c.handle, call.a[0], call.a[1], kTexts[call.a[2] % (sizeof kTexts / sizeof kTexts[0])]);
}

// a[2] is passed as a number here, not as text.
int lcdFixed(Context& c, const Call& call) { return ykLcdDispFixedInfo(c.handle, call.a[0], call.a[1], call.a[2]); }
int lcdClear(Context& c, const Call& call) { return ykLcdClear(c.handle, call.a[0]); }
int backlight(Context& c, const Call& call) { return ykLcdCtlBackLight(c.handle, call.a[0]); }
int voice(Context& c, const Call& call) { return ykVoiceControl(c.handle, call.a[0]); }

// The tags are not answer bytes either: the whole room. Written on
// success only, and the result is the status.
int magCard(Context& c, const Call& call) {
    return writtenTextCall("ykReadMagCard", limit::kMagCardText, false, true,
                           [&](char* text) { return ykReadMagCard(c.handle, call.a[0], text); });
}

// The export takes no handle. The context is used only to size the room through roomFor.
int qrScan(Context& c, const Call& call) {
    return bytesCall("ykQRCodeOprate", roomFor(c, limit::kQrCode),
                     [&](unsigned char* code) { return ykQRCodeOprate(call.a[0], code); });
}

// The length is a[1] % 64, so 0 to 63 bytes, all equal to a[2]. The seed {1, 4, 0x41} shows four
// 0x41 bytes.
int qrShow(Context&, const Call& call) {
    const Bytes data(call.a[1] % 64, call.a[2]);
    return ykQRCodeShow(call.a[0], static_cast<int>(data.size()), data.data());
}

}  // namespace

// This table lists only the handlers defined here, plus setTransferMode. Every scenario runs on
// the Peripherals setup with a probe first, and the third one is also enciphered from the start.
const Target& peripheralsTarget() {
    static const Target target{
        "peripherals",
        {
            {"ykKeyPadDownLoadMasterKey", masterKey},
            {"ykKeyPadDownLoadWorkKeyAsc", workKey},
            {"ykKeyPadActiveKey", activeKey},
            {"ykPassGetInput", pinBlockEntry},
            {"ykPassGetInputExt", plainEntry},
            {"ykPassIn", startEntry},
            {"ykPassGet", collectEntry},
            {"ykPassCancel", cancelEntry},
            {"ykLcdDispInfo", lcdText},
            {"ykLcdDispFixedInfo", lcdFixed},
            {"ykLcdClear", lcdClear},
            {"ykLcdCtlBackLight", backlight},
            {"ykVoiceControl", voice},
            {"ykReadMagCard", magCard},
            {"ykQRCodeOprate", qrScan},
            {"ykQRCodeShow", qrShow},
            {"ykDevSetTransferMode", setTransferMode},
        },
        {
            {"pin_entries", SimSetup::Peripherals, kProbeFirst,
             {{"ykKeyPadDownLoadMasterKey", {0, 1, 0x10}},
              {"ykKeyPadDownLoadWorkKeyAsc", {1, 1, 0x20}},
              {"ykKeyPadActiveKey", {0, 1}},
              {"ykPassGetInput", {30, 0, 0}},
              {"ykPassIn", {6, 2}},
              {"ykPassGet", {}},
              {"ykPassGet", {}},
              {"ykPassGetInputExt", {20, 0, 0}},
              {"ykPassGetInput", {30, 0, 0}},
              {"ykPassCancel", {}}}},
            {"display_and_swipes", SimSetup::Peripherals, kProbeFirst,
             {{"ykLcdDispInfo", {1, 2, 1}},
              {"ykLcdDispInfo", {0, 0, 3}},
              {"ykLcdDispFixedInfo", {1, 1, 5}},
              {"ykLcdClear", {0}},
              {"ykLcdCtlBackLight", {1}},
              {"ykVoiceControl", {3}},
              {"ykReadMagCard", {10}},
              {"ykReadMagCard", {10}},
              {"ykQRCodeOprate", {5}},
              {"ykQRCodeShow", {1, 4, 0x41}}}},
            {"enciphered", SimSetup::Peripherals, kProbeFirst | kEncipheredFromStart,
             {{"ykPassGetInputExt", {20, 0, 0}},
              {"ykReadMagCard", {10}},
              {"ykQRCodeOprate", {5}}}},
        },
    };
    return target;
}

}  // namespace yk::fuzz
