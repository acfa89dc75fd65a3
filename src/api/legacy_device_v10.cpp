// The oldest interface (VERS_1.0): opening and closing, device
// information, peripherals and the conversions that need no reader. Every
// function with a handle runs through the legacy frame (api/LegacyFrame.h).
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "api/Export.h"
#include "api/Frame.h"
#include "api/LegacyFrame.h"
#include "api/OutputLimits.h"

using yk::Bytes;
using yk::api::byteArg;
using yk::api::bytesIn;
using yk::api::guarded;
using yk::api::legacy::arg16;
using yk::api::legacy::okOrCode;
using yk::api::legacy::withLegacyReader;
using yk::api::legacy::withLegacySame;
using yk::reader::Reader;
using yk::reader::ReaderDP;

namespace {

namespace limit = yk::api::limit;

// The text lib_ver hands out; it is fixed here and needs no open reader.
constexpr const char* kLibraryVersion = "V&Q READER V4.0.0.5";
// Port numbers of ic_init above this are out of range.
constexpr unsigned kHighestPort = 101;
// ic_init answers this for a port above kHighestPort, and auto_init answers it for a negative
// count; neither touches a device then.
constexpr int kOutOfRange = -80;
// This is what translateOpen gives for any negative code other than PORT_INIT. It is also
// auto_init's starting result, which is what remains when a count of 0 means no port is tried.
constexpr int kOpenFailed = -136;
// The one open or close failure that keeps a code of its own after translateOpen.
constexpr int kPortInitFailed = -149;

// Magnetic stripe record of read_magnetic_card: three length bytes, then
// each track at its fixed place.
constexpr std::size_t kTrack1At = 3;
// Each track's room is the gap to the next start: track 1 gets 83 - 3 = 80 bytes and track 2 gets
// 124 - 83 = 41.
constexpr std::size_t kTrack2At = 83;
constexpr std::size_t kTrack3At = 124;
constexpr std::size_t kTrack3Max = 107;
// 124 + 107 = 231 bytes. read_magnetic_card clears and fills this many, so the caller's record
// must hold at least 231.
constexpr std::size_t kMagRecord = kTrack3At + kTrack3Max;

// guarded() for the two functions that return a handle.
template <typename Body>
std::int64_t guardedHandle(Body&& body) noexcept {
    // bad_alloc becomes BUFFER_OVERFLOW and any other exception becomes EXCEPTION. Without this,
    // an exception leaving body would hit noexcept and end the process.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return yk::err::BUFFER_OVERFLOW;
    } catch (...) {
        return yk::err::EXCEPTION;
    }
}

// Failure of an open or close as the legacy interface reports it.
int translateOpen(int rc) {
    // A handle or 0 passes through unchanged; only negative codes are remapped.
    if (rc >= 0) {
        return rc;
    }
    // Every negative code except PORT_INIT collapses to kOpenFailed. For example, PORT_INIT gives
    // -149, and any other failure gives -136.
    return rc == yk::err::PORT_INIT ? kPortInitFailed : kOpenFailed;
}

// Opens one port through the exported open; the handle, or the failure.
int openPort(const std::string& port, const char* parameters, std::int64_t& handle) {
    uint64_t opened = 0;
    const int rc = ykDevOpen(port.c_str(), parameters, &opened);
    // On failure handle keeps its earlier value, and the caller gets ykDevOpen's own code.
    if (rc < 0) {
        return rc;
    }
    handle = static_cast<std::int64_t>(opened);
    return 0;
}

// The first length bytes of text (at most up to its NUL); empty for a
// length of 0 or less or a null pointer.
std::string textPrefix(const char* text, int length) {
    if (text == nullptr || length <= 0) {
        return std::string();
    }
    // strnlen reads at most length bytes and stops at the first NUL. For example, "AB\0C" with
    // length 4 gives "AB", and "ABCD" with length 2 gives "AB".
    return std::string(text, strnlen(text, static_cast<std::size_t>(length)));
}

// Text output of a legacy function: the text with its NUL, 0.
int legacyText(const std::string& text, char* out, std::size_t maxChars) {
    const int rc = yk::api::textOut(text, out, maxChars);
    return okOrCode(rc);
}

}  // namespace

// --- Opening, closing and library information --------------------------------

YK_EXPORT int64_t ic_init(int port, int /*baud*/) {
    return guardedHandle([&]() -> int64_t {
        // Only the low 16 bits are checked: 0x10005 masks to 5 and passes, while 102 fails. Past
        // this check the port and baud are unused, and the open always goes to "USB".
        if (static_cast<std::uint16_t>(port & 0xFFFF) > kHighestPort) {
            return kOutOfRange;
        }
        std::int64_t handle = 0;
        // The parameters are an empty string here, whereas auto_init passes nullptr for its USB
        // ports.
        const int rc = openPort("USB", "", handle);
        return rc < 0 ? translateOpen(rc) : handle;
    });
}

YK_EXPORT int64_t auto_init(int count, int baud) {
    return guardedHandle([&]() -> int64_t {
        const int n = arg16(count);
        if (n < 0) {
            return kOutOfRange;
        }
        int last = kOpenFailed;
        std::int64_t handle = 0;
        // All USB ports are tried before any COM port, and the first that opens wins. With count 2
        // the order is USB1, USB2, COM1, COM2.
        for (int i = 1; i <= n; ++i) {
            last = openPort("USB" + std::to_string(i), nullptr, handle);
            if (last == 0) {
                return handle;
            }
        }
        const std::string rate = std::to_string(baud);
        for (int i = 1; i <= n; ++i) {
            last = openPort("COM" + std::to_string(i), rate.c_str(), handle);
            if (last == 0) {
                return handle;
            }
        }
        // Only the last attempt's code (COMn) is reported; earlier failures are discarded.
        return translateOpen(last);
    });
}

YK_EXPORT int ic_exit(int64_t handle) {
    // ykDevClose's code goes through okOrCode and then translateOpen, so a failed close reads like
    // a failed open, -149 or -136.
    return guarded([&] { return arg16(translateOpen(okOrCode(ykDevClose(handle)))); });
}

YK_EXPORT int lib_ver(char* version) {
    return guarded([&] { return legacyText(kLibraryVersion, version, limit::kVersionText); });
}

YK_EXPORT int srd_ver(int64_t handle, int /*ignored*/, char* version) {
    return withLegacySame(handle, [&](Reader& r) {
        std::string text;
        const int rc = r.DevGetHardwareVer(text);
        // A reader error is returned as it is, and the version buffer is then left untouched.
        return rc < 0 ? rc : legacyText(text, version, limit::kVersionText);
    });
}

YK_EXPORT int srd_snr(int64_t handle, int /*ignored*/, char* serial) {
    return withLegacySame(handle, [&](Reader& r) {
        std::string text;
        const int rc = r.DevGetSerialNumber(text);
        return rc < 0 ? rc : legacyText(text, serial, limit::kSerialNumberText);
    });
}

YK_EXPORT int swr_snr(int64_t handle, int length, const char* serial) {
    // At most length characters are sent, fewer if a NUL comes first. A null serial or a length of
    // 0 or less sends an empty string.
    return withLegacySame(handle,
                          [&](Reader& r) { return r.DevWriteSerialNumber(textPrefix(serial, arg16(length))); });
}

YK_EXPORT int set_baud(int64_t handle, int baud) {
    return withLegacySame(handle, [&](Reader& r) { return okOrCode(r.DevSetBaud(baud)); });
}

YK_EXPORT int turn_on(int64_t handle) {
    // On a ReaderDP, turn_on and turn_off send the same TurnOnOff. Any other reader gets no
    // exchange and answers 0.
    return withLegacyReader(
        handle, [](ReaderDP& dp) { return okOrCode(dp.TurnOnOff()); }, [](Reader&) { return 0; });
}

YK_EXPORT int turn_off(int64_t handle) {
    return withLegacyReader(
        handle, [](ReaderDP& dp) { return okOrCode(dp.TurnOnOff()); }, [](Reader&) { return 0; });
}

YK_EXPORT int auto_pull(int64_t handle) {
    // As with turn_on, only a ReaderDP does anything; other readers answer 0 without an exchange.
    return withLegacyReader(
        handle, [](ReaderDP& dp) { return okOrCode(dp.AutoPull()); }, [](Reader&) { return 0; });
}

YK_EXPORT int get_status(int64_t handle, int16_t* value) {
    return withLegacySame(handle, [&](Reader& r) {
        int status = 0;
        // The status is asked for slot 0. value is written only on success, and a null value still
        // answers 0.
        const int rc = r.GetCardStatus(0, status);
        if (rc < 0) {
            return rc;
        }
        if (value != nullptr) {
            *value = static_cast<int16_t>(arg16(status));
        }
        return 0;
    });
}

YK_EXPORT int get_status0(int64_t handle, int16_t* value) { return get_status(handle, value); }

YK_EXPORT int dv_beep(int64_t handle, int duration) {
    const int time = arg16(duration);
    // The beep runs with the 16-bit duration on both reader kinds, but only a ReaderDP's result
    // reaches the caller.
    return withLegacyReader(
        handle, [&](ReaderDP& dp) { return okOrCode(dp.DevBeep(1, 1, time)); },
        [&](Reader& r) {
            r.DevBeep(1, 1, time);  // the result is not looked at on these readers
            return 0;
        });
}

YK_EXPORT int srd_eeprom(int64_t handle, int offset, int length, unsigned char* data) {
    const int at = arg16(offset);
    const int count = arg16(length);
    return withLegacySame(handle, [&](Reader& r) {
        Bytes bytes;
        const int rc = r.DevReadConfig(at, count, bytes);
        // The copy to data is bounded by limit::requested(count), and a reader error skips it.
        return rc < 0 ? rc : okOrCode(yk::api::bytesOutCount(bytes, data, limit::requested(count)));
    });
}

YK_EXPORT int swr_eeprom(int64_t handle, int offset, int length, const unsigned char* data) {
    const int at = arg16(offset);
    const int count = arg16(length);
    return withLegacySame(handle, [&](Reader& r) {
        return yk::api::withBytesIn(data, count,
                                    [&](const Bytes& bytes) { return okOrCode(r.DevWriteConfig(at, bytes)); });
    });
}

YK_EXPORT int chk_card(int64_t handle) {
    // A ReaderDP detects through its Reader base, and other readers use CheckCardType. The result
    // skips okOrCode, so a positive card-type value reaches the caller unchanged.
    return withLegacyReader(
        handle, [](ReaderDP& dp) { return static_cast<Reader&>(dp).DetectCardType(); },
        [](Reader& r) { return r.CheckCardType(); });
}

// --- Peripherals -----------------------------------------------------------------

YK_EXPORT int get_keyboard_input(int64_t handle, int first, int second, int third, const unsigned char* key,
                                 char* text) {
    // A null text answers PARAMETER before any reader is looked up.
    if (text == nullptr) {
        return yk::err::PARAMETER;
    }
    const int length = arg16(first);
    const int seconds = arg16(second);
    const bool encrypted = arg16(third) != 0;
    return withLegacyReader(
        handle,
        [&](ReaderDP& dp) {
            std::string digits;
            // Eight key bytes are read only when encryption is asked for; otherwise key may be
            // null and an empty key goes on.
            const Bytes keyBytes = encrypted ? bytesIn(key, 8) : Bytes();
            const int rc = dp.GetKeyboardInput(length, seconds, encrypted, keyBytes, digits);
            return rc < 0 ? rc : legacyText(digits, text, limit::kPinText);
        },
        [&](Reader&) { return ykPassGetInputExt(handle, seconds, 1, length, text); });
}

YK_EXPORT int lcd_display_string(int64_t handle, int row, int column, int length, const char* text) {
    const std::string shown = textPrefix(text, arg16(length));
    // The text is cut once before the reader kind is chosen. Only the non-DP branch folds its
    // result through okOrCode.
    return withLegacyReader(
        handle, [&](ReaderDP& dp) { return dp.DisplayString(byteArg(row), byteArg(column), shown); },
        [&](Reader& r) { return okOrCode(r.LcdDispInfo(byteArg(row), byteArg(column), shown)); });
}

YK_EXPORT int lcd_clear(int64_t handle) {
    return withLegacySame(handle, [](Reader& r) { return okOrCode(r.LcdClear(0)); });
}

YK_EXPORT int voice_display(int64_t handle, int value) {
    return withLegacySame(handle, [&](Reader& r) { return okOrCode(r.VoiceControl(byteArg(value))); });
}

YK_EXPORT int read_magnetic_card(int64_t handle, int seconds, unsigned char* record) {
    return withLegacySame(handle, [&](Reader& r) -> int {
        Bytes t1, t2, t3;
        const int rc = r.ReadMagCard(byteArg(seconds), t1, t2, t3);
        if (rc < 0) {
            return rc;
        }
        // Sizes are checked before record is touched. A track longer than 80, 41 or 107 bytes
        // answers FRAME_FORMAT and leaves record as it was.
        if (t1.size() > kTrack2At - kTrack1At || t2.size() > kTrack3At - kTrack2At || t3.size() > kTrack3Max) {
            return yk::err::FRAME_FORMAT;
        }
        // The null check comes after the card read, so a swipe is consumed even when there is
        // nowhere to store it.
        if (record == nullptr) {
            return yk::err::PARAMETER;
        }
        // The whole record is zeroed, so the bytes past each track's length read as 0.
        std::memset(record, 0, kMagRecord);
        // Every size fits in one byte, because the checks above cap them at 107.
        record[0] = static_cast<unsigned char>(t1.size() & 0xFF);
        record[1] = static_cast<unsigned char>(t2.size() & 0xFF);
        record[2] = static_cast<unsigned char>(t3.size() & 0xFF);
        std::memcpy(record + kTrack1At, t1.data(), t1.size());
        std::memcpy(record + kTrack2At, t2.data(), t2.size());
        std::memcpy(record + kTrack3At, t3.data(), t3.size());
        return 0;
    });
}

// --- Conversions without a reader --------------------------------------------------

YK_EXPORT int asc_asc(const unsigned char* source, unsigned char* destination, int length) {
    const int n = arg16(length);
    if (n > 0 && source != nullptr && destination != nullptr) {
        // memmove makes overlapping buffers work. A length of 0 or less, or a null pointer, copies
        // nothing, and the answer is 0 either way.
        std::memmove(destination, source, static_cast<std::size_t>(n));
    }
    return 0;
}

YK_EXPORT int cr_bcc(int length, const unsigned char* data) {
    const int n = arg16(length);
    int bcc = 0;
    // The result is the XOR of the first n bytes, always 0 to 255. For example, {0x12, 0x34} gives
    // 0x26, and null data or n ≤ 0 gives 0.
    for (int i = 0; data != nullptr && i < n; ++i) {
        bcc ^= data[i];
    }
    return bcc;
}

YK_EXPORT int ck_bcc(int length, const unsigned char* data) {
    const int n = arg16(length);
    if (n <= 0 || data == nullptr) {
        return 0;
    }
    // The last byte must equal the XOR of the ones before it: {0x12, 0x34, 0x26} with n = 3
    // answers 0. With n = 1 the single byte must be 0.
    return cr_bcc(n - 1, data) == data[n - 1] ? 0 : yk::err::FRAME_FORMAT;
}

YK_EXPORT int float_uchar(float /*value*/, unsigned char* /*bytes*/) { return 0; }
YK_EXPORT int uchar_float(const unsigned char* /*bytes*/, float* /*value*/) { return 0; }
YK_EXPORT int short_uchar(int16_t /*value*/, unsigned char* /*bytes*/) { return 0; }
YK_EXPORT int uchar_short(const unsigned char* /*bytes*/, int16_t* /*value*/) { return 0; }
YK_EXPORT int long_uchar(int32_t /*value*/, unsigned char* /*bytes*/) { return 0; }
YK_EXPORT int uchar_long(const unsigned char* /*bytes*/, int32_t* /*value*/) { return 0; }
YK_EXPORT void Authenticate(void) {}
YK_EXPORT void SetInit(void) {}
