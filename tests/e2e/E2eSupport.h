#pragma once
// Shared fixture of the end-to-end tests: a virtual reader on a
// pseudo-terminal, opened through the exported functions like an
// application would.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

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

// A program of the build directory, found from this test program's own
// place (<build>/tests/e2e_tests): buildPath("../ykreader").
inline std::string buildPath(const std::string& relative) {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
    dir = dir.substr(0, dir.rfind('/'));  // <build>/tests
    return dir + "/" + relative;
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

// Parameter text of the fixture's open: answer-driven, so that no exchange
// waits out the protocol's pause (the tests of the fixture are not about
// it; those that are open their readers themselves, with "115200").
inline constexpr const char* kAnswerDriven = "115200,nowait";

// A virtual reader on a pseudo-terminal, opened with ykDevOpen in SetUp
// (unless a test sets openInSetUp = false) and closed in TearDown.
class VirtualReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        pty = std::make_unique<ykvr::PtyReader>();
        configure(vr());
        if (openInSetUp) {
            ASSERT_EQ(ykDevOpen(pty->path().c_str(), parameters, &handle), 0);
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
    const char* parameters = kAnswerDriven;
    std::unique_ptr<ykvr::PtyReader> pty;
    uint64_t handle = 0;
};

}  // namespace e2e
