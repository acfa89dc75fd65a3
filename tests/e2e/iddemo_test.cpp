// iddemo end to end: the real program, reaching the virtual reader over USB
// through the preloaded libusb test double, run on a pseudo-terminal as a
// user would run it.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "E2eSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

struct DemoRun {
    std::vector<std::string> lines;
    bool exited = false;  // ended by itself
    int status = -1;      // exit status when it did
    Clock::duration elapsed{};
};

// Runs iddemo with the double preloaded and `env` added, until it has
// printed `lines` lines or ended, or 20 s have passed; then stops it.
DemoRun runIddemo(const std::vector<std::string>& env, std::size_t lines) {
    const std::string program = e2e::buildPath("../iddemo");
    const std::string preload = e2e::buildPath("usbdouble/libykusbdouble.so");
    DemoRun run;
    if (access(program.c_str(), X_OK) != 0 || access(preload.c_str(), R_OK) != 0) {
        ADD_FAILURE() << "build iddemo and ykusbdouble first: " << program << ", " << preload;
        return run;
    }

    // The child's environment, built before the fork.
    std::vector<std::string> vars = env;
    vars.push_back("LD_PRELOAD=" + preload);
    // A sanitizer build's runtime would insist on coming first.
    const char* asan = std::getenv("ASAN_OPTIONS");
    vars.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                   "verify_asan_link_order=0");
    for (const char* keep : {"PATH", "UBSAN_OPTIONS", "LANG"}) {
        if (const char* v = std::getenv(keep)) vars.push_back(std::string(keep) + "=" + v);
    }
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

    // A terminal that passes bytes through unchanged.
    termios raw{};
    cfmakeraw(&raw);
    int master = -1;
    const auto start = Clock::now();
    const pid_t pid = forkpty(&master, nullptr, &raw, nullptr);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty: " << std::strerror(errno);
        return run;
    }
    if (pid == 0) {
        // Messages of the shell ("pause" does not exist here) stay out of
        // the program's output.
        if (FILE* null = std::freopen("/dev/null", "w", stderr)) (void)null;
        execve(program.c_str(), argv, envp.data());
        _exit(127);
    }

    std::string pending;
    const auto deadline = start + std::chrono::seconds(20);
    while (run.lines.size() < lines && Clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t got = read(master, buf, sizeof buf);
        if (got <= 0) break;  // the program ended and the line hung up
        pending.append(buf, static_cast<std::size_t>(got));
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos && run.lines.size() < lines;) {
            run.lines.push_back(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
    }
    run.elapsed = Clock::now() - start;

    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 20 && done == 0; ++i) {
        done = waitpid(pid, &status, WNOHANG);
        if (done == 0) usleep(10000);
    }
    if (done == pid && WIFEXITED(status)) {
        run.exited = true;
        run.status = WEXITSTATUS(status);
    } else if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(master);
    return run;
}

using e2e::hexUtf16;

const std::string kDevice = "YKUSBDOUBLE_DEVICES=0483:594B:YKVR000000000001";

std::vector<std::string> fieldLines(const std::vector<std::string>& values) {
    const char* labels[] = {"姓名: ", "性别: ", "民族: ", "生日: ", "住址: ", "身份证号: ", "签发机关: ", "有效期: "};
    std::vector<std::string> out{"读取二代证成功!", "读取照片成功!", "读二代证成功，返回值如下："};
    for (std::size_t i = 0; i < values.size(); ++i) out.push_back(labels[i] + values[i]);
    return out;
}

}  // namespace

TEST(IddemoE2E, PrintsTheSampleCardsInTurn) {
    const std::string department = hexUtf16(u"\u6837\u672C\u5E02\u516C\u5B89\u5C40", 30);
    std::vector<std::string> want{"设备连接成功!", "打开二代证成功!"};
    for (const auto& card : {
             fieldLines({"205F094E", "1", "01", "19900101",
                         hexUtf16(u"\u793A\u4F8B\u7701\u6837\u672C\u5E02\u6D4B\u8BD5\u8DEF1\u53F7", 70),
                         "999999199001010016", department, "2015010120350101"}),
             fieldLines({"41004E004E004100", "2", "CAN", "19850315", "", "CAN999850315021",
                         "\xB9\xAB\xB0\xB2\xB2\xBF/Ministry of Public Security", "2020010120300101"}),
             fieldLines({"4E67DB56", "1", "", "19920202",
                         hexUtf16(u"\u793A\u4F8B\u533A\u6837\u672C\u8857" u"8\u53F7", 70),
                         "999999199202020021", department, "2019010120240101"}),
         }) {
        want.insert(want.end(), card.begin(), card.end());
    }
    const DemoRun run = runIddemo({kDevice, "YKUSBDOUBLE_IDCARDS=samples"}, want.size());
    EXPECT_EQ(run.lines, want);
    EXPECT_FALSE(run.exited) << "the loop has no end";
    // Two pauses of 0.2 s lie between the three passes.
    EXPECT_GE(run.elapsed, std::chrono::milliseconds(400));
}

TEST(IddemoE2E, FailedPassesPrintTheStepAndTheEnglishMessage) {
    struct Case {
        const char* cards;
        const char* step;
        const char* message;
    };
    const Case cases[] = {
        {"nocard", "读取二代证寻卡失败", "No card."},
        {"unreadable", "读取二代证失败", "Card no response."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cards);
        std::vector<std::string> want{"设备连接成功!", "打开二代证成功!"};
        for (int pass = 0; pass < 3; ++pass) {
            want.push_back(c.step);
            want.push_back(c.message);
        }
        const DemoRun run = runIddemo({kDevice, std::string("YKUSBDOUBLE_IDCARDS=") + c.cards}, want.size());
        EXPECT_EQ(run.lines, want);
        EXPECT_FALSE(run.exited);
    }
}

TEST(IddemoE2E, EndsWhenNoReaderOpens) {
    const DemoRun run = runIddemo({"YKUSBDOUBLE_DEVICES="}, 10);
    EXPECT_EQ(run.lines, std::vector<std::string>{"The device is not connected."});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
}
