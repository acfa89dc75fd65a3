/*
 * Builds a command's data field by appending bytes to data_. Every builder returns *this so calls
 * can be chained, and multi-byte numbers go most significant byte first.
 */
#include "command/Command.h"

namespace yk::reader::command {

Command::Command(int code) : code_(code) {}

Command::Command(int code, Bytes data) : code_(code), data_(std::move(data)) {}

Command::~Command() = default;

Command& Command::addByte(int value) {
    // Only the low 8 bits are kept, so 0x1234 appends 0x34 and -1 appends 0xFF.
    data_.push_back(static_cast<std::uint8_t>(value & 0xFF));
    return *this;
}

Command& Command::addU16(int value) {
    // High byte first: 0x1234 appends 0x12 then 0x34, and any bits above 16 are dropped.
    addByte(value >> 8);
    return addByte(value);
}

Command& Command::addU32(std::uint32_t value) {
    // Shifts 24, 16, 8 and 0 give the big-endian order, so 0x0001C200 appends 00 01 C2 00.
    for (int shift = 24; shift >= 0; shift -= 8) {
        addByte(static_cast<int>(value >> shift));
    }
    return *this;
}

Command& Command::addBytes(const Bytes& bytes) {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return *this;
}

Command& Command::addBytes(const std::uint8_t* bytes, std::size_t count) {
    if (count > 0) {
        data_.insert(data_.end(), bytes, bytes + count);
    }
    return *this;
}

Command& Command::addText(const std::string& text) {
    data_.insert(data_.end(), text.begin(), text.end());
    return *this;
}

Command& Command::addLengthPrefixed(const Bytes& bytes) {
    addByte(static_cast<int>(bytes.size()));
    return addBytes(bytes);
}

Command& Command::addLengthPrefixed(const std::string& text) {
    addByte(static_cast<int>(text.size()));
    return addText(text);
}

}  // namespace yk::reader::command
