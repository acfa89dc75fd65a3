// Card functions of the compatibility family: processor cards, contactless
// type A activation, Mifare Classic and the answer to select. Each is an
// adapter over the main family's functions, called by their C names; the
// reader is never reached here directly.
#include <cstdint>
#include <cstring>
#include <string>

#include "api/Export.h"
#include "api/Frame.h"
#include "api/Guard.h"
#include "api/OutputLimits.h"
#include "util/Bytes.h"
#include "util/ErrorCodes.h"
#include "util/Hex.h"

namespace {

namespace limit = yk::api::limit;
namespace err = yk::err;

// RF control value that switches the field off and so releases the card.
constexpr int kRfFieldOff = 129;
// Mifare Classic cards have at most 40 sectors (the 4K layout).
constexpr unsigned kMifareSectors = 40;

// A result of the main family as the compatibility family reports it: a
// count or a positive status becomes 0, a code stays.
int zeroOnSuccess(int rc) { return rc < 0 ? rc : err::OK; }

// The ATR inside the reader's whole reset answer: card type, serial-number
// length n, n serial-number bytes, ATR length L, L ATR bytes. Every index is
// checked against the answer's length: a count that runs past the end, or an
// ATR longer than an ATR can be, makes the answer unusable (-55).
int atrOfResetAnswer(const unsigned char* answer, std::size_t length, const unsigned char*& atr,
                     std::size_t& atrLength) {
    if (length < 2) {
        return err::FRAME_FORMAT;
    }
    const std::size_t atrLengthAt = static_cast<std::size_t>(answer[1]) + 2;
    if (atrLengthAt >= length) {
        return err::FRAME_FORMAT;
    }
    const std::size_t atrAt = atrLengthAt + 1;
    atrLength = answer[atrLengthAt];
    if (atrLength > length - atrAt || atrLength > limit::kAtr) {
        return err::FRAME_FORMAT;
    }
    atr = answer + atrAt;
    return err::OK;
}

// A serial number fetched into a local buffer, written as upper-case hex text.
template <typename Fetch>
int serialAsHex(char* text, Fetch&& fetch) {
    if (text == nullptr) {
        return err::PARAMETER;
    }
    return yk::api::guarded([&] {
        unsigned char serial[limit::kUid] = {};
        const int count = fetch(serial);
        if (count < 0) {
            return count;
        }
        const yk::Bytes bytes(serial, serial + count);
        return zeroOnSuccess(yk::api::textOut(yk::util::hexEncode(bytes), text, limit::kUidText));
    });
}

}  // namespace

// --- Processor cards -----------------------------------------------------------

YK_EXPORT int yk_cpu_reset(int64_t handle, int slot, unsigned char* atr, unsigned char* atrLength) {
    if (atr == nullptr || atrLength == nullptr) {
        return err::PARAMETER;
    }
    unsigned char answer[limit::kResetAnswer] = {};
    const int count = ykSmartCardReset_EXT(handle, slot, answer, 0);
    if (count < 0) {
        return count;
    }
    const unsigned char* first = nullptr;
    std::size_t length = 0;
    if (const int rc = atrOfResetAnswer(answer, static_cast<std::size_t>(count), first, length); rc < 0) {
        return rc;
    }
    if (length > 0) {
        std::memcpy(atr, first, length);
    }
    *atrLength = static_cast<unsigned char>(length);
    return err::OK;
}

YK_EXPORT int yk_cpu_apdu(int64_t handle, int slot, const unsigned char* command, int length,
                          unsigned char* response, int* responseLength) {
    if (response == nullptr || responseLength == nullptr) {
        return err::PARAMETER;
    }
    const int count = ykSmartCardCommand(handle, slot, command, length, response);
    if (count < 0) {
        return count;
    }
    *responseLength = count;
    return err::OK;
}

YK_EXPORT int yk_cpu_powerDown(int64_t handle, int slot) { return ykSmartCardPowerDown(handle, slot); }

// --- Contactless type A ------------------------------------------------------------

YK_EXPORT int yk_mifare_openCard(int64_t handle, int mode, char* serialHex) {
    return serialAsHex(serialHex, [&](unsigned char* serial) { return ykOpenCard(handle, mode, serial); });
}

YK_EXPORT int yk_mifare_closeCard(int64_t handle) { return ykDevRFControl(handle, kRfFieldOff); }

YK_EXPORT int yk_mifare_requestCard(int64_t handle, int mode, unsigned short* atqa) {
    if (atqa == nullptr) {
        return err::PARAMETER;
    }
    return ykRequest(handle, mode, atqa);
}

YK_EXPORT int yk_mifare_anticoll(int64_t handle, char* serialHex) {
    return serialAsHex(serialHex, [&](unsigned char* serial) { return ykAnticoll(handle, serial); });
}

YK_EXPORT int yk_mifare_select(int64_t handle, const char* serialHex, uint32_t* sak) {
    if (serialHex == nullptr || sak == nullptr) {
        return err::PARAMETER;
    }
    return yk::api::guarded([&] {
        const std::string text(serialHex);
        if (text.size() % 2 != 0) {
            return err::PARAMETER;
        }
        // Separators and other characters that are no hex digit are skipped.
        const yk::Bytes uid = yk::util::hexDecode(text);
        std::uint8_t answer = 0;
        const int rc = ykSelect(handle, uid.data(), static_cast<int>(uid.size()), &answer);
        if (rc < 0) {
            return rc;
        }
        *sak = answer;
        return err::OK;
    });
}

YK_EXPORT int yk_custom_rfRats(int64_t handle, int /*ignored*/, unsigned char* ats) {
    if (ats == nullptr) {
        return err::PARAMETER;
    }
    return ykRats(handle, ats);
}

// --- Mifare Classic ------------------------------------------------------------------

YK_EXPORT int yk_mifare_authentication(int64_t handle, int keyType, int sector, const char* keyHex) {
    if (static_cast<unsigned>(sector) >= kMifareSectors) {
        return err::SECTOR_NUMBER;
    }
    if (keyHex == nullptr) {
        return err::PARAMETER;
    }
    return ykMifareAuthHex(handle, keyType, sector, keyHex);
}

YK_EXPORT int yk_mifare_read(int64_t handle, int block, unsigned char* data) {
    if (data == nullptr) {
        return err::PARAMETER;
    }
    return zeroOnSuccess(ykMifareRead(handle, block, data));
}

YK_EXPORT int yk_mifare_write(int64_t handle, int block, const unsigned char* data16) {
    return ykMifareWrite(handle, block, data16);
}

YK_EXPORT int yk_mifare_initVal(int64_t handle, int block, uint32_t value) {
    return ykMifareInitVal(handle, block, value);
}

YK_EXPORT int yk_mifare_readVal(int64_t handle, int block, uint32_t* value) {
    if (value == nullptr) {
        return err::PARAMETER;
    }
    return ykMifareReadVal(handle, block, value);
}

YK_EXPORT int yk_mifare_increment(int64_t handle, int block, uint32_t value) {
    return ykMifareIncrement(handle, block, value);
}

YK_EXPORT int yk_mifare_decrement(int64_t handle, int block, uint32_t value) {
    return ykMifareDecrement(handle, block, value);
}

YK_EXPORT int yk_mifare_restore(int64_t handle, int block) { return ykMifareRestore(handle, block); }

YK_EXPORT int yk_mifare_transfer(int64_t handle, int block) { return ykMifareTransfer(handle, block); }

YK_EXPORT int yk_mifare_halt(int64_t handle) { return ykHalt(handle); }
