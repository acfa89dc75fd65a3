#pragma once
// Tests that need a fresh process with some environment (what a program
// reads once at start, as the libusb double reads YKUSBDOUBLE_DEVICES):
// the test runs this test program again, filtered to itself, with the
// variables set, and checks the child's exit status.
//
//   if (!test::inChildWithEnvironment("MY_TEST_CHILD", {{"VAR", "value"}})) return;
//   ... checks that run in the child ...
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace test {

// True in the child (the caller's checks follow); false in the parent once
// the child has ended, its failure reported to this test.
inline bool inChildWithEnvironment(const char* marker,
                                   const std::vector<std::pair<std::string, std::string>>& variables) {
    if (std::getenv(marker) != nullptr) return true;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    const pid_t child = fork();
    if (child == -1) {
        ADD_FAILURE() << "fork failed";
        return false;
    }
    if (child == 0) {
        setenv(marker, "1", 1);
        for (const auto& [name, value] : variables) setenv(name.c_str(), value.c_str(), 1);
        char self[] = "test";
        char* argv[] = {self, filter.data(), nullptr};
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        ADD_FAILURE() << "the child program did not end normally";
        return false;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks in the child program failed";
    return false;
}

}  // namespace test
