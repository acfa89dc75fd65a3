// The oldest interface (VERS_1.0): contact processor cards and security
// modules by legacy position, the contactless processor card, and Mifare
// Classic through the rf_ names. Every function runs through the legacy
// frame (api/LegacyFrame.h).
#include <cstdint>
#include <cstring>

#include "api/Export.h"
#include "api/Frame.h"
#include "api/LegacyFrame.h"
#include "api/OutputLimits.h"

using yk::Bytes;
using yk::api::byteArg;
using yk::api::bytesIn;
using yk::api::withBytesIn;
using yk::api::legacy::arg16;
using yk::api::legacy::okOrCode;
using yk::api::legacy::withLegacyReader;
using yk::api::legacy::withLegacySame;
using yk::reader::Reader;
using yk::reader::ReaderDP;

namespace {

namespace limit = yk::api::limit;

// rf_authentication_key reads exactly this many key bytes for every reader kind.
constexpr int kMifareKeySize = 6;
// rf_write reads exactly this many bytes.
constexpr int kMifareBlockSize = static_cast<int>(limit::kMifareBlock);
// rf_write_4_bytes reads exactly this many bytes.
constexpr int kShortWriteSize = 4;
// The last activation's description: ATQA, SAK, UID length, UID, ATS.
constexpr std::size_t kCardProperty = 2 + 1 + 1 + limit::kUid + limit::kAts;
// Front-end status data behind an 8-bit count.
constexpr std::size_t kGeneralStatus = 255;
// RF control value that switches the field off and so releases the card.
constexpr int kRfFieldOff = 129;
// The contactless card's seat, on every family.
constexpr int kContactlessSeat = 1;

// Legacy position to the seat of a reader other than YKDP: positions 0 to
// 3 are security-module seats, 4 the contactless card, anything else the
// user contact seat.
Reader::Byte otherSeatOfPosition(int position) {
    // Example: position 2 maps to seat 4, position 4 to seat 1, which is kContactlessSeat, and
    // position 7 or -1 to seat 0.
    switch (position) {
        case 0: return 2;
        case 1: return 3;
        case 2: return 4;
        case 3: return 5;
        case 4: return 1;
        default: return 0;
    }
}

// Legacy position to the seat argument of a YKDP reader's Reader
// operations (its own entries take the position as the seat index): 0 the
// user seat, 1 to 5 the module seats; anything else names no seat (-15).
Reader::Byte dpSeatOfPosition(int position) {
    // Only smartcard_apdu uses this mapping. The other ReaderDP branches pass the position itself
    // through byteArg.
    if (position == 0) {
        return 0;
    }
    if (position >= 1 && position <= 5) {
        // Example: position 3 maps to seat 4, one above the position.
        return static_cast<Reader::Byte>(position + 1);
    }
    return 0xFF;
}

// Bytes and their 16-bit count, written only together.
int bytesWithLength(const Bytes& bytes, unsigned char* out, std::size_t maxBytes, int16_t* length) {
    // The bytes are copied first, so on failure the length output is left untouched.
    const int rc = yk::api::bytesOutCount(bytes, out, maxBytes);
    if (rc < 0) {
        return rc;
    }
    // A null length pointer is allowed, and then only the bytes are written.
    if (length != nullptr) {
        *length = static_cast<int16_t>(arg16(static_cast<int>(bytes.size())));
    }
    return 0;
}

// Bytes and their count in an 8-bit output.
int bytesWithLength8(const Bytes& bytes, unsigned char* out, std::size_t maxBytes, unsigned char* length) {
    // The bytes are copied first, and on failure the count is left untouched.
    const int rc = yk::api::bytesOutCount(bytes, out, maxBytes);
    if (rc < 0) {
        return rc;
    }
    // Only the low 8 bits of the size are kept. The callers' byte bounds decide how large the size
    // can be.
    if (length != nullptr) {
        *length = static_cast<unsigned char>(bytes.size() & 0xFF);
    }
    return 0;
}

// An operation with a byte output, then bytesWithLength.
template <typename Op>
int readWithLength(unsigned char* out, std::size_t maxBytes, int16_t* length, Op&& op) {
    // The operation fills a fresh buffer. Its error code is returned before any output is written.
    Bytes bytes;
    const int rc = op(bytes);
    return rc < 0 ? rc : bytesWithLength(bytes, out, maxBytes, length);
}

// An APDU on a seat of a reader other than YKDP; an answer of exactly
// 61 xx is followed by GET RESPONSE 00 C0 00 00 xx on the same seat.
int apduWithGetResponse(Reader& r, Reader::Byte seat, const Bytes& apdu, Bytes& response) {
    // Only an answer that is exactly two bytes long and starts with 0x61 triggers the follow-up
    // command.
    int rc = r.SmartCardCommand(seat, apdu, response);
    if (rc >= 0 && response.size() == 2 && response[0] == 0x61) {
        // Example: the answer 61 1A leads to the command 00 C0 00 00 1A on the same seat.
        const Bytes getResponse = {0x00, 0xC0, 0x00, 0x00, response[1]};
        // The 61 xx status is dropped, so only the second exchange's answer is reported. A second
        // 61 xx from that exchange is returned as it is.
        response.clear();
        rc = r.SmartCardCommand(seat, getResponse, response);
    }
    return rc;
}

}  // namespace

// --- Contact processor cards and security modules ----------------------------------

YK_EXPORT int sam_slt_power_on(int64_t handle, int position) {
    // arg16 narrows the position once, and the narrowed value is used in both branches.
    const int pos = arg16(position);
    return withLegacyReader(
        handle, [&](ReaderDP& dp) { return okOrCode(dp.PowerOnSeat(byteArg(pos))); },
        [&](Reader& r) {
            Bytes atr;
            // The ATR is read and thrown away. Only whether the reset succeeded is reported.
            return okOrCode(r.SmartCardReset(otherSeatOfPosition(pos), atr, 0));
        });
}

YK_EXPORT int sam_slt_reset(int64_t handle, int position, int16_t* length, unsigned char* atr) {
    const int pos = arg16(position);
    return withLegacyReader(
        handle,
        [&](ReaderDP& dp) {
            // On a ReaderDP the narrowed position names the seat directly. On other readers it
            // goes through otherSeatOfPosition.
            return readWithLength(atr, limit::kAtr, length, [&](Bytes& b) { return dp.ResetSeat(byteArg(pos), b); });
        },
        [&](Reader& r) {
            return readWithLength(atr, limit::kAtr, length,
                                  [&](Bytes& b) { return r.SmartCardReset(otherSeatOfPosition(pos), b, 0); });
        });
}

YK_EXPORT int sam_slt_power_down(int64_t handle, int position) {
    const int pos = arg16(position);
    // Same split as power-on: the position goes straight to a ReaderDP, and through the seat map
    // on other readers.
    return withLegacyReader(
        handle, [&](ReaderDP& dp) { return okOrCode(dp.PowerOffSeat(byteArg(pos))); },
        [&](Reader& r) { return okOrCode(r.SmartCardPowerDown(otherSeatOfPosition(pos))); });
}

// Position 1 maps to seat 3 on readers other than ReaderDP, and is passed as seat 1 to a ReaderDP.
YK_EXPORT int sam_power_on(int64_t handle) { return sam_slt_power_on(handle, 1); }

YK_EXPORT int sam_power_down(int64_t handle) { return sam_slt_power_down(handle, 1); }

YK_EXPORT int sam_reset(int64_t handle, int16_t* length, unsigned char* atr) {
    return sam_slt_reset(handle, 1, length, atr);
}

YK_EXPORT int cpu_reset(int64_t handle, unsigned char* atr) {
    // The length lands here and is discarded, because the caller's signature has no length output.
    int16_t discarded = 0;
    return sam_slt_reset(handle, 0, &discarded, atr);
}

YK_EXPORT int smartcard_reset(int64_t handle, int position, int option, int16_t* length, unsigned char* atr) {
    // Positions count from 1 here.
    const int pos = arg16(position) - 1;
    return withLegacyReader(
        handle,
        [&](ReaderDP& dp) {
            return readWithLength(atr, limit::kAtr, length, [&](Bytes& b) {
                return dp.ResetSeatWithParameter(byteArg(pos), byteArg(option), b);
            });
        },
        [&](Reader& r) {
            return readWithLength(atr, limit::kAtr, length, [&](Bytes& b) {
                return r.SmartCardReset(otherSeatOfPosition(pos), b, byteArg(option));
            });
        });
}

YK_EXPORT int smartcard_apdu(int64_t handle, int position, int commandLength, const unsigned char* command,
                             int16_t* length, unsigned char* response) {
    const int pos = arg16(position);
    const int count = arg16(commandLength);
    // One body serves both reader kinds. Only the seat mapping differs: position 2 is seat 3 on a
    // ReaderDP and seat 4 elsewhere.
    auto run = [&](Reader& r, Reader::Byte seat) {
        return withBytesIn(command, count, [&](const Bytes& apdu) {
            // This path uses the _EXT exchange and has no GET RESPONSE follow-up, unlike
            // sam_slt_protocol.
            return readWithLength(response, limit::kApduAnswer, length,
                                  [&](Bytes& b) { return r.SmartCardCommand_EXT(seat, apdu, b); });
        });
    };
    return withLegacyReader(
        handle, [&](ReaderDP& dp) { return run(dp, dpSeatOfPosition(pos)); },
        [&](Reader& r) { return run(r, otherSeatOfPosition(pos)); });
}

YK_EXPORT int sam_slt_protocol(int64_t handle, int position, int commandLength, const unsigned char* command,
                               int16_t* length, unsigned char* response) {
    const int pos = arg16(position);
    const int count = arg16(commandLength);
    // The command is passed as a framed block on a ReaderDP and as a plain APDU everywhere else.
    return withLegacyReader(
        handle,
        [&](ReaderDP& dp) {
            // The YKDP entry takes a whole block (node, control, length,
            // data, check) and answers one.
            return withBytesIn(command, count, [&](const Bytes& block) {
                return readWithLength(response, limit::kApduAnswer, length,
                                      [&](Bytes& b) { return dp.ExchangeBlock(byteArg(pos), block, b); });
            });
        },
        [&](Reader& r) {
            // On other readers a 61 xx answer is followed up by apduWithGetResponse before the
            // answer is copied out.
            return withBytesIn(command, count, [&](const Bytes& apdu) {
                return readWithLength(response, limit::kApduAnswer, length, [&](Bytes& b) {
                    return apduWithGetResponse(r, otherSeatOfPosition(pos), apdu, b);
                });
            });
        });
}

YK_EXPORT int sam_protocol_ext(int64_t handle, int position, int commandLength, const unsigned char* command,
                               int16_t* length, unsigned char* response) {
    // The position is narrowed by byteArg here, and sam_slt_protocol narrows it again with arg16.
    return sam_slt_protocol(handle, byteArg(position), commandLength, command, length, response);
}

YK_EXPORT int cpu_protocol(int64_t handle, int commandLength, const unsigned char* command, unsigned char* response) {
    int16_t discarded = 0;
    // Position 0 is used, and the answer length is discarded.
    return sam_slt_protocol(handle, 0, commandLength, command, &discarded, response);
}

YK_EXPORT int cpu_comres(int64_t handle, int commandLength, const unsigned char* command, unsigned char* response) {
    // Another name for cpu_protocol.
    return cpu_protocol(handle, commandLength, command, response);
}

YK_EXPORT int sam_protocol(int64_t handle, int commandLength, const unsigned char* command, unsigned char* response) {
    int16_t discarded = 0;
    // Position 1 is used, and the answer length is discarded.
    return sam_slt_protocol(handle, 1, commandLength, command, &discarded, response);
}

YK_EXPORT int sam_comres(int64_t handle, int commandLength, const unsigned char* command, unsigned char* response) {
    // Another name for sam_protocol.
    return sam_protocol(handle, commandLength, command, response);
}

// --- Contactless processor card ----------------------------------------------------

YK_EXPORT int rf_pro_reset(int64_t handle, unsigned char* answer, unsigned char* length) {
    return withLegacySame(handle, [&](Reader& r) {
        Bytes bytes;
        // The contactless seat is reset with option 0, and its answer is bounded by limit::kAts
        // rather than limit::kAtr.
        const int rc = r.SmartCardReset(kContactlessSeat, bytes, 0);
        return rc < 0 ? rc : bytesWithLength8(bytes, answer, limit::kAts, length);
    });
}

YK_EXPORT int rf_pro_trn(int64_t handle, const unsigned char* command, unsigned char* answer) {
    if (command == nullptr) {
        return yk::err::PARAMETER;
    }
    return withLegacySame(handle, [&](Reader& r) -> int {
        Bytes response;
        // command[0] gives the number of APDU bytes that follow it. Example: 05 00 A4 04 00 00
        // sends the five bytes 00 A4 04 00 00.
        const int rc = r.SmartCardCommand(kContactlessSeat, bytesIn(command + 1, command[0]), response);
        if (rc < 0) {
            return rc;
        }
        // An answer longer than 255 bytes cannot be described by the one-byte count prefix, so it
        // is refused.
        if (response.size() > 0xFF) {
            return yk::err::FRAME_FORMAT;
        }
        if (answer == nullptr) {
            return yk::err::PARAMETER;
        }
        // The answer is written as its count byte followed by that many bytes. Example: the answer
        // 90 00 becomes 02 90 00.
        answer[0] = static_cast<unsigned char>(response.size());
        if (!response.empty()) {
            std::memcpy(answer + 1, response.data(), response.size());
        }
        return 0;
    });
}

// --- Contactless cards and Mifare Classic ----------------------------------------------

YK_EXPORT int rf_card(int64_t handle, int mode, unsigned char* serial, unsigned char* length) {
    return withLegacySame(handle, [&](Reader& r) {
        Bytes uid;
        // The same raw serial bytes as ykOpenCard are returned, with an 8-bit count.
        const int rc = r.OpenCardDecimal(byteArg(mode), uid);
        return rc < 0 ? rc : bytesWithLength8(uid, serial, limit::kUid, length);
    });
}

YK_EXPORT int rf_authentication_key(int64_t handle, int mode, int sector, const unsigned char* key) {
    // The legacy call names a sector, and authentication starts at that sector's first block.
    const int block = Reader::firstBlockOfSector(arg16(sector));
    const auto keyMode = byteArg(mode);
    return withLegacyReader(
        handle,
        [&](ReaderDP& dp) {
            // A ReaderDP gets the mode as it is.
            return withBytesIn(key, kMifareKeySize,
                               [&](const Bytes& k) { return okOrCode(dp.RfAuthenticationKey(keyMode, block, k)); });
        },
        [&](Reader& r) {
            // Modes 0 to 3 name key A, 4 and above key B.
            const Reader::Byte keyType = keyMode > 3 ? 1 : 0;
            return withBytesIn(key, kMifareKeySize,
                               [&](const Bytes& k) { return okOrCode(r.MifareAuth(keyType, block, k)); });
        });
}

YK_EXPORT int rf_read(int64_t handle, int block, unsigned char* data) {
    return withLegacySame(handle, [&](Reader& r) {
        Bytes bytes;
        const int rc = r.MifareRead(byteArg(block), bytes);
        // Up to one block is copied into data. okOrCode is given the copied count, not the
        // reader's code.
        return rc < 0 ? rc : okOrCode(yk::api::bytesOutCount(bytes, data, limit::kMifareBlock));
    });
}

YK_EXPORT int rf_write(int64_t handle, int block, const unsigned char* data) {
    return withLegacySame(handle, [&](Reader& r) {
        // Exactly one block of bytes is read from data. The block number is narrowed by byteArg,
        // unlike ykMifareWrite.
        return withBytesIn(data, kMifareBlockSize,
                           [&](const Bytes& b) { return okOrCode(r.MifareWrite(byteArg(block), b)); });
    });
}

YK_EXPORT int rf_initval(int64_t handle, int block, uint32_t value) {
    return withLegacySame(handle, [&](Reader& r) { return okOrCode(r.MifareInitVal(byteArg(block), value)); });
}

YK_EXPORT int rf_readval(int64_t handle, int block, uint32_t* value) {
    return withLegacySame(handle, [&](Reader& r) {
        std::uint32_t read = 0;
        const int rc = r.MifareReadVal(byteArg(block), read);
        // The value is written only after a successful read and only to a non-null pointer.
        if (rc >= 0 && value != nullptr) {
            *value = read;
        }
        // The reader's code is reported even when the pointer was null.
        return okOrCode(rc);
    });
}

YK_EXPORT int rf_increment(int64_t handle, int block, uint32_t value) {
    // Like the other value operations, this narrows the block with byteArg before the reader call.
    return withLegacySame(handle, [&](Reader& r) { return okOrCode(r.MifareIncrement(byteArg(block), value)); });
}

YK_EXPORT int rf_decrement(int64_t handle, int block, uint32_t value) {
    return withLegacySame(handle, [&](Reader& r) { return okOrCode(r.MifareDecrement(byteArg(block), value)); });
}

YK_EXPORT int rf_restore(int64_t handle, int block) {
    // The result stays in the card's transfer buffer until rf_transfer.
    return withLegacySame(handle, [&](Reader& r) { return okOrCode(r.MifareRestore(byteArg(block))); });
}

YK_EXPORT int rf_transfer(int64_t handle, int block) {
    // Stores the transfer buffer into the block.
    return withLegacySame(handle, [&](Reader& r) { return okOrCode(r.MifareTransfer(byteArg(block))); });
}

YK_EXPORT int rf_reset(int64_t handle) {
    return withLegacyReader(
        handle, [](ReaderDP& dp) { return okOrCode(dp.RfReset()); },
        [](Reader& r) { return okOrCode(r.DevRFControl(kRfFieldOff)); });
}

YK_EXPORT int close_card(int64_t handle) {
    return withLegacyReader(
        handle, [](ReaderDP& dp) { return okOrCode(dp.CloseCard()); },
        [](Reader& r) { return okOrCode(r.DevRFControl(kRfFieldOff)); });
}

// The YKDP-only functions: every other reader answers -23.
namespace {
// This serves as the non-ReaderDP branch of each ReaderDP-only function below.
int notOnThisReader(Reader&) { return yk::err::NOT_SUPPORTED; }
}  // namespace

YK_EXPORT int rf_CardProperty(int64_t handle, unsigned char* property, unsigned char* length) {
    return withLegacyReader(
        handle,
        [&](ReaderDP& dp) {
            const Bytes info = dp.targetInfo();
            // An empty target description means no card has been activated, and ReaderDP's no-card
            // code is returned.
            if (info.empty()) {
                return ReaderDP::kNoCard;
            }
            // The description is bounded by kCardProperty bytes, and its count is written as 8
            // bits.
            return bytesWithLength8(info, property, kCardProperty, length);
        },
        notOnThisReader);
}

YK_EXPORT int rf_write_4_bytes(int64_t handle, int block, const unsigned char* data) {
    return withLegacyReader(
        handle,
        [&](ReaderDP& dp) {
            // Exactly four bytes are read from data.
            return withBytesIn(data, kShortWriteSize,
                               [&](const Bytes& b) { return okOrCode(dp.RfWrite4Bytes(byteArg(block), b)); });
        },
        notOnThisReader);
}

YK_EXPORT int rf_pps(int64_t handle, const unsigned char* data, int length) {
    // The length is narrowed by arg16 before that many bytes are read.
    const int count = arg16(length);
    return withLegacyReader(
        handle,
        [&](ReaderDP& dp) { return withBytesIn(data, count, [&](const Bytes& b) { return okOrCode(dp.RfPps(b)); }); },
        notOnThisReader);
}

YK_EXPORT int GetGeneralStatus(int64_t handle, unsigned char* status, unsigned char* length) {
    return withLegacyReader(
        handle,
        [&](ReaderDP& dp) {
            Bytes bytes;
            const int rc = dp.GetGeneralStatus(bytes);
            // The status bytes are bounded by 255 so their count fits the 8-bit length.
            return rc < 0 ? rc : bytesWithLength8(bytes, status, kGeneralStatus, length);
        },
        notOnThisReader);
}

YK_EXPORT int rf_configuration(int64_t handle, int item, const unsigned char* data, int length) {
    // The length is narrowed by arg16, and the item by byteArg.
    const int count = arg16(length);
    return withLegacyReader(
        handle,
        [&](ReaderDP& dp) {
            return withBytesIn(data, count,
                               [&](const Bytes& b) { return okOrCode(dp.RfConfiguration(byteArg(item), b)); });
        },
        notOnThisReader);
}

YK_EXPORT int rf_enable_AutoATS(int64_t handle, int flag) {
    return withLegacyReader(
        handle, [&](ReaderDP& dp) { return okOrCode(dp.RfEnableAutoAts(byteArg(flag))); }, notOnThisReader);
}
