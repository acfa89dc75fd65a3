#pragma once
// Output buffers of the exported calls under fuzzing, and the checks made
// on them after each call.
//
// An OutBuffer is the room a caller supplies for one output (the maximum
// include/ykReader.h documents for it, see Calls.h), followed by a guard
// zone; the whole heap block is filled with a marker before the call. A write into the guard
// zone is found by the checks below, one beyond it by AddressSanitizer.
// A failed check prints what was wrong and traps, so libFuzzer records the
// input as a crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace yk::fuzz {

class OutBuffer {
public:
    static constexpr std::size_t kGuard = 64;
    static constexpr unsigned char kMarker = 0xA5;

    explicit OutBuffer(std::size_t room)
        : room_(room), size_(room + kGuard), block_(new unsigned char[room + kGuard]) {
        std::memset(block_.get(), kMarker, size_);
    }

    unsigned char* bytes() { return block_.get(); }
    char* text() { return reinterpret_cast<char*>(block_.get()); }
    const unsigned char* bytes() const { return block_.get(); }
    std::size_t room() const { return room_; }

    // The first byte at or after `from` that no longer holds the marker, or
    // the block size when there is none.
    std::size_t firstWrittenFrom(std::size_t from) const {
        static const MarkerRun run;
        for (std::size_t at = from; at < size_; at += sizeof run.bytes) {
            const std::size_t n = std::min(sizeof run.bytes, size_ - at);
            if (std::memcmp(block_.get() + at, run.bytes, n) != 0) {
                for (std::size_t i = at;; ++i) {
                    if (block_[i] != kMarker) {
                        return i;
                    }
                }
            }
        }
        return size_;
    }
    bool untouchedFrom(std::size_t from) const { return firstWrittenFrom(from) == size_; }

private:
    struct MarkerRun {
        MarkerRun() { std::memset(bytes, kMarker, sizeof bytes); }
        unsigned char bytes[256];
    };

    std::size_t room_;
    std::size_t size_;
    std::unique_ptr<unsigned char[]> block_;
};

[[noreturn]] inline void outputFault(const char* function, const char* what, std::size_t offset,
                                     std::size_t room, long long result) {
    std::fprintf(stderr, "output check: %s %s (byte %zu; room %zu; result %lld)\n", function, what, offset,
                 room, result);
    std::fflush(stderr);
    __builtin_trap();
}

// Nothing written at or past `limit`.
inline void expectUntouchedFrom(const OutBuffer& out, std::size_t limit, const char* function, const char* what,
                                long long result) {
    const std::size_t at = out.firstWrittenFrom(limit);
    if (at != out.room() + OutBuffer::kGuard) {
        outputFault(function, what, at, out.room(), result);
    }
}

// Every output: nothing past the documented room.
inline void checkRoom(const OutBuffer& out, const char* function, long long result) {
    expectUntouchedFrom(out, out.room(), function, "wrote past its room", result);
}

// A failed call leaves the caller's buffers as they were.
inline void checkUntouchedOnFailure(const OutBuffer& out, const char* function, long long result) {
    if (result < 0) {
        expectUntouchedFrom(out, 0, function, "failed but wrote its output", result);
    }
}

// "Bytes, count returned": at most the room, nothing past the count.
inline void checkBytesCount(const OutBuffer& out, const char* function, int result) {
    checkRoom(out, function, result);
    checkUntouchedOnFailure(out, function, result);
    if (result >= 0) {
        if (static_cast<std::size_t>(result) > out.room()) {
            outputFault(function, "reported more bytes than its room", 0, out.room(), result);
        }
        expectUntouchedFrom(out, static_cast<std::size_t>(result), function, "wrote past the bytes it reported",
                            result);
    }
}

// "Text, length returned": the text and its NUL within the room, nothing
// after the NUL.
inline void checkText(const OutBuffer& out, const char* function, int result) {
    checkRoom(out, function, result);
    checkUntouchedOnFailure(out, function, result);
    if (result >= 0) {
        const auto length = static_cast<std::size_t>(result);
        if (length + 1 > out.room()) {
            outputFault(function, "reported a text longer than its room", length, out.room(), result);
        }
        if (out.bytes()[length] != '\0') {
            outputFault(function, "did not end its text at the length it reported", length, out.room(), result);
        }
        expectUntouchedFrom(out, length + 1, function, "wrote past the end of its text", result);
    }
}

// "Bytes, status returned" and other outputs whose size the result does not
// give: within the room, nothing on failure.
inline void checkBytesStatus(const OutBuffer& out, const char* function, int result) {
    checkRoom(out, function, result);
    checkUntouchedOnFailure(out, function, result);
}

// A value output (one integer behind a pointer): written only on success.
template <typename T>
struct OutValue {
    static_assert(sizeof(T) <= 8, "a value output");
    OutValue() { std::memset(block, OutBuffer::kMarker, sizeof block); }
    T* ptr() { return reinterpret_cast<T*>(block + 8); }
    // Neither neighbour of the value touched; the value itself only on success.
    void check(const char* function, int result) const {
        for (std::size_t i = 0; i < sizeof block; ++i) {
            const bool inValue = i >= 8 && i < 8 + sizeof(T);
            if (block[i] != OutBuffer::kMarker && (!inValue || result < 0)) {
                outputFault(function, inValue ? "failed but wrote its value" : "wrote beside its value", i, sizeof(T),
                            result);
            }
        }
    }
    alignas(8) unsigned char block[8 + 8 + 8];
};

}  // namespace yk::fuzz
