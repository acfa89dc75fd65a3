#pragma once
// A Mifare Classic card (1K: 16 sectors of 4 blocks; 4K: 32 sectors of 4
// blocks, then 8 sectors of 16 blocks) as the card itself behaves once it is
// selected:
//
// - Keys A and B and the access bits live in the last block of each sector
//   (the sector trailer: key A, access bytes 6 to 8, user byte 9, key B).
//   Authentication opens one sector with one key; reads, writes and value
//   operations are allowed on blocks of that sector only, as far as the
//   access conditions of the block's group grant them to that key. A failed
//   authentication leaves the card unauthenticated.
// - Key A never reads back (zeros); key B reads back where the access
//   conditions make it readable, and such a key B grants no data access.
// - Block 0 (UID, check byte, SAK, ATQA, maker data) is read-only.
// - Value blocks hold a signed 32-bit value (value, inverted value, value;
//   least significant byte first) and an address byte (address, inverted,
//   address, inverted). Increment, decrement and restore load the block
//   into the card's transfer buffer (value and address byte) and change
//   the value there; transfer writes the buffer into a block of the open
//   sector and empties it. A result outside the signed 32-bit range fails.
//
// New cards come in the transport configuration: keys A and B all FF,
// access bytes FF 07 80, user byte 69.

#include <cstdint>
#include <optional>
#include <vector>

#include "Wire.h"

namespace ykvr {

enum class MifareKey : std::uint8_t { A = 0, B = 1 };

enum class MifareResult {
    Ok,
    NoSuchBlock,
    AuthFailed,
    NotAuthenticated,  // no sector open, or the block lies in another one
    AccessDenied,      // the access conditions refuse the operation
    NotValueBlock,
    Overflow,
    NothingToTransfer,
};

class MifareClassicCard {
public:
    enum class Layout { Classic1K, Classic4K };
    static constexpr std::size_t kBlockSize = 16;
    static constexpr std::size_t kKeySize = 6;

    // uid: 4 bytes.
    MifareClassicCard(Layout layout, Bytes uid);

    Layout layout() const { return layout_; }
    const Bytes& uid() const { return uid_; }
    std::uint16_t atqa() const { return layout_ == Layout::Classic1K ? 0x0004 : 0x0002; }
    std::uint8_t sak() const { return layout_ == Layout::Classic1K ? 0x08 : 0x18; }

    int blockCount() const;
    int sectorCount() const;
    int sectorOf(int block) const;          // -1 for a block beyond the card
    int firstBlock(int sector) const;
    int trailerBlock(int sector) const;

    // Direct access for setting a card up and inspecting it (no keys, no
    // access conditions).
    Bytes block(int block) const;
    void setBlock(int block, const Bytes& data);
    // Writes a sector trailer: key A, the 4 access bytes (6 to 9), key B.
    void setTrailer(int sector, const Bytes& keyA, const Bytes& access, const Bytes& keyB);

    // Card commands.
    MifareResult authenticate(int block, MifareKey key, const Bytes& keyBytes);
    void deauthenticate();  // halt, field loss, new selection
    bool authenticated() const { return openSector_.has_value(); }
    MifareResult read(int block, Bytes& out) const;
    MifareResult write(int block, const Bytes& data);
    MifareResult increment(int block, std::uint32_t amount);
    MifareResult decrement(int block, std::uint32_t amount);
    MifareResult restore(int block);
    MifareResult transfer(int block);

private:
    struct Rights {
        bool read = false, write = false, increment = false, decrementTransferRestore = false;
    };
    struct Access {
        bool valid = false;
        std::uint8_t conditions[4] = {};  // C1 C2 C3 per group, as a 3-bit number
    };
    static Access decodeAccess(const Bytes& trailer);
    int groupOf(int block) const;
    bool keyBReadable(const Access& access) const;
    Rights dataRights(int block) const;
    MifareResult openFor(int block) const;
    MifareResult valueOperation(int block, std::int64_t delta, bool Rights::*right);

    Layout layout_;
    Bytes uid_;
    std::vector<Bytes> blocks_;
    std::optional<int> openSector_;
    MifareKey openKey_ = MifareKey::A;
    struct Buffer {
        std::int32_t value = 0;
        std::uint8_t address = 0;
    };
    std::optional<Buffer> buffer_;
};

}  // namespace ykvr
