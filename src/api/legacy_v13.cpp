// Legacy-style functions for applications of another earlier interface:
// yk_ic_* (device, Mifare, LCD, PIN pad), ic_KeyPad* (key download) and
// sxsmk_* (contact reset, PIN entry, cipher step). They follow the frame of
// the oldest family: a YKDP reader runs its own entry of the same name
// where it has one, numeric arguments are 16-bit values, outputs are
// written only on success and success answers 0.
#include <cstdint>
#include <string>

#include "api/Export.h"
#include "api/Frame.h"
#include "api/LegacyFrame.h"
#include "util/Hex.h"

using yk::Bytes;
using yk::api::byteArg;
using yk::api::bytesCountResult;
using yk::api::textIn;
using yk::api::textOut;
using yk::api::withBytesIn;
using yk::api::legacy::arg16;
using yk::api::legacy::okOrCode;
using yk::api::legacy::withLegacyReader;
using yk::api::legacy::withLegacySame;
using yk::reader::Reader;
using yk::reader::ReaderDP;

namespace {

namespace limit = yk::api::limit;
using Byte = Reader::Byte;

constexpr Byte kMode = 0;
constexpr std::size_t kMifareKey = 6;
// The most a PIN pad answer holds: 255 bytes behind a one-byte count.
constexpr std::size_t kPadAnswer = 255;

// Bytes into out (at most max) when the operation succeeds; 0 then.
template <typename Op>
int bytesInto(unsigned char* out, std::size_t max, Op&& op) {
    return okOrCode(bytesCountResult(out, max, op));
}

// The same, with the number of bytes into an 8-bit or 16-bit output.
template <typename Length, typename Op>
int bytesWithLength(unsigned char* out, Length* length, std::size_t max, Op&& op) {
    Bytes bytes;
    const int rc = op(bytes);
    if (rc < 0) return rc;
    const int n = yk::api::bytesOutCount(bytes, out, max);
    if (n < 0) return n;
    if (length != nullptr) *length = static_cast<Length>(n);
    return 0;
}

// A PIN pad answer in hex text decoded into bytes, with its count.
int hexAnswerInto(const std::string& text, unsigned char* out, std::uint8_t* length) {
    return bytesWithLength(out, length, kPadAnswer,
                           [&](Bytes& b) { return yk::util::hexDecodeChecked(text, b); });
}

// A key type from the mode byte of the Mifare functions: modes 0 to 3
// select key A, 4 and above key B.
Byte keyTypeOf(int mode) { return byteArg(mode) > 3 ? 1 : 0; }

}  // namespace

// --- Device ----------------------------------------------------------------------

YK_EXPORT int64_t yk_ic_init(int port, int baud) { return ic_init(port, baud); }
YK_EXPORT int yk_ic_exit(int64_t handle) { return ic_exit(handle); }
YK_EXPORT int yk_ic_beep(int64_t handle, int duration) { return dv_beep(handle, duration); }

YK_EXPORT int yk_ic_ReadDevice(int64_t handle, int offset, int length, unsigned char* data) {
    const int o = arg16(offset), n = arg16(length);
    return withLegacyReader(
        handle,
        [&](ReaderDP& dp) {
            return bytesInto(data, limit::requested(n), [&](Bytes& b) { return dp.IcReadDevice(o, n, b); });
        },
        [&](Reader& r) {
            return bytesInto(data, limit::requested(n), [&](Bytes& b) { return r.DevReadConfig(o, n, b); });
        });
}

YK_EXPORT int yk_ic_WriteDevice(int64_t handle, int offset, int length, const unsigned char* data) {
    const int o = arg16(offset), n = arg16(length);
    return withLegacyReader(
        handle,
        [&](ReaderDP& dp) {
            return okOrCode(withBytesIn(data, n, [&](const Bytes& d) { return dp.IcWriteDevice(o, d); }));
        },
        [&](Reader& r) {
            return okOrCode(withBytesIn(data, n, [&](const Bytes& d) { return r.DevWriteConfig(o, d); }));
        });
}

// --- Mifare ----------------------------------------------------------------------

YK_EXPORT int yk_ic_Card(int64_t handle, int mode, uint64_t* number) {
    return withLegacyReader(
        handle,
        [&](ReaderDP& dp) {
            std::uint64_t value = 0;
            const int rc = dp.IcCard(byteArg(mode), value);
            if (rc >= 0 && number != nullptr) *number = value;
            return okOrCode(rc);
        },
        [&](Reader& r) {
            Bytes uid;
            const int rc = r.OpenCardDecimal(byteArg(mode), uid);
            if (rc < 0) return rc;
            // Least significant byte first, as ykOpenCardDecimal: the first
            // four bytes of a longer serial number.
            std::uint64_t value = 0;
            for (std::size_t i = 0; i < uid.size() && i < 4; ++i) {
                value |= static_cast<std::uint64_t>(uid[i]) << (8 * i);
            }
            if (number != nullptr) *number = value;
            return 0;
        });
}

YK_EXPORT int yk_ic_Authentication(int64_t handle, int mode, int sector) {
    return withLegacyReader(
        handle, [&](ReaderDP& dp) { return okOrCode(dp.IcAuthentication(byteArg(mode), byteArg(sector))); },
        [&](Reader& r) { return okOrCode(r.MifareAuthLoadedKey(keyTypeOf(mode), byteArg(sector))); });
}

YK_EXPORT int yk_ic_LoadKey(int64_t handle, int mode, int sector, const unsigned char* key) {
    return withLegacyReader(
        handle,
        [&](ReaderDP& dp) {
            return okOrCode(withBytesIn(key, kMifareKey, [&](const Bytes& k) {
                return dp.IcLoadKey(byteArg(mode), byteArg(arg16(sector)), k);
            }));
        },
        [&](Reader& r) {
            return okOrCode(withBytesIn(key, kMifareKey, [&](const Bytes& k) {
                return r.MifareLoadKeyHex(keyTypeOf(mode), arg16(sector), yk::util::hexEncode(k));
            }));
        });
}

YK_EXPORT int yk_ic_ReadMifare(int64_t handle, int block, unsigned char* data) {
    return withLegacyReader(
        handle,
        [&](ReaderDP& dp) {
            return bytesInto(data, limit::kMifareBlock, [&](Bytes& b) { return dp.IcReadMifare(byteArg(block), b); });
        },
        [&](Reader& r) {
            return bytesInto(data, limit::kMifareBlock, [&](Bytes& b) { return r.MifareRead(byteArg(block), b); });
        });
}

YK_EXPORT int yk_ic_WriteMifare(int64_t handle, int block, const unsigned char* data) {
    const int size = static_cast<int>(limit::kMifareBlock);
    return withLegacyReader(
        handle,
        [&](ReaderDP& dp) {
            return okOrCode(withBytesIn(data, size, [&](const Bytes& d) { return dp.IcWriteMifare(byteArg(block), d); }));
        },
        [&](Reader& r) {
            return okOrCode(withBytesIn(data, size, [&](const Bytes& d) { return r.MifareWrite(byteArg(block), d); }));
        });
}

// --- LCD -------------------------------------------------------------------------

YK_EXPORT int yk_ic_LcdClrScrn(int64_t handle, int value) {
    return withLegacyReader(
        handle, [&](ReaderDP& dp) { return okOrCode(dp.IcLcdClearScreen(byteArg(value))); },
        [&](Reader& r) { return okOrCode(r.LcdClear(byteArg(value))); });
}

YK_EXPORT int yk_ic_ShowInfo(int64_t handle, int number) {
    return withLegacyReader(
        handle, [&](ReaderDP& dp) { return okOrCode(dp.IcShowInfo(byteArg(number))); },
        [&](Reader& r) { return okOrCode(r.LcdDispFixedInfo(0, 1, byteArg(number))); });
}

YK_EXPORT int yk_ic_DispInfo(int64_t handle, int row, int column, const char* text) {
    return withLegacyReader(
        handle, [&](ReaderDP& dp) { return okOrCode(dp.DisplayString(byteArg(row), byteArg(column), textIn(text))); },
        [&](Reader& r) { return okOrCode(r.LcdDispInfo(byteArg(row), byteArg(column), textIn(text))); });
}

// --- PIN pad ---------------------------------------------------------------------

YK_EXPORT int yk_ic_InstallKbKey(int64_t handle, int kind, int length, const unsigned char* key) {
    const int n = arg16(length);
    return withLegacyReader(
        handle,
        [&](ReaderDP& dp) {
            return okOrCode(withBytesIn(key, n, [&](const Bytes& k) { return dp.IcInstallKbKey(byteArg(kind), k); }));
        },
        [&](Reader& r) {
            return okOrCode(withBytesIn(key, n, [&](const Bytes& k) {
                switch (byteArg(kind)) {
                case 0: return r.KeyPadDownLoadMasterKeyAsc(0, k);
                case 1: return r.KeyPadDownLoadWorkKeyAsc(0, 0, k);
                default: return r.KeyPadDownLoadWorkKeyAsc(0, 1, k);
                }
            }));
        });
}

YK_EXPORT int yk_ic_PassIn(int64_t handle, int index) {
    return withLegacySame(handle,
                          [&](Reader& r) { return okOrCode(r.PassIn(kMode, 0, byteArg(index), 1, std::string())); });
}

YK_EXPORT int yk_ic_PassGet(int64_t handle, uint8_t* length, char* pin) {
    return withLegacySame(handle, [&](Reader& r) {
        std::string text;
        const int rc = r.PassGet(kMode, text);
        if (rc < 0) return rc;
        const int n = textOut(text, pin, limit::kPassGetText);
        if (n < 0) return n;
        if (length != nullptr) *length = static_cast<uint8_t>(n);
        return 0;
    });
}

YK_EXPORT int yk_ic_PassCancel(int64_t handle) {
    return withLegacySame(handle, [](Reader& r) { return okOrCode(r.PassCancel(0)); });
}

// Enciphered PIN entry in one call. The YKDP reader takes the key bytes
// and answers the PIN block; other readers are asked for an entry in the
// clear and hand out its hex text decoded.
YK_EXPORT int yk_ic_GetEnPass(int64_t handle, int value, int length, const unsigned char* key, uint8_t* outLength,
                              unsigned char* out) {
    const int n = arg16(length);
    return withLegacyReader(
        handle,
        [&](ReaderDP& dp) {
            return withBytesIn(key, n, [&](const Bytes& k) {
                return bytesWithLength(out, outLength, kPadAnswer,
                                       [&](Bytes& b) { return dp.IcGetEnPass(byteArg(value), k, b); });
            });
        },
        [&](Reader& r) {
            return withBytesIn(key, n, [&](const Bytes&) {
                std::string text;
                const int rc = r.PassGetInputExt(kMode, byteArg(value), 0, 1, text);
                return rc < 0 ? rc : hexAnswerInto(text, out, outLength);
            });
        });
}

// Starts an enciphered entry under the key bytes given (as hex text) and
// the key index; yk_ic_EPassGet collects it.
YK_EXPORT int yk_ic_EPassIn(int64_t handle, int index, int length, const unsigned char* key) {
    const int n = arg16(length);
    return withLegacySame(handle, [&](Reader& r) {
        return okOrCode(withBytesIn(key, n, [&](const Bytes& k) {
            return r.PassIn(kMode, 1, byteArg(index), 1, yk::util::hexEncode(k));
        }));
    });
}

YK_EXPORT int yk_ic_EPassGet(int64_t handle, uint8_t* length, unsigned char* block) {
    return withLegacySame(handle, [&](Reader& r) {
        std::string text;
        const int rc = r.PassGet(kMode, text);
        return rc < 0 ? rc : hexAnswerInto(text, block, length);
    });
}

YK_EXPORT int yk_ic_CreatMacData(int64_t handle, int length, const unsigned char* data, unsigned char* mac) {
    const int n = arg16(length);
    return withLegacyReader(
        handle,
        [&](ReaderDP& dp) {
            return withBytesIn(data, n, [&](const Bytes& d) {
                return bytesInto(mac, kPadAnswer, [&](Bytes& b) { return dp.IcCreateMacData(d, b); });
            });
        },
        [](Reader&) { return yk::err::NOT_SUPPORTED; });
}

// --- Key download, as the ykKeyPad functions --------------------------------------

YK_EXPORT int ic_KeyPadDownLoadMasterKeyAsc(int64_t handle, int index, int length, const unsigned char* key) {
    return withLegacySame(handle, [&](Reader& r) {
        return okOrCode(withBytesIn(key, arg16(length),
                                    [&](const Bytes& k) { return r.KeyPadDownLoadMasterKeyAsc(byteArg(index), k); }));
    });
}

YK_EXPORT int ic_KeyPadDownLoadMasterKey(int64_t handle, int index, const char* keyHex) {
    return withLegacySame(handle,
                          [&](Reader& r) { return okOrCode(r.KeyPadDownLoadMasterKey(byteArg(index), textIn(keyHex))); });
}

YK_EXPORT int ic_KeyPadDownLoadWorkkeyAsc(int64_t handle, int index, int length, const unsigned char* key) {
    return withLegacySame(handle, [&](Reader& r) {
        return okOrCode(withBytesIn(key, arg16(length),
                                    [&](const Bytes& k) { return r.KeyPadDownLoadWorkKeyAsc(0, byteArg(index), k); }));
    });
}

YK_EXPORT int ic_KeyPadDownLoadWorkkey(int64_t handle, int index, const char* keyHex) {
    return withLegacySame(handle,
                          [&](Reader& r) { return okOrCode(r.KeyPadDownLoadWorkKey(0, byteArg(index), textIn(keyHex))); });
}

YK_EXPORT int ic_KeyPadActiveKey(int64_t handle, int masterIndex, int workIndex) {
    return withLegacySame(
        handle, [&](Reader& r) { return okOrCode(r.KeyPadActiveKey(byteArg(masterIndex), byteArg(workIndex))); });
}

// --- Provincial card application ----------------------------------------------------

// Slot numbers of this interface: 0 is the user seat, 5 the reader's slot
// 1, and every other number the reader's slot one higher.
YK_EXPORT int sxsmk_reset(int64_t handle, int slot, int option, int16_t* length, unsigned char* atr) {
    const int s = arg16(slot);
    const int seat = s == 5 ? 1 : (s == 0 ? 0 : s + 1);
    return withLegacySame(handle, [&](Reader& r) {
        return bytesWithLength(atr, length, limit::kAtr,
                               [&](Bytes& b) { return r.SmartCardReset(byteArg(seat), b, byteArg(option)); });
    });
}

// PIN entry with a prompt. A YKDP reader shows the prompt and answers the
// PIN block, handed out as hex text; other readers answer the PIN typed.
// The text is written with its NUL.
YK_EXPORT int sxsmk_getkey(int64_t handle, int mode, int seconds, int p2, int p3, const char* prompt, char* out) {
    return withLegacyReader(
        handle,
        [&](ReaderDP& dp) {
            Bytes block;
            const int rc = dp.PassGetInput(byteArg(mode), byteArg(seconds), byteArg(p2), byteArg(p3), textIn(prompt),
                                           block);
            return rc < 0 ? rc : okOrCode(textOut(yk::util::hexEncode(block), out, limit::kPinBlockText));
        },
        [&](Reader& r) {
            std::string pin;
            const int rc = r.PassGetInputExt(byteArg(mode), byteArg(seconds), byteArg(p2), byteArg(p3), pin);
            return rc < 0 ? rc : okOrCode(textOut(pin, out, limit::kPinText));
        });
}

YK_EXPORT int sxsmk_getDes(int64_t handle, int p1, int p2, int p3, int length, const unsigned char* data,
                           int16_t* outLength, unsigned char* out) {
    const int n = arg16(length);
    return withLegacyReader(
        handle,
        [&](ReaderDP& dp) {
            return withBytesIn(data, n, [&](const Bytes& d) {
                return bytesWithLength(out, outLength, kPadAnswer, [&](Bytes& b) {
                    return dp.DesCipher(byteArg(p1), byteArg(p2), byteArg(p3), d, b);
                });
            });
        },
        [](Reader&) { return yk::err::NOT_SUPPORTED; });
}
