#pragma once
// The shared steps of every exported function that works on a reader:
// handle lookup, argument conversion and output copies. Each exported
// function is then a line or two.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "api/Guard.h"
#include "api/OutputLimits.h"
#include "api/ReaderRegistry.h"
#include "util/ErrorCodes.h"
#include "reader/Reader.h"
#include "util/Bytes.h"

namespace yk::api {

// Looks the handle up and runs body(reader) as one operation of that
// reader (its operation lock held: another thread's calls on the same
// reader wait, calls on other readers do not); -11 when no open reader
// carries the handle (nothing else is read or written then). No exception
// leaves.
template <typename Body>
int withReader(std::int64_t handle, Body&& body) noexcept {
    return guarded([&]() -> int {
        ReaderRegistry::ReaderPtr reader = ReaderRegistry::instance().find(handle);
        if (!reader) {
            return err::INVALID_HANDLE;
        }
        std::lock_guard<std::recursive_mutex> operation(reader->operationMutex());
        return body(*reader);
    });
}

// The same for the functions that take no handle (identity card, QR-code
// module): the reader of the most recent successful ykDevOpen. After a
// failed open the current handle is -1, which names no reader even though
// a registered reader whose port is closed reports -1 as well.
template <typename Body>
int withCurrentReader(Body&& body) noexcept {
    const std::int64_t handle = lastOpen().handle.load();
    if (handle < 0) {
        return err::INVALID_HANDLE;
    }
    return withReader(handle, std::forward<Body>(body));
}

// Byte argument: only the low 8 bits reach the operation.
inline std::uint8_t byteArg(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

// Byte input: count bytes copied from data; a count of 0 or less gives an
// empty sequence and the pointer is not read.
inline Bytes bytesIn(const unsigned char* data, int count) {
    if (count <= 0 || data == nullptr) {
        return Bytes();
    }
    return Bytes(data, data + count);
}

// Runs an operation on a byte input (op(bytes)). A null pointer with a
// positive count is -8 before the operation runs, so nothing is sent: the
// call could not do what it asks for, and an empty sequence in its place
// would pass for success or use up a card's attempt. A fixed-size input
// passes its size as the count.
template <typename Op>
int withBytesIn(const unsigned char* data, int count, Op&& op) {
    if (data == nullptr && count > 0) {
        return err::PARAMETER;
    }
    return op(bytesIn(data, count));
}

// Text input: the NUL-terminated string; a null pointer reads as empty.
inline std::string textIn(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// Every output below has a maximum (api/OutputLimits.h): characters with
// the NUL for texts, bytes otherwise. An answer beyond it is -55 and
// nothing is written.

// "text, length returned": the text with its NUL; the length without it.
inline int textOut(const std::string& text, char* out, std::size_t maxChars) {
    if (text.size() >= maxChars) {
        return err::FRAME_FORMAT;
    }
    if (out == nullptr) {
        return err::PARAMETER;
    }
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return static_cast<int>(text.size());
}

// "bytes, count returned": the bytes; their count (nothing copied when empty).
inline int bytesOutCount(const Bytes& bytes, unsigned char* out, std::size_t maxBytes) {
    if (bytes.empty()) {
        return 0;
    }
    if (bytes.size() > maxBytes) {
        return err::FRAME_FORMAT;
    }
    if (out == nullptr) {
        return err::PARAMETER;
    }
    std::memcpy(out, bytes.data(), bytes.size());
    return static_cast<int>(bytes.size());
}

// "bytes, status returned": the bytes when there are any; the status.
inline int bytesOutStatus(const Bytes& bytes, unsigned char* out, std::size_t maxBytes, int status) {
    const int rc = bytesOutCount(bytes, out, maxBytes);
    return rc < 0 ? rc : status;
}

// Runs an operation with a text output and applies "text, length returned".
template <typename Op>
int textResult(char* out, std::size_t maxChars, Op&& op) {
    std::string text;
    const int rc = op(text);
    return rc < 0 ? rc : textOut(text, out, maxChars);
}

// Runs an operation with a byte output and applies "bytes, count returned".
template <typename Op>
int bytesCountResult(unsigned char* out, std::size_t maxBytes, Op&& op) {
    Bytes bytes;
    const int rc = op(bytes);
    return rc < 0 ? rc : bytesOutCount(bytes, out, maxBytes);
}

// Runs an operation with a byte output and applies "bytes, status returned".
template <typename Op>
int bytesStatusResult(unsigned char* out, std::size_t maxBytes, Op&& op) {
    Bytes bytes;
    const int rc = op(bytes);
    return rc < 0 ? rc : bytesOutStatus(bytes, out, maxBytes, rc);
}

// "value out": runs an operation with one value output; on success the
// value goes through the caller's pointer (when there is one) and the
// operation's status is returned.
template <typename T, typename Op>
int valueResult(T* out, Op&& op) {
    T value{};
    const int rc = op(value);
    if (rc >= 0 && out != nullptr) {
        *out = value;
    }
    return rc;
}

}  // namespace yk::api
