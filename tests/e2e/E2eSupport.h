#pragma once
// Shared fixture of the end-to-end tests: a virtual reader on a
// pseudo-terminal, opened through the exported functions like an
// application would.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "PtyReader.h"
#include "ykReader.h"

namespace e2e {

// Upper-case hex of a text as 16-bit little-endian characters, padded with
// spaces to `width` bytes; computed here, independently of the library.
inline std::string hexUtf16(const std::u16string& text, std::size_t width) {
    std::u16string padded = text;
    padded.resize(width / 2, u' ');
    std::string out;
    char four[5];
    for (char16_t c : padded) {
        std::snprintf(four, sizeof four, "%02X%02X", c & 0xFF, c >> 8);
        out += four;
    }
    return out;
}

// Number of open file descriptors of this process.
inline int openDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

// A virtual reader on a pseudo-terminal, opened with ykDevOpen in SetUp
// (unless a test sets openInSetUp = false) and closed in TearDown.
class VirtualReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        pty = std::make_unique<ykvr::PtyReader>();
        configure(vr());
        if (openInSetUp) {
            ASSERT_EQ(ykDevOpen(pty->path().c_str(), "115200", &handle), 0);
            vr().clearLog();
        }
    }
    void TearDown() override {
        if (handle != 0) ykDevClose(static_cast<int64_t>(handle));
        pty.reset();
    }
    // Hook for tests that need the device set up before the open.
    virtual void configure(ykvr::VirtualReader&) {}

    ykvr::VirtualReader& vr() { return pty->reader(); }
    int64_t h() const { return static_cast<int64_t>(handle); }

    bool openInSetUp = true;
    std::unique_ptr<ykvr::PtyReader> pty;
    uint64_t handle = 0;
};

}  // namespace e2e
