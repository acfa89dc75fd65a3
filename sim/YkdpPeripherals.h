#pragma once
// The display, keypad and magnetic head of a virtual YKDP reader. They are
// the YKRP reader's LcdModule, PinPadModule and MagStripeModule, scripted the
// same way (queued entries and swipes, the same screen model and key store);
// this class speaks the YKDP commands to them. YkdpReader hands it every
// command first: handle() answers the ones it knows and returns nullopt for
// the others.
//
// Commands (data after the code; H is 80 00 00 00 00, K the keypad header
// 88 00 00 00 00). A command is recognised with its header only: the same
// code with other leading bytes is not one of these (a code the core does
// not know either then answers 0xE0); with the header but a wrong length
// it answers 0x50.
//
// Display (screen of LcdModule: 128 x 64 pixels, 8 pages of 8 pixel rows):
//   0xDE 80 page column 00 length glyphs   draws the glyph bytes, 16-byte
//        blocks as in LcdModule (one 8 x 16 cell each, left to right), the
//        first at pixel column 8 x column, pixel row 8 x page. page is the
//        text row x 2 (0..6; text rows 0..3), column an 8-pixel cell
//        (0..15), both counted from 0. The glyph bytes are whatever follows
//        the length byte: the length byte is the host's text length and is
//        not checked. No glyph bytes or not whole blocks, or byte 3 not 00:
//        0x50; page above 6 or column above 15: 0x82 (nothing drawn).
//   0xDF H, 0x53 H b                        clear the screen; logged in
//        LcdModule::clearRequests() with 00 for 0xDF and b for 0x53.
//   0xDD H v                                voice prompt v (voicePrompts()).
//
// PIN pad. Keys in PinPadModule's store: 0x42 H i key (master key i), 0x43
// H m w key (work key; master m missing: 0x82), 0x44 H m w (activate; no
// such work key: 0x82); a key of 8, 16 or 24 bytes, else 0x50.
// PIN block: 0x20 | digit count, the digits as nibbles, F nibbles up to 8
// bytes, enciphered in ECB mode (desEcbEncrypt) with the entry's key.
//   0xAB H i          start a plain entry (i the key index, logged).
//   0xAE H i 06 key   start an enciphered entry. key (8, 16 or 24 bytes)
//        enciphers the PIN block; no key bytes: the active work key (none:
//        0x82, nothing started). Another key length or a byte other than
//        06: 0x50.
//   0xAC H / 0xAF H   fetch the result of the entry started last. Status
//        00, the first data byte the entry's state:
//          00 PIN        Enter: 0xAC the digits as packed BCD (odd count
//                        padded with an F nibble: 12 34 5F), 0xAF the 8
//                        enciphered PIN-block bytes;
//          A4 n          not finished, n keys pressed (one poll of the
//                        entry's pollsBeforeEnd used);
//          A1 / A2       cancelled / timed out (the entry is over);
//          A3            no entry in progress, or one started by the other
//                        start command (it keeps running).
//   0xAD H            cancel the running entry; always 00.
// Blocking entries, answered at once from the next queued entry. The PIN
// text is the enciphered PIN block as 16 upper-case hexadecimal characters
// while a work key is active (0x44), else the digits:
//   0x45 H flag option seconds data   flag 00 or 01 (else 0x50). Enter:
//        the PIN text; Cancel: 00 with no data; TimeOut: 0xA2.
//   0x40 H mode seconds 00            Enter: the PIN text and 0D; Cancel
//        0xA1, TimeOut 0xA2. refuseEntry40() makes it answer 0x82 (a reader
//        that only has 0xB4).
//   0xB4 H mode seconds, mode 81..85  (B4 with 00 is the beeper) Enter: the
//        PIN text; Cancel 0xA1, TimeOut 0xA2.
// Keyboard entry:
//   0x01 K length seconds             at most `length` keys are taken (0: no
//                                     limit)
//   0x04 K 00 / FF                    plain / enciphered answer (else 0x50)
//   0x03 K key(8) x                   the DES key of the enciphered answer
//   0xCC H   waits for the next queued entry. Enter: plain `00 n+1 digits
//        0D`, enciphered `FF n+1 DES-ECB(key, digits 0D, 00 up to whole
//        8-byte blocks)` (n the keys taken, digits in ASCII); enciphered
//        without a key: 0x82. Cancel 0xA1, TimeOut 0xA2.
//
// Magnetic head (MagStripeModule's queue):
//   0x02 K seconds    waits for the next queued swipe: nothing queued 0xA2,
//        a bad swipe 0xA8; otherwise 00 and the swipe is kept for 0xEE.
//   0xEE H            the kept swipe, then forgotten (none kept: 0xA3):
//        228 bytes, track lengths at 0, 1, 2, track 1 from byte 3, track 2
//        from byte 83, track 3 from byte 122, zeros elsewhere (encodeSwipe).
//        Room: 79, 39 and 106 bytes; a longer track 2 or 3 is cut to fit,
//        its length byte saying so. A queued raw answer goes out as it is
//        (one of 229 bytes that reads as a YKRP swipe is taken as a swipe).
//
// Thread-safe: handle() runs on the device thread, the accessors on any.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LcdModule.h"
#include "MagStripeModule.h"
#include "PinPadModule.h"

namespace ykvr {

namespace ykdp {
namespace code {
constexpr std::uint8_t kKeyboardParameters = 0x01;
constexpr std::uint8_t kMagArm = 0x02;
constexpr std::uint8_t kKeyboardKey = 0x03;
constexpr std::uint8_t kKeyboardMode = 0x04;
constexpr std::uint8_t kPinEntry40 = 0x40;
constexpr std::uint8_t kPinMasterKey = 0x42;
constexpr std::uint8_t kPinWorkKey = 0x43;
constexpr std::uint8_t kPinActivateKey = 0x44;
constexpr std::uint8_t kPinEntryPrompted = 0x45;
constexpr std::uint8_t kLcdClearDirect = 0x53;
constexpr std::uint8_t kPinStartPlain = 0xAB;
constexpr std::uint8_t kPinFetchPlain = 0xAC;
constexpr std::uint8_t kPinCancel = 0xAD;
constexpr std::uint8_t kPinStartEnciphered = 0xAE;
constexpr std::uint8_t kPinFetchEnciphered = 0xAF;
constexpr std::uint8_t kKeyboardWait = 0xCC;
constexpr std::uint8_t kLcdText = 0xDE;
constexpr std::uint8_t kMagFetch = 0xEE;
}  // namespace code

namespace status {
constexpr std::uint8_t kEntryCancelled = 0xA1;
constexpr std::uint8_t kEntryTimeOut = 0xA2;    // also: no swipe in time
constexpr std::uint8_t kNoEntry = 0xA3;         // also: no swipe kept for 0xEE
constexpr std::uint8_t kEntryNotFinished = 0xA4;  // first byte of a 0xAC / 0xAF answer
constexpr std::uint8_t kMagStripeError = 0xA8;
}  // namespace status
}  // namespace ykdp

class YkdpPeripherals {
public:
    static constexpr std::size_t kSwipeSize = 228;
    static constexpr std::size_t kTrack1At = 3, kTrack2At = 83, kTrack3At = 122;
    static constexpr std::size_t kTrack1Room = 79, kTrack2Room = 39, kTrack3Room = 106;

    struct Answer {
        std::uint8_t status = 0;
        Bytes data;
    };

    YkdpPeripherals();

    // The answer to a command of the peripherals, nullopt for any other.
    std::optional<Answer> handle(std::uint8_t code, const Bytes& data);

    LcdModule& lcd() { return *lcd_; }
    PinPadModule& pinPad() { return *pinPad_; }
    MagStripeModule& magStripe() { return *mag_; }

    std::vector<std::uint8_t> voicePrompts() const;  // every 0xDD byte, in order
    // true: 0x40 answers 0x82, as on readers that only know the 0xB4 entry.
    void refuseEntry40(bool refuse = true);

    // The 228-byte answer of 0xEE for these tracks (cut to the room above).
    static Bytes encodeSwipe(const Bytes& track1, const Bytes& track2, const Bytes& track3);
    // The 8-byte clear PIN block for these digits.
    static Bytes pinBlock(const std::string& digits);

private:
    struct Outcome {  // what a blocking entry gave
        PinEnd end = PinEnd::TimeOut;
        std::string digits;
    };
    Outcome blockingEntry(std::uint8_t seconds);
    std::optional<Answer> display(std::uint8_t code, const Bytes& d);
    std::optional<Answer> keys(std::uint8_t code, const Bytes& d);
    std::optional<Answer> polledEntry(std::uint8_t code, const Bytes& d);
    std::optional<Answer> blockingEntries(std::uint8_t code, const Bytes& d);
    std::optional<Answer> keyboard(std::uint8_t code, const Bytes& d);
    std::optional<Answer> magnetic(std::uint8_t code, const Bytes& d);
    std::optional<Bytes> activeWorkKey() const;
    std::string pinText(const std::string& digits) const;

    std::shared_ptr<LcdModule> lcd_ = std::make_shared<LcdModule>();
    std::shared_ptr<PinPadModule> pinPad_ = std::make_shared<PinPadModule>();
    std::shared_ptr<MagStripeModule> mag_ = std::make_shared<MagStripeModule>();

    mutable std::mutex mu_;
    std::vector<std::uint8_t> voices_;
    bool refuse40_ = false;
    // The polled entry started last: enciphered (0xAE) or plain, and its key.
    bool entryEnciphered_ = false;
    Bytes entryKey_;
    // Keyboard entry settings (0x01, 0x04, 0x03).
    std::uint8_t keyboardLength_ = 0;
    std::uint8_t keyboardSeconds_ = 0;
    bool keyboardEnciphered_ = false;
    std::optional<Bytes> keyboardKey_;
    // The swipe taken by 0x02 for 0xEE.
    std::optional<Bytes> swipe_;
};

}  // namespace ykvr
