// Card functions of the main family: processor cards in the contact seat
// and the security-module slots, contactless type A and B cards, and Mifare
// Classic sectors and value blocks.
#include <cstdint>
#include <string>

#include "api/Export.h"
#include "api/Frame.h"

using yk::Bytes;
using yk::api::byteArg;
using yk::api::bytesCountResult;
using yk::api::bytesIn;
using yk::api::bytesStatusResult;
using yk::api::textIn;
using yk::api::textResult;
using yk::api::valueResult;
using yk::api::withBytesIn;
using yk::api::withReader;
using yk::reader::Reader;

namespace {

namespace limit = yk::api::limit;

// Exactly this many bytes are read from the key pointer in ykMifareAuth, and only for key types 0
// and 1.
constexpr int kMifareKeySize = 6;
// ykMifareWrite reads exactly this many bytes from the caller's buffer, the same bound
// ykMifareRead puts on its output.
constexpr int kMifareBlockSize = static_cast<int>(limit::kMifareBlock);
// ykTypeBAttrib takes no length argument and always reads this many bytes from attrib.
constexpr int kTypeBAttribSize = 4;
// RF control value that switches the field off and so releases the card.
constexpr int kRfFieldOff = 129;
// The serial number becomes a number from at most its first 4 bytes.
constexpr std::size_t kSerialNumberBytes = 4;

}  // namespace

// --- Processor cards and security-module slots ------------------------------

YK_EXPORT int ykSmartCardReset(int64_t handle, int slot, unsigned char* atr, int option) {
    // The ATR is copied into atr, at most limit::kAtr bytes. Slot and option are each narrowed by
    // byteArg before they reach the reader.
    return withReader(handle, [&](Reader& r) {
        return bytesCountResult(atr, limit::kAtr,
                                [&](Bytes& b) { return r.SmartCardReset(byteArg(slot), b, byteArg(option)); });
    });
}

YK_EXPORT int ykSmartCardReset_HEX(int64_t handle, int slot, char* atr, int option) {
    // The text variant bounds its output by the hex-text size of an ATR, not by the ATR's byte
    // count.
    return withReader(handle, [&](Reader& r) {
        return textResult(atr, limit::hexText(limit::kAtr),
                          [&](std::string& t) { return r.SmartCardReset_HEX(byteArg(slot), t, byteArg(option)); });
    });
}

// The fourth argument is dropped and the reader always gets option 0.
YK_EXPORT int ykSmartCardReset_EXT(int64_t handle, int slot, unsigned char* answer, int /*ignored*/) {
    // The whole reset answer comes back, not just the ATR. yk_cpu_reset takes the returned count
    // as the answer's length and then walks it to find the ATR, so a negative value must stay an
    // error code and a non-negative one a byte count.
    return withReader(handle, [&](Reader& r) {
        return bytesCountResult(answer, limit::kResetAnswer,
                                [&](Bytes& b) { return r.SmartCardReset_EXT(byteArg(slot), b, 0); });
    });
}

YK_EXPORT int ykSmartCardReset_HEXEXT(int64_t handle, int slot, char* answer, int option) {
    return withReader(handle, [&](Reader& r) {
        // Unlike ykSmartCardReset_EXT, this text variant passes the caller's option through.
        return textResult(answer, limit::hexText(limit::kResetAnswer),
                          [&](std::string& t) { return r.SmartCardReset_HEXEXT(byteArg(slot), t, byteArg(option)); });
    });
}

YK_EXPORT int ykSmartCardCommand(int64_t handle, int slot, const unsigned char* command, int length,
                                 unsigned char* response) {
    // withBytesIn turns length bytes at command into the APDU. The answer goes into response, at
    // most limit::kApduAnswer bytes, and yk_cpu_apdu stores the non-negative result as the
    // response length.
    return withReader(handle, [&](Reader& r) {
        return withBytesIn(command, length, [&](const Bytes& apdu) {
            return bytesCountResult(response, limit::kApduAnswer,
                                    [&](Bytes& b) { return r.SmartCardCommand(byteArg(slot), apdu, b); });
        });
    });
}

YK_EXPORT int ykSmartCardCommand_HEX(int64_t handle, int slot, const char* command, char* response) {
    return withReader(handle, [&](Reader& r) {
        // The command is read as text through textIn, and the answer is bounded by the hex-text
        // size of an APDU answer.
        return textResult(response, limit::hexText(limit::kApduAnswer),
                          [&](std::string& t) { return r.SmartCardCommand_HEX(byteArg(slot), textIn(command), t); });
    });
}

YK_EXPORT int ykSmartCardCommand_EXT(int64_t handle, int slot, const unsigned char* command, int length,
                                     unsigned char* response) {
    // Same shape as ykSmartCardCommand, but over the reader's _EXT exchange. The legacy
    // smartcard_apdu runs this exchange too.
    return withReader(handle, [&](Reader& r) {
        return withBytesIn(command, length, [&](const Bytes& apdu) {
            return bytesCountResult(response, limit::kApduAnswer,
                                    [&](Bytes& b) { return r.SmartCardCommand_EXT(byteArg(slot), apdu, b); });
        });
    });
}

YK_EXPORT int ykSmartCardCommand_HEXEXT(int64_t handle, int slot, const char* command, char* response) {
    return withReader(handle, [&](Reader& r) {
        return textResult(response, limit::hexText(limit::kApduAnswer), [&](std::string& t) {
            return r.SmartCardCommand_HEXEXT(byteArg(slot), textIn(command), t);
        });
    });
}

YK_EXPORT int ykSmartCardPowerDown(int64_t handle, int slot) {
    // The slot is narrowed by byteArg. yk_cpu_powerDown returns this result unchanged.
    return withReader(handle, [&](Reader& r) { return r.SmartCardPowerDown(byteArg(slot)); });
}

// --- Contactless cards, type A and B ---------------------------------------

YK_EXPORT int ykOpenCard(int64_t handle, int mode, unsigned char* serial) {
    return withReader(handle, [&](Reader& r) {
        // The bytes come from the same reader call that ykOpenCardDecimal uses. Here they are
        // copied out raw, at most limit::kUid of them, and yk_mifare_openCard writes them as hex
        // text.
        return bytesCountResult(serial, limit::kUid, [&](Bytes& b) { return r.OpenCardDecimal(byteArg(mode), b); });
    });
}

YK_EXPORT int ykOpenCardDecimal(int64_t handle, int mode, uint64_t* serial) {
    return withReader(handle, [&](Reader& r) {
        return valueResult(serial, [&](uint64_t& value) {
            Bytes bytes;
            // The serial number is built from whatever bytes the call left, even when rc is
            // negative. No bytes gives 0.
            const int rc = r.OpenCardDecimal(byteArg(mode), bytes);
            // Least significant byte first; longer serial numbers (7 or 10
            // bytes) are reported by their first 4 bytes.
            const std::size_t n = bytes.size() < kSerialNumberBytes ? bytes.size() : kSerialNumberBytes;
            // The value is cleared first, so nothing left in it from before reaches the result.
            value = 0;
            for (std::size_t i = 0; i < n; ++i) {
                // Byte i goes to bits 8*i upward. Example: bytes 12 34 56 78 9A give 0x78563412,
                // and the fifth byte is dropped.
                value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
            }
            // The reader's code is returned unchanged, after the number has been built.
            return rc;
        });
    });
}

YK_EXPORT int ykOpenCard_EXT(int64_t handle, int mode, unsigned char* serial, uint16_t* atqa, uint8_t* sak) {
    return withReader(handle, [&](Reader& r) {
        Bytes bytes;
        std::uint16_t requestAnswer = 0;
        std::uint8_t selectAnswer = 0;
        // One reader call yields the serial number, the ATQA and the SAK together.
        const int rc = r.OpenCard_EXT(byteArg(mode), bytes, requestAnswer, selectAnswer);
        // On failure none of the three outputs is touched.
        if (rc < 0) {
            return rc;
        }
        // The serial bytes are copied first. If that copy fails, the function returns before atqa
        // or sak is written.
        const int copied = yk::api::bytesOutCount(bytes, serial, limit::kUid);
        if (copied < 0) {
            return copied;
        }
        // atqa and sak are optional, and a null pointer is simply skipped.
        if (atqa != nullptr) {
            *atqa = requestAnswer;
        }
        if (sak != nullptr) {
            *sak = selectAnswer;
        }
        // On success the result is the number of serial bytes copied, not 0.
        return copied;
    });
}

// Releasing the card means switching the RF field off, the same as yk_mifare_closeCard.
YK_EXPORT int ykCloseCard(int64_t handle) { return ykDevRFControl(handle, kRfFieldOff); }

YK_EXPORT int ykRequest(int64_t handle, int mode, uint16_t* atqa) {
    return withReader(handle, [&](Reader& r) {
        // The 16-bit request answer goes through valueResult into atqa. yk_mifare_requestCard
        // returns this result unchanged.
        return valueResult(atqa, [&](std::uint16_t& v) { return r.Request(byteArg(mode), v); });
    });
}

YK_EXPORT int ykAnticoll(int64_t handle, unsigned char* serial) {
    return withReader(handle, [&](Reader& r) {
        // The serial bytes are bounded by limit::kUid. yk_mifare_anticoll writes them as hex text.
        return bytesCountResult(serial, limit::kUid, [&](Bytes& b) { return r.Anticoll(b); });
    });
}

YK_EXPORT int ykSelect(int64_t handle, const unsigned char* serial, int length, uint8_t* sak) {
    return withReader(handle, [&](Reader& r) {
        // length bytes at serial form the UID. yk_mifare_select decodes its hex text into these
        // bytes before it calls here.
        return withBytesIn(serial, length, [&](const Bytes& uid) {
            return valueResult(sak, [&](std::uint8_t& v) { return r.Select(uid, v); });
        });
    });
}

YK_EXPORT int ykRats(int64_t handle, unsigned char* ats) {
    return withReader(handle, [&](Reader& r) {
        // The ATS is bounded by limit::kAts. yk_custom_rfRats returns this result unchanged.
        return bytesCountResult(ats, limit::kAts, [&](Bytes& b) { return r.Rats(b); });
    });
}

YK_EXPORT int ykHalt(int64_t handle) {
    return withReader(handle, [&](Reader& r) { return r.Halt(); });
}

YK_EXPORT int ykRequestTypeB(int64_t handle, int p1, int p2, int p3, unsigned char* answer) {
    return withReader(handle, [&](Reader& r) {
        // Each of the three request parameters is narrowed by byteArg, and the answer is bounded
        // by limit::kAtqb.
        return bytesStatusResult(answer, limit::kAtqb, [&](Bytes& b) {
            return r.RequestTypeB(byteArg(p1), byteArg(p2), byteArg(p3), b);
        });
    });
}

YK_EXPORT int ykTypeBAttrib(int64_t handle, const unsigned char* attrib, unsigned char* answer) {
    return withReader(handle, [&](Reader& r) {
        // The four attrib bytes are passed as they are, and the answer is bounded by
        // limit::kAttribAnswer.
        return withBytesIn(attrib, kTypeBAttribSize, [&](const Bytes& data) {
            return bytesStatusResult(answer, limit::kAttribAnswer, [&](Bytes& b) { return r.TypeBAttrib(data, b); });
        });
    });
}

YK_EXPORT int ykHaltTypeB(int64_t handle) {
    return withReader(handle, [&](Reader& r) { return r.HaltTypeB(); });
}

// --- Mifare Classic ----------------------------------------------------------

YK_EXPORT int ykMifareAuth(int64_t handle, int keyType, int block, const unsigned char* key) {
    // Unlike the other Mifare functions, authentication builds its key argument before it reaches
    // the reader.
    return withReader(handle, [&](Reader& r) {
        // Key types 0 and 1 (key A, key B) need the key; with any other
        // type the reader uses a key of its own and the pointer is not read.
        Bytes keyBytes;
        // The test also holds for negative key types, so those need a key as well.
        if (keyType < 2) {
            if (key == nullptr) {
                // A missing key is reported as a data-length error, not as a parameter error.
                return yk::err::DATA_LENGTH;
            }
            // Exactly six bytes are read. For any other type keyBytes stays empty.
            keyBytes = bytesIn(key, kMifareKeySize);
        }
        return r.MifareAuth(byteArg(keyType), block, keyBytes);
    });
}

YK_EXPORT int ykMifareAuthHex(int64_t handle, int keyType, int block, const char* key) {
    // The key is passed as text through textIn, and the block is passed as given.
    // yk_mifare_authentication checks the sector range before it calls here.
    return withReader(handle, [&](Reader& r) { return r.MifareAuthHex(byteArg(keyType), block, textIn(key)); });
}

YK_EXPORT int ykMifareRead(int64_t handle, int block, unsigned char* data) {
    return withReader(handle, [&](Reader& r) {
        // At most one block's worth of bytes is copied into data. yk_mifare_read turns the
        // resulting count into 0.
        return bytesCountResult(data, limit::kMifareBlock, [&](Bytes& b) { return r.MifareRead(block, b); });
    });
}

YK_EXPORT int ykMifareWrite(int64_t handle, int block, const unsigned char* data) {
    return withReader(handle, [&](Reader& r) {
        // The block number is passed as an int, not narrowed by byteArg as the legacy rf_
        // functions do.
        return withBytesIn(data, kMifareBlockSize, [&](const Bytes& d) { return r.MifareWrite(block, d); });
    });
}

YK_EXPORT int ykMifareInitVal(int64_t handle, int block, uint32_t value) {
    // The value is written as a value block at block.
    return withReader(handle, [&](Reader& r) { return r.MifareInitVal(block, value); });
}

YK_EXPORT int ykMifareReadVal(int64_t handle, int block, uint32_t* value) {
    return withReader(handle, [&](Reader& r) {
        // The value goes into value through valueResult.
        return valueResult(value, [&](std::uint32_t& v) { return r.MifareReadVal(block, v); });
    });
}

YK_EXPORT int ykMifareIncrement(int64_t handle, int block, uint32_t value) {
    // Increment, decrement and restore on Mifare Classic leave their result in the card's transfer
    // buffer. ykMifareTransfer then stores it into a block.
    return withReader(handle, [&](Reader& r) { return r.MifareIncrement(block, value); });
}

YK_EXPORT int ykMifareDecrement(int64_t handle, int block, uint32_t value) {
    return withReader(handle, [&](Reader& r) { return r.MifareDecrement(block, value); });
}

YK_EXPORT int ykMifareRestore(int64_t handle, int block) {
    return withReader(handle, [&](Reader& r) { return r.MifareRestore(block); });
}

YK_EXPORT int ykMifareTransfer(int64_t handle, int block) {
    // Stores the card's transfer buffer into block, so the value operations above take effect.
    return withReader(handle, [&](Reader& r) { return r.MifareTransfer(block); });
}

// This is pure arithmetic on the sector number, with no handle and no reader call.
// rf_authentication_key uses the same helper to turn a sector into a block.
YK_EXPORT int ykMifareBlockAbs(int sector) { return Reader::firstBlockOfSector(sector); }
