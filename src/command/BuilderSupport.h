/*
 * Inline helpers that create a Command for a code and append its parameters in the order the
 * builders lay them out. The larger shapes are built from withByte and twoBytes, so each layout's
 * byte order follows from the order of the add calls.
 */
#pragma once
#include <memory>

#include "command/Command.h"

// Shapes shared by the builder files.
namespace yk::reader::command::detail {

inline CommandPtr make(int code) { return std::make_unique<Command>(code); }

inline CommandPtr withByte(int code, int p1) {
    CommandPtr c = make(code);
    c->addByte(p1);
    return c;
}

inline CommandPtr withBytes(int code, const Bytes& data) {
    CommandPtr c = make(code);
    c->addBytes(data);
    return c;
}

// p1, p2
inline CommandPtr twoBytes(int code, int p1, int p2) {
    CommandPtr c = withByte(code, p1);
    c->addByte(p2);
    return c;
}

// p1, bytes
inline CommandPtr byteThenBytes(int code, int p1, const Bytes& data) {
    CommandPtr c = withByte(code, p1);
    c->addBytes(data);
    return c;
}

// p1, p2, bytes
inline CommandPtr twoBytesThenBytes(int code, int p1, int p2, const Bytes& data) {
    CommandPtr c = twoBytes(code, p1, p2);
    c->addBytes(data);
    return c;
}

// address16, length16
inline CommandPtr memoryRange(int code, int address, int length) {
    CommandPtr c = make(code);
    c->addU16(address).addU16(length);
    return c;
}

// address16, n16, bytes
inline CommandPtr memoryData(int code, int address, const Bytes& data) {
    CommandPtr c = make(code);
    // The 16-bit count is the size of data and is written before the bytes it counts.
    c->addU16(address).addU16(static_cast<int>(data.size())).addBytes(data);
    return c;
}

}  // namespace yk::reader::command::detail
