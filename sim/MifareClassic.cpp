/*
 * Models a Mifare Classic card as 16-byte blocks whose sector trailers hold the keys and access
 * bits. The constructor fills block 0 and gives every sector a transport trailer, while block and
 * setBlock bypass all checks. authenticate opens one sector with one key. After that, read, write
 * and the value commands call openFor to check the block's sector, and dataRights or
 * kTrailerRights to decide what that key may do. Value commands only fill the transfer buffer,
 * which transfer writes back into a block.
 */
#include "MifareClassic.h"

#include <algorithm>
#include <limits>

namespace ykvr {

namespace {

constexpr int kSmallSectors = 32;
constexpr int kSmallSectorBlocks = 4;
constexpr int kLargeSectorBlocks = 16;
// Only a 4K card reaches this block; a 1K card ends at block 63.
constexpr int kFirstLargeBlock = kSmallSectors * kSmallSectorBlocks;  // 128
constexpr int kTrailerGroup = 3;

// Who may do something: bit 0 key A, bit 1 key B.
constexpr std::uint8_t kA = 1, kB = 2, kAB = 3, kNever = 0;

// Data blocks, indexed by the access condition C1 C2 C3 read as a 3-bit
// number: read, write, increment, decrement/transfer/restore.
constexpr std::uint8_t kDataRights[8][4] = {
    {kAB, kAB, kAB, kAB},           // 000: transport configuration
    {kAB, kNever, kNever, kAB},     // 001: value block, decrement only
    {kAB, kNever, kNever, kNever},  // 010: read only
    {kB, kB, kNever, kNever},       // 011
    {kAB, kB, kNever, kNever},      // 100
    {kB, kNever, kNever, kNever},   // 101
    {kAB, kB, kB, kAB},             // 110: value block
    {kNever, kNever, kNever, kNever},
};

// Sector trailer, by the same index: write key A, read and write the
// access bytes, read and write key B (key A is never readable).
struct TrailerRights {
    std::uint8_t writeKeyA, readAccess, writeAccess, readKeyB, writeKeyB;
};
constexpr TrailerRights kTrailerRights[8] = {
    {kA, kA, kNever, kA, kA},           // 000
    {kA, kA, kA, kA, kA},               // 001: transport configuration
    {kNever, kA, kNever, kA, kNever},   // 010
    {kB, kAB, kB, kNever, kB},          // 011
    {kB, kAB, kNever, kNever, kB},      // 100
    {kNever, kAB, kB, kNever, kNever},  // 101
    {kNever, kAB, kNever, kNever, kNever},
    {kNever, kAB, kNever, kNever, kNever},
};

const Bytes kTransportKey(6, 0xFF);
// decodeAccess reads these bytes as C1 = 0, C2 = 0 and C3 = 8, with matching inverses. Groups 0 to
// 2 therefore get condition 000 and the trailer gets 001, so key A may do everything while key B
// is readable and opens no data.
const Bytes kTransportAccess = {0xFF, 0x07, 0x80, 0x69};

bool allowed(std::uint8_t who, MifareKey key) { return (who & (key == MifareKey::A ? kA : kB)) != 0; }

// Accepts a value block only if bytes 8 to 11 repeat bytes 0 to 3, bytes 4 to 7 invert them, and
// the address at 12 and 14 is inverted at 13 and 15. On failure value and address are left
// untouched.
bool parseValue(const Bytes& b, std::int32_t& value, std::uint8_t& address) {
    for (int i = 0; i < 4; ++i) {
        if (b[i] != b[8 + i] || b[4 + i] != static_cast<std::uint8_t>(~b[i])) return false;
    }
    const std::uint8_t a = b[12];
    const auto inv = static_cast<std::uint8_t>(~a);
    if (b[14] != a || b[13] != inv || b[15] != inv) return false;
    const std::uint32_t raw = std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
                              (std::uint32_t(b[3]) << 24);
    value = static_cast<std::int32_t>(raw);
    address = a;
    return true;
}

// Builds the layout parseValue accepts: value 5 at address 2 gives 05 00 00 00 FA FF FF FF 05 00
// 00 00 02 FD 02 FD.
Bytes valueBlock(std::int32_t value, std::uint8_t address) {
    const auto raw = static_cast<std::uint32_t>(value);
    Bytes b(MifareClassicCard::kBlockSize);
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<std::uint8_t>(raw >> (8 * i));
        b[4 + i] = static_cast<std::uint8_t>(~b[i]);
        b[8 + i] = b[i];
    }
    b[12] = b[14] = address;
    b[13] = b[15] = static_cast<std::uint8_t>(~address);
    return b;
}

}  // namespace

// The UID is cut or zero-padded to 4 bytes first, so the check byte at 4 always XORs exactly four
// bytes. ATQA is stored least significant byte first, and four tag bytes follow at 8.
MifareClassicCard::MifareClassicCard(Layout layout, Bytes uid) : layout_(layout), uid_(std::move(uid)) {
    uid_.resize(4, 0);
    blocks_.assign(static_cast<std::size_t>(blockCount()), Bytes(kBlockSize, 0));
    Bytes& maker = blocks_[0];
    std::copy(uid_.begin(), uid_.end(), maker.begin());
    maker[4] = static_cast<std::uint8_t>(uid_[0] ^ uid_[1] ^ uid_[2] ^ uid_[3]);
    maker[5] = sak();
    maker[6] = static_cast<std::uint8_t>(atqa());
    maker[7] = static_cast<std::uint8_t>(atqa() >> 8);
    const char tag[] = "YKVR";
    std::copy(tag, tag + 4, maker.begin() + 8);
    for (int s = 0; s < sectorCount(); ++s) setTrailer(s, kTransportKey, kTransportAccess, kTransportKey);
}

int MifareClassicCard::blockCount() const { return layout_ == Layout::Classic1K ? 64 : 256; }

int MifareClassicCard::sectorCount() const { return layout_ == Layout::Classic1K ? 16 : 40; }

// On a 4K card block 200 gives 32 + (200 - 128) / 16 = 36; on a 1K card block 64 already fails the
// range check and gives -1.
int MifareClassicCard::sectorOf(int block) const {
    if (block < 0 || block >= blockCount()) return -1;
    if (block < kFirstLargeBlock) return block / kSmallSectorBlocks;
    return kSmallSectors + (block - kFirstLargeBlock) / kLargeSectorBlocks;
}

// No range check here; sector 36 starts at 128 + 4 * 16 = 192.
int MifareClassicCard::firstBlock(int sector) const {
    if (sector < kSmallSectors) return sector * kSmallSectorBlocks;
    return kFirstLargeBlock + (sector - kSmallSectors) * kLargeSectorBlocks;
}

int MifareClassicCard::trailerBlock(int sector) const {
    return firstBlock(sector) + (sector < kSmallSectors ? kSmallSectorBlocks : kLargeSectorBlocks) - 1;
}

Bytes MifareClassicCard::block(int block) const {
    if (sectorOf(block) < 0) return {};
    return blocks_[static_cast<std::size_t>(block)];
}

// Bypasses keys and access bits, even for block 0 or a trailer, and pads or cuts data to 16 bytes
// so every block stays 16 long.
void MifareClassicCard::setBlock(int block, const Bytes& data) {
    if (sectorOf(block) < 0) return;
    Bytes b = data;
    b.resize(kBlockSize, 0);
    blocks_[static_cast<std::size_t>(block)] = std::move(b);
}

// Short arguments leave zeros in their place, and the 4 access bytes cover bytes 6 to 9, user byte
// included. A sector out of range is ignored.
void MifareClassicCard::setTrailer(int sector, const Bytes& keyA, const Bytes& access, const Bytes& keyB) {
    if (sector < 0 || sector >= sectorCount()) return;
    Bytes t(kBlockSize, 0);
    std::copy_n(keyA.begin(), std::min(keyA.size(), kKeySize), t.begin());
    std::copy_n(access.begin(), std::min<std::size_t>(access.size(), 4), t.begin() + 6);
    std::copy_n(keyB.begin(), std::min(keyB.size(), kKeySize), t.begin() + 10);
    blocks_[static_cast<std::size_t>(trailerBlock(sector))] = std::move(t);
}

// C1 is the high nibble of byte 7, and C2 and C3 are the low and high nibbles of byte 8. Byte 6
// and the low nibble of byte 7 must hold their inverses or valid stays false. Bit g of each nibble
// forms group g's condition, with C1 as its top bit.
MifareClassicCard::Access MifareClassicCard::decodeAccess(const Bytes& trailer) {
    Access a;
    const std::uint8_t b6 = trailer[6], b7 = trailer[7], b8 = trailer[8];
    const std::uint8_t c1 = b7 >> 4, c2 = b8 & 0x0F, c3 = b8 >> 4;
    a.valid = (b6 & 0x0F) == (~c1 & 0x0F) && (b6 >> 4) == (~c2 & 0x0F) && (b7 & 0x0F) == (~c3 & 0x0F);
    for (int g = 0; g < 4; ++g) {
        a.conditions[g] =
            static_cast<std::uint8_t>((((c1 >> g) & 1) << 2) | (((c2 >> g) & 1) << 1) | ((c3 >> g) & 1));
    }
    return a;
}

// In a 16-block sector, blocks 0-4, 5-9 and 10-14 are groups 0, 1 and 2, and block 15 is the
// trailer. For example, block 200 is index 8 of sector 36, so it is in group 1.
int MifareClassicCard::groupOf(int block) const {
    const int sector = sectorOf(block);
    const int index = block - firstBlock(sector);
    if (sector < kSmallSectors) return index;
    return index == kLargeSectorBlocks - 1 ? kTrailerGroup : index / 5;
}

bool MifareClassicCard::keyBReadable(const Access& access) const {
    return kTrailerRights[access.conditions[kTrailerGroup]].readKeyB != kNever;
}

// All rights stay false for invalid access bits, for the trailer, and for a readable key B.
// Otherwise each right is its kDataRights column tested against the key that opened the sector.
MifareClassicCard::Rights MifareClassicCard::dataRights(int block) const {
    Rights r;
    const int sector = sectorOf(block);
    const Access access = decodeAccess(blocks_[static_cast<std::size_t>(trailerBlock(sector))]);
    const int group = groupOf(block);
    if (!access.valid || group == kTrailerGroup) return r;
    // A key B that can be read is no secret and opens nothing.
    if (openKey_ == MifareKey::B && keyBReadable(access)) return r;
    const auto& row = kDataRights[access.conditions[group]];
    r.read = allowed(row[0], openKey_);
    r.write = allowed(row[1], openKey_);
    r.increment = allowed(row[2], openKey_);
    r.decrementTransferRestore = allowed(row[3], openKey_);
    return r;
}

MifareResult MifareClassicCard::openFor(int block) const {
    const int sector = sectorOf(block);
    if (sector < 0) return MifareResult::NoSuchBlock;
    if (!openSector_ || *openSector_ != sector) return MifareResult::NotAuthenticated;
    return MifareResult::Ok;
}

MifareResult MifareClassicCard::authenticate(int block, MifareKey key, const Bytes& keyBytes) {
    // Closing first means any failure below leaves no sector open and an empty transfer buffer.
    deauthenticate();
    const int sector = sectorOf(block);
    if (sector < 0) return MifareResult::NoSuchBlock;
    const Bytes& trailer = blocks_[static_cast<std::size_t>(trailerBlock(sector))];
    if (!decodeAccess(trailer).valid) return MifareResult::AuthFailed;
    // Key A is trailer bytes 0 to 5 and key B bytes 10 to 15; a readable key B still opens the
    // sector here.
    const auto first = trailer.begin() + (key == MifareKey::A ? 0 : 10);
    if (keyBytes.size() != kKeySize || !std::equal(keyBytes.begin(), keyBytes.end(), first)) {
        return MifareResult::AuthFailed;
    }
    openSector_ = sector;
    openKey_ = key;
    return MifareResult::Ok;
}

void MifareClassicCard::deauthenticate() {
    openSector_.reset();
    buffer_.reset();
}

MifareResult MifareClassicCard::read(int block, Bytes& out) const {
    if (const MifareResult r = openFor(block); r != MifareResult::Ok) return r;
    const int sector = sectorOf(block);
    const Bytes& stored = blocks_[static_cast<std::size_t>(block)];
    if (block != trailerBlock(sector)) {
        if (!dataRights(block).read) return MifareResult::AccessDenied;
        out = stored;
        return MifareResult::Ok;
    }
    const Access access = decodeAccess(stored);
    if (!access.valid) return MifareResult::AccessDenied;
    const TrailerRights& t = kTrailerRights[access.conditions[kTrailerGroup]];
    out.assign(kBlockSize, 0);  // key A always reads as zeros
    // Bytes 6 to 9 and key B are copied only where this key may read them; otherwise they stay
    // zero.
    if (allowed(t.readAccess, openKey_)) std::copy(stored.begin() + 6, stored.begin() + 10, out.begin() + 6);
    if (allowed(t.readKeyB, openKey_)) std::copy(stored.begin() + 10, stored.end(), out.begin() + 10);
    return MifareResult::Ok;
}

MifareResult MifareClassicCard::write(int block, const Bytes& data) {
    if (const MifareResult r = openFor(block); r != MifareResult::Ok) return r;
    if (block == 0 || data.size() != kBlockSize) return MifareResult::AccessDenied;
    const int sector = sectorOf(block);
    Bytes& stored = blocks_[static_cast<std::size_t>(block)];
    if (block != trailerBlock(sector)) {
        if (!dataRights(block).write) return MifareResult::AccessDenied;
        stored = data;
        return MifareResult::Ok;
    }
    const Access access = decodeAccess(stored);
    if (!access.valid) return MifareResult::AccessDenied;
    const TrailerRights& t = kTrailerRights[access.conditions[kTrailerGroup]];
    // Each trailer part is written only if this key may write it. The other parts keep their
    // stored bytes, and the write still succeeds.
    const bool keyA = allowed(t.writeKeyA, openKey_);
    const bool bits = allowed(t.writeAccess, openKey_);
    const bool keyB = allowed(t.writeKeyB, openKey_);
    if (!keyA && !bits && !keyB) return MifareResult::AccessDenied;
    // Access bits that contradict themselves would lock the sector for good.
    if (bits && !decodeAccess(data).valid) return MifareResult::AccessDenied;
    if (keyA) std::copy(data.begin(), data.begin() + 6, stored.begin());
    if (bits) std::copy(data.begin() + 6, data.begin() + 10, stored.begin() + 6);
    if (keyB) std::copy(data.begin() + 10, data.end(), stored.begin() + 10);
    return MifareResult::Ok;
}

// Forming the sum in 64 bits lets a result past the int32 range be caught as Overflow. Only the
// buffer changes, keeping the block's address byte, and any failure leaves the buffer as it was.
// Example: value 10 decremented by 3 buffers 7.
MifareResult MifareClassicCard::valueOperation(int block, std::int64_t delta, bool Rights::*right) {
    if (const MifareResult r = openFor(block); r != MifareResult::Ok) return r;
    if (!(dataRights(block).*right)) return MifareResult::AccessDenied;
    std::int32_t value = 0;
    std::uint8_t address = 0;
    if (!parseValue(blocks_[static_cast<std::size_t>(block)], value, address)) return MifareResult::NotValueBlock;
    const std::int64_t result = static_cast<std::int64_t>(value) + delta;
    if (result < std::numeric_limits<std::int32_t>::min() || result > std::numeric_limits<std::int32_t>::max()) {
        return MifareResult::Overflow;
    }
    buffer_ = Buffer{static_cast<std::int32_t>(result), address};
    return MifareResult::Ok;
}

MifareResult MifareClassicCard::increment(int block, std::uint32_t amount) {
    return valueOperation(block, static_cast<std::int32_t>(amount), &Rights::increment);
}

MifareResult MifareClassicCard::decrement(int block, std::uint32_t amount) {
    return valueOperation(block, -static_cast<std::int64_t>(static_cast<std::int32_t>(amount)),
                          &Rights::decrementTransferRestore);
}

// A zero delta buffers the value unchanged, so a following transfer copies the value block to
// another block of the sector.
MifareResult MifareClassicCard::restore(int block) {
    return valueOperation(block, 0, &Rights::decrementTransferRestore);
}

// The target need not already be a value block, since valueBlock builds all 16 bytes. Emptying the
// buffer makes a second transfer answer NothingToTransfer.
MifareResult MifareClassicCard::transfer(int block) {
    if (const MifareResult r = openFor(block); r != MifareResult::Ok) return r;
    if (block == 0 || !dataRights(block).decrementTransferRestore) return MifareResult::AccessDenied;
    if (!buffer_) return MifareResult::NothingToTransfer;
    blocks_[static_cast<std::size_t>(block)] = valueBlock(buffer_->value, buffer_->address);
    buffer_.reset();
    return MifareResult::Ok;
}

}  // namespace ykvr
