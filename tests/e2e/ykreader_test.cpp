// ykreader end to end: the built program, run as a process against a
// virtual reader on a pseudo-terminal, its output (text and --json, read
// back with nlohmann-json) and its exit status.
// Built only where nlohmann-json is installed (ykreader needs it too).
#if __has_include(<nlohmann/json.hpp>)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ContactlessCard.h"
#include "E2eSupport.h"
#include "CpuCard.h"
#include "IdCardModule.h"
#include "LcdModule.h"
#include "MagStripeModule.h"
#include "MemoryCard.h"
#include "PinPadModule.h"
#include "PtyReader.h"
#include "QrModule.h"
#include "VirtualReader.h"
#include "ykReader.h"

namespace {

using nlohmann::json;

// Runs the built ykreader program as a child process against a virtual reader served on a
// pseudo-terminal, and checks its text and --json output, its standard error and its exit status.
// Child forks and execs the program with standard input from a temporary file, standard output on
// a pipe that readUntil reads as it arrives, and standard error in an unlinked file that finish
// reads back; runTool is one Child followed by finish. The YkreaderE2E fixture builds a fresh
// virtual reader with its card modules for each test, and tool() points each run at that reader.
// Tests arrange the modules, run the tool, and compare the output with values built independently
// (hex, lines, libraryText) and with the commands the virtual reader logged.
struct ToolRun {
    int status = -1;  // exit status, -1 when killed or not run
    // Everything read from standard output, in order.
    std::string out;
    // Standard error as collected in the file; stays empty when standard error went to a terminal
    // instead.
    std::string err;
};

using Clock = std::chrono::steady_clock;

// ykreader running as a child process: standard output read through a pipe
// as it comes, standard error collected in a file. The libusb double is
// preloaded, so the program sees the USB readers of `usbDevices`
// (YKUSBDOUBLE_DEVICES; none by default) and never real ones.
class Child {
public:
    // terminal >= 0: the program's standard error is that terminal (the
    // slave side of a pseudo-terminal) instead of the collected file.
    Child(const std::vector<std::string>& args, const std::string& input = "", const std::string& usbDevices = "",
          int terminal = -1) {
        const std::string program = e2e::buildPath("../ykreader");
        // A missing or non-executable program is a test failure, and pid_ stays -1, so finish then
        // returns a ToolRun with status -1 and empty texts.
        if (access(program.c_str(), X_OK) != 0) {
            ADD_FAILURE() << "build ykreader first: " << program;
            return;
        }
        // mkstemp needs writable arrays ending in XXXXXX, which it replaces in place with the
        // unique name it created.
        char errName[] = "/tmp/ykreader_err_XXXXXX";
        char inName[] = "/tmp/ykreader_in_XXXXXX";
        errFd_ = mkstemp(errName);
        const int inFd = mkstemp(inName);
        int out[2] = {-1, -1};
        // On this early return pid_ is still -1, and the destructor closes errFd_ if it was
        // opened.
        if (errFd_ < 0 || inFd < 0 || pipe(out) != 0) {
            ADD_FAILURE() << "mkstemp or pipe failed";
            return;
        }
        // The names are removed at once, so the files live only through the open descriptors and
        // vanish when those close.
        unlink(errName);
        unlink(inName);
        // The whole input is written first and the offset rewound, so the child reads it from the
        // start as standard input and meets end of file right after it.
        if (write(inFd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) ADD_FAILURE() << "write";
        lseek(inFd, 0, SEEK_SET);

        // argv[0] is the program path. The char pointers point into argvText and envText, which
        // outlive execve; both are built before fork so the child needs no allocation.
        std::vector<std::string> argvText{program};
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argvText) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText = environment(usbDevices);
        std::vector<char*> envp;
        for (std::string& v : envText) envp.push_back(v.data());
        envp.push_back(nullptr);

        // In the child, descriptors 0, 1 and 2 are replaced; the child's copy of the pipe's read
        // end is closed. If execve fails, _exit(127) ends the child without running this process's
        // destructors or test framework, and finish then sees status 127.
        pid_ = fork();
        if (pid_ == 0) {
            dup2(inFd, 0);
            dup2(out[1], 1);
            dup2(terminal >= 0 ? terminal : errFd_, 2);
            close(out[0]);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        // The parent must drop its copy of the pipe's write end, or reading outFd_ would never
        // reach end of file after the child exits.
        close(inFd);
        close(out[1]);
        outFd_ = out[0];
    }
    // Kills and reaps a child that finish did not wait for (finish sets pid_ to -1), so no process
    // or zombie outlives the Child.
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {outFd_, errFd_}) {
            if (fd >= 0) close(fd);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& out() const { return out_; }

    // Reads standard output until `done` holds for what has come, the
    // output ends or `wait` has passed; whether `done` held.
    bool readUntil(const std::function<bool(const std::string&)>& done, Clock::duration wait) {
        // poll waits at most 50 ms at a time, so the deadline and `done` are rechecked even while
        // the program is silent. `done` sees all output so far, not one chunk, so a text split
        // across two reads still matches.
        const auto deadline = Clock::now() + wait;
        while (!done(out_) && outFd_ >= 0 && Clock::now() < deadline) {
            pollfd p{outFd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            const ssize_t got = read(outFd_, buf, sizeof buf);
            // End of file or a read error closes the pipe; outFd_ = -1 ends this loop and makes
            // later calls return done(out_) without reading.
            if (got <= 0) {
                close(outFd_);
                outFd_ = -1;
            } else {
                out_.append(buf, static_cast<std::size_t>(got));
            }
        }
        return done(out_);
    }

    // Reads to the end and waits for the program, at most `seconds` in all;
    // a program still running then is killed and reported.
    ToolRun finish(int seconds = 30) {
        // One deadline bounds both steps: readUntil with a predicate that never holds reads to end
        // of file or the time limit, then waitpid is polled every 10 ms with what is left.
        ToolRun run;
        if (pid_ <= 0) return run;
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        readUntil([](const std::string&) { return false; }, std::chrono::seconds(seconds));
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) usleep(10000);
        // A child that ends by a signal, or is killed here, is not WIFEXITED, so run.status stays
        // -1.
        if (done == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            ADD_FAILURE() << "ykreader did not end";
        } else if (WIFEXITED(status)) {
            run.status = WEXITSTATUS(status);
        }
        // Marks the child as reaped so the destructor does not kill or wait again.
        pid_ = -1;
        run.out = out_;
        // The child's descriptor 2 shares this file's offset, which its writes moved to the end;
        // rewinding is needed to read what it wrote.
        lseek(errFd_, 0, SEEK_SET);
        for (char buf[4096]; ;) {
            const ssize_t got = read(errFd_, buf, sizeof buf);
            if (got <= 0) break;
            run.err.append(buf, static_cast<std::size_t>(got));
        }
        return run;
    }

private:
    // This process's environment with the double in front of libusb.
    static std::vector<std::string> environment(const std::string& usbDevices) {
        // Copies this process's environment, dropping YKUSBDOUBLE_ and ASAN_OPTIONS variables and
        // merging any LD_PRELOAD, then appends controlled values of those three.
        std::vector<std::string> vars;
        std::string preload = YKUSBDOUBLE_PATH;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string v = *e;
            if (v.rfind("YKUSBDOUBLE_", 0) == 0 || v.rfind("ASAN_OPTIONS=", 0) == 0) continue;
            if (v.rfind("LD_PRELOAD=", 0) == 0) {
                // A sanitizer runtime preloaded by the restart stays first.
                const std::string outer = v.substr(11);
                preload = outer.find(YKUSBDOUBLE_PATH) != std::string::npos ? outer : preload + ":" + outer;
                continue;
            }
            vars.push_back(v);
        }
        vars.push_back("LD_PRELOAD=" + preload);
        // Always set, empty when no USB readers are wanted, so an inherited value cannot leak into
        // the run.
        vars.push_back("YKUSBDOUBLE_DEVICES=" + usbDevices);
        const char* asan = std::getenv("ASAN_OPTIONS");
        // Existing sanitizer options are kept and verify_asan_link_order=0 appended, which stops
        // AddressSanitizer aborting when another library is preloaded ahead of its runtime.
        vars.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                       "verify_asan_link_order=0");
        return vars;
    }

    // -1 while no child runs or after finish reaped it.
    pid_t pid_ = -1;
    // -1 once standard output reached end of file.
    int outFd_ = -1;
    int errFd_ = -1;
    // Everything read so far, returned by out() and by finish.
    std::string out_;
};

// Runs ykreader with the arguments (and standard input), at most 30 s.
ToolRun runTool(const std::vector<std::string>& args, const std::string& input = "",
                const std::string& usbDevices = "") {
    // finish resets pid_, so the temporary's destructor only closes descriptors.
    return Child(args, input, usbDevices).finish();
}

// Splits on '\n' without the newlines; a final newline adds no empty element, an empty line in
// between does, e.g. "a\n\nb\n" gives {"a", "", "b"}.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// Upper-case hex, written here independently of the program.
std::string hex(const ykvr::Bytes& bytes) {
    // Two digits per byte, e.g. {0x0A, 0xFF} gives "0AFF"; `two` holds two digits plus the
    // terminator.
    std::string out;
    char two[3];
    for (unsigned b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        out += two;
    }
    return out;
}

// The library's message for a code: 0 Chinese, 1 English.
std::string libraryText(int code, int language) {
    // Zeroed 56-byte buffer, the same size FailuresGiveTheDocumentedExitStatus uses for
    // getErrDescription.
    char text[56] = {};
    getErrDescription(code, language, text);
    return text;
}

// The virtual reader with the sample cards, as `ykvirtual --cards` has them.
class YkreaderE2E : public ::testing::Test {
protected:
    // Runs before each test, so every test starts with a new pseudo-terminal reader and fresh
    // modules. The memory card module is built on `seats`, the same CPU card module the reader
    // has, and the field holds a Classic 1K card with UID 12345678.
    void SetUp() override {
        pty = std::make_unique<ykvr::PtyReader>();
        auto& vr = pty->reader();
        vr.device().setSerialNumber("YKCLI00000000042");
        vr.device().setVersion("YKVR test reader V9");
        seats = std::make_shared<ykvr::CpuCardModule>();
        idModule = std::make_shared<ykvr::IdCardModule>();
        vr.addModule(idModule);
        field = std::make_shared<ykvr::ContactlessModule>();
        field->placeMifare(
            ykvr::MifareClassicCard(ykvr::MifareClassicCard::Layout::Classic1K, ykvr::Bytes{0x12, 0x34, 0x56, 0x78}));
        vr.addModule(field);
        vr.addModule(seats);
        memory = std::make_shared<ykvr::MemoryCardModule>(seats);
        vr.addModule(memory);
    }
    // Runs the tool on this reader.
    ToolRun tool(std::vector<std::string> args, const std::string& input = "") {
        // "-r <this reader's port> -b 115200" goes in front, so every run talks to this fixture's
        // reader; runs needing another port call runTool directly.
        args.insert(args.begin(), {"-r", pty->path(), "-b", "115200"});
        return runTool(args, input);
    }

    std::unique_ptr<ykvr::PtyReader> pty;
    std::shared_ptr<ykvr::CpuCardModule> seats;
    std::shared_ptr<ykvr::IdCardModule> idModule;
    std::shared_ptr<ykvr::ContactlessModule> field;
    std::shared_ptr<ykvr::MemoryCardModule> memory;
};

TEST_F(YkreaderE2E, IdPrintsTheThreeSamplesInUtf8) {
    struct Case {
        ykvr::IdPerson person;
        std::vector<std::string> text;  // English labels
        json fields;                    // expected members of the --json object
    };
    const Case cases[] = {
        {ykvr::sampleResident(),
         {"Type: resident", "Name: 张三", "Sex: male", "Nation: Han", "Birth: 1990-01-01",
          "Address: 示例省样本市测试路1号", "Number: 999999199001010016", "Authority: 样本市公安局",
          "Valid: 2015-01-01 - 2035-01-01"},
         {{"type", "resident"}, {"name", "张三"}, {"sex", "male"}, {"sexCode", "1"}, {"nation", "Han"},
          {"nationCode", "01"}, {"birth", "1990-01-01"}, {"address", "示例省样本市测试路1号"},
          {"number", "999999199001010016"}, {"authority", "样本市公安局"}, {"validFrom", "2015-01-01"},
          {"validUntil", "2035-01-01"}}},
        // The library's name field of a foreigner card ends at the first space
        // of "ANNA SAMPLE"; the authority is the library's GBK text.
        {ykvr::sampleForeigner(),
         {"Type: foreigner", "Name: ANNA", "Sex: female", "Nationality: CAN", "Birth: 1985-03-15",
          "Number: CAN999850315021", "Authority: 公安部/Ministry of Public Security", "Valid: 2020-01-01 - 2030-01-01"},
         {{"type", "foreigner"}, {"name", "ANNA"}, {"sex", "female"}, {"nationality", "CAN"},
          {"birth", "1985-03-15"}, {"number", "CAN999850315021"},
          {"authority", "公安部/Ministry of Public Security"}, {"validUntil", "2030-01-01"}}},
        {ykvr::samplePermit(),
         {"Type: permit", "Name: 李四", "Sex: male", "Birth: 1992-02-02", "Address: 示例区样本街8号",
          "Number: 999999199202020021", "Authority: 样本市公安局", "Valid: 2019-01-01 - 2024-01-01",
          "Pass number: H99000001", "Issue count: 07"},
         {{"type", "permit"}, {"name", "李四"}, {"address", "示例区样本街8号"}, {"passNumber", "H99000001"},
          {"issueCount", "07"}, {"validFrom", "2019-01-01"}}},
    };
    // Each sample card is read twice, as text and as --json, with the module holding only that
    // document.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text[0]);
        idModule->setDocuments({ykvr::makeIdDocument(c.person)});
        const ToolRun text = tool({"id"});
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_EQ(lines(text.out), c.text);

        const ToolRun js = tool({"--json", "id"});
        ASSERT_EQ(js.status, 0) << js.err;
        const json got = json::parse(js.out);
        // value() yields null for a missing key, so an absent member fails against its expected
        // value; members not listed are not checked.
        for (const auto& [key, value] : c.fields.items()) EXPECT_EQ(got.value(key, json()), value) << key;
    }
    // Chinese words and labels.
    idModule->setDocuments({ykvr::makeIdDocument(ykvr::sampleResident())});
    const std::vector<std::string> zh = lines(tool({"--lang", "zh", "id"}).out);
    ASSERT_GE(zh.size(), 4u);
    EXPECT_EQ(zh[1], "姓名: 张三");
    EXPECT_EQ(zh[2], "性别: 男");
    EXPECT_EQ(zh[3], "民族: 汉");
}

TEST_F(YkreaderE2E, InfoShowsTheDevice) {
    const ToolRun text = tool({"info"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("serial number:    YKCLI00000000042\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("hardware version: YKVR test reader V9\n"), std::string::npos) << text.out;

    const unsigned char config[4] = {0xCA, 0xFE, 0x00, 0x42};
    uint64_t h = 0;  // written through the library like any program would
    // The configuration is written through the library on the same port and the handle closed
    // before the tool opens that port.
    ASSERT_EQ(ykDevOpen(pty->path().c_str(), "115200", &h), 0);
    ASSERT_EQ(ykDevWriteConfig(static_cast<int64_t>(h), 0, 4, config), 0);
    ykDevClose(static_cast<int64_t>(h));
    // --config-bytes 4 reads back the four bytes just written, shown as hex "CAFE0042".
    const ToolRun js = tool({"--json", "info", "--config-bytes", "4"});
    ASSERT_EQ(js.status, 0) << js.err;
    const json got = json::parse(js.out);
    EXPECT_EQ(got["serialNumber"], "YKCLI00000000042");
    EXPECT_EQ(got["hardwareVersion"], "YKVR test reader V9");
    EXPECT_EQ(got["config"], "CAFE0042");
}

TEST_F(YkreaderE2E, ApduExplainsTheStatusWords) {
    // SELECT of the master file, then an instruction the card does not know.
    const ToolRun text = tool({"apdu", "00A4000002 3F00", "00EE000000"});
    EXPECT_EQ(text.status, 0) << text.err;
    const auto out = lines(text.out);
    // One ATR line, then a "> command" and a "< response" line per APDU: 1 + 2 × 2 = 5.
    ASSERT_EQ(out.size(), 5u) << text.out;
    EXPECT_EQ(out[0].rfind("ATR: 3B", 0), 0u) << out[0];
    EXPECT_EQ(out[1], "> 00A40000023F00");
    // The success response may carry data before its status word, so only the last 15 characters
    // are compared.
    EXPECT_EQ(out[2].substr(out[2].size() - 15), " 9000 (success)") << out[2];
    EXPECT_EQ(out[4], "< 6D00 (instruction not supported)");

    // The same APDUs from standard input, as JSON.
    const ToolRun js = tool({"--json", "apdu", "-i"}, "00A40000023F00\n\n00EE000000\n");
    ASSERT_EQ(js.status, 0) << js.err;
    const json got = json::parse(js.out);
    ASSERT_EQ(got["exchanges"].size(), 2u);
    EXPECT_EQ(got["exchanges"][0]["sw"], "9000");
    EXPECT_EQ(got["exchanges"][1]["sw"], "6D00");
    EXPECT_EQ(got["exchanges"][1]["meaning"], "instruction not supported");
    EXPECT_EQ(got["atr"].get<std::string>().rfind("3B", 0), 0u);
}

TEST_F(YkreaderE2E, MifareWritesReadsAndDumps) {
    const std::string data = "00112233445566778899AABBCCDDEEFF";
    // Written without a key option; the read then gives key FFFFFFFFFFFF and type A explicitly and
    // must see the same 16 bytes.
    const ToolRun w = tool({"mifare", "write", "5", data});
    EXPECT_EQ(w.status, 0) << w.err;
    const ToolRun r = tool({"--json", "mifare", "read", "5", "-k", "FFFFFFFFFFFF", "-t", "A"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json got = json::parse(r.out);
    EXPECT_EQ(got["uid"], "12345678");
    EXPECT_EQ(got["data"], data);

    const ToolRun dump = tool({"--json", "mifare", "dump", "--sectors", "2"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    const json blocks = json::parse(dump.out)["blocks"];
    // Two sectors of four blocks each in Classic 1K: 8 blocks, indexed by block number, so
    // blocks[5] is block 5 and blocks[7] is the last block of sector 1.
    ASSERT_EQ(blocks.size(), 8u);
    EXPECT_EQ(blocks[5]["block"], 5);
    EXPECT_EQ(blocks[5]["data"], data);
    EXPECT_EQ(blocks[7]["sector"], 1);
}

TEST_F(YkreaderE2E, MemoryCardWriteAndReadBack) {
    memory->insert(ykvr::MemoryChip::At24C02);
    const ToolRun w = tool({"mem", "write", "--type", "24c02", "16", "A1B2C3"});
    EXPECT_EQ(w.status, 0) << w.err;
    const ToolRun r = tool({"--json", "mem", "read", "--type", "24c02", "15", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Three bytes were written at 16; five read from 15 give ten hex digits, with bytes 16 to 18
    // at characters 2 to 7.
    const std::string bytes = json::parse(r.out)["data"];
    EXPECT_EQ(bytes.substr(2, 6), "A1B2C3");
    EXPECT_EQ(bytes.size(), 10u);
}

TEST_F(YkreaderE2E, FailuresGiveTheDocumentedExitStatus) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* stderrHas;  // part of the message on standard error
    };
    // Takes out the identity card and the card of slot 0, which the "no identity card" and "no
    // card for the APDUs" cases need.
    idModule->setState(ykvr::IdCardModule::CardState::NoCard);
    seats->removeCard(0);
    const Case cases[] = {
        {"no reader", {"-r", "/dev/ykreader-no-such-port", "info"}, 3, "cannot open /dev/ykreader-no-such-port"},
        {"no USB reader", {"-r", "USB", "info"}, 3, "cannot open USB: "},
        {"no identity card", {"id"}, 4, "(-28)"},
        {"no card for the APDUs", {"apdu", "00A4000002 3F00"}, 4, "reset of slot 0: "},
        {"wrong Mifare key", {"mifare", "read", "4", "-k", "112233445566"}, 1, "(-29)"},
        {"wrong Mifare key, Chinese text", {"--lang", "zh", "mifare", "read", "4", "-k", "112233445566"}, 1, "(-29)"},
        {"APDU not hex", {"apdu", "00A4XX"}, 2, "not hex"},
        {"key too short", {"mifare", "read", "4", "-k", "FFFF"}, 2, "12 hex digits"},
        {"unknown subcommand", {"frobnicate"}, 2, "frobnicate"},
        {"no subcommand", {}, 2, ""},
        {"unknown language", {"--lang", "fr", "info"}, 2, ""},
        {"memory range", {"mem", "read", "--type", "4442", "250", "10"}, 2, "256 bytes"},
        {"baud rate not offered", {"-r", pty->path(), "-b", "1234", "info"}, 2, "1234 not in"},
        {"slot out of range", {"apdu", "-s", "6", "00A4000000"}, 2, "--slot"},
        {"beep value out of range", {"beep", "1", "256"}, 2, "256 not in range"},
        {"display line out of range", {"lcd", "--row", "4", "x"}, 2, "--row"},
        {"PIN time-out of 0 s", {"pin", "--timeout", "0"}, 2, "--timeout"},
    };
    std::string english, chinese;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        // Cases that name their own -r port go through runTool, so tool() does not put this
        // reader's port in front of theirs.
        const bool ownReader = !args.empty() && args[0] == "-r";
        // Cleared per case, so commands() shows only what this run sent.
        pty->reader().clearLog();
        const ToolRun run = ownReader ? runTool(args) : tool(args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        // Bad arguments are refused before the reader is opened.
        if (c.status == 2) {
            EXPECT_TRUE(pty->reader().commands().empty());
        }
        // An empty stderrHas matches any standard error.
        EXPECT_NE(run.err.find(c.stderrHas), std::string::npos) << run.err;
        // Standard output must stay empty on failure, except for status 2 runs, whose standard
        // output is not checked.
        EXPECT_TRUE(run.out.empty() || c.status == 2) << run.out;
        if (std::string(c.what) == "wrong Mifare key") english = run.err;
        if (std::string(c.what) == "wrong Mifare key, Chinese text") chinese = run.err;
    }
    // --lang picks the library's message language.
    char en[56] = {}, zh[56] = {};
    // The same code -29 in both languages: 1 English, 0 Chinese; each run's standard error must
    // hold its text.
    getErrDescription(-29, 1, en);
    getErrDescription(-29, 0, zh);
    EXPECT_NE(english.find(en), std::string::npos) << english;
    EXPECT_NE(chinese.find(zh), std::string::npos) << chinese;
}

TEST_F(YkreaderE2E, DetectNamesTheCardOfEachSeat) {
    // Seat 3 empty; slots 2, 4 and 5 keep their SAM cards, whose sample is samCard(slot - 1), e.g.
    // slot 4 → samCard(3).
    seats->removeCard(3);
    auto processor = [](const ykvr::IsoCard& card) { return "processor card, ATR " + hex(card.atr()); };
    const std::string user = processor(ykvr::IsoCard::userCard());

    const ToolRun js = tool({"--json", "detect"});
    ASSERT_EQ(js.status, 0) << js.err;
    json contact = json::array();
    for (int slot : {0, 2, 3, 4, 5}) {
        const bool sam = slot >= 2;
        if (slot == 3) {
            contact.push_back({{"slot", 3}, {"present", false}});
            continue;
        }
        const ykvr::IsoCard card = sam ? ykvr::IsoCard::samCard(static_cast<std::uint8_t>(slot - 1))
                                       : ykvr::IsoCard::userCard();
        contact.push_back({{"slot", slot}, {"present", true}, {"type", "processor"}, {"atr", hex(card.atr())}});
    }
    const json expected{
        {"contact", contact},
        {"contactless",
         {{"present", true}, {"type", "Mifare Classic 1K"}, {"uid", "12345678"}, {"atqa", "0004"}, {"sak", "08"}}},
        {"idcard", {{"present", true}}},
    };
    // The whole JSON object is compared, so any extra or missing member fails.
    EXPECT_EQ(json::parse(js.out), expected);
    EXPECT_FALSE(seats->powered(0)) << "detect leaves the cards powered down";

    // Each case changes the reader further.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string seat0, field, idCard;
    };
    // The arrange steps add up: each case starts from the reader the previous one left, and the
    // first changes nothing.
    const Case cases[] = {
        {"the sample cards", [] {}, user, "Mifare Classic 1K, UID 12345678", "present"},
        {"processor card in the field, no identity card",
         [&] {
             field->placeCpuCard(ykvr::TypeACpuCard{});
             idModule->setState(ykvr::IdCardModule::CardState::NoCard);
         },
         user, "processor card (ISO 14443-4), UID 08594B56", "no card"},
        {"SLE4442 card in the contact slot, empty field",
         [&] {
             memory->insert(ykvr::MemoryChip::Sle4442);
             field->removeTypeA();
         },
         "SLE4442 memory card", "no card", "no card"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        const ToolRun run = tool({"detect"});
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> want{"slot 0: " + c.seat0,
                                            "slot 2: " + processor(ykvr::IsoCard::samCard(1)),
                                            "slot 3: no card",
                                            "slot 4: " + processor(ykvr::IsoCard::samCard(3)),
                                            "slot 5: " + processor(ykvr::IsoCard::samCard(4)),
                                            "contactless: " + c.field,
                                            "identity card: " + c.idCard};
        EXPECT_EQ(lines(run.out), want);
    }
}

TEST_F(YkreaderE2E, ListShowsUsbReadersAndProbedPorts) {
    // Two USB readers as VID:PID:serial, comma separated, handed to the double through
    // YKUSBDOUBLE_DEVICES.
    const std::string usb = "0483:594B:YKUSB00000000001,10C4:82CD:YKUSB00000000002";
    // A pseudo-terminal on which nothing answers, and a second reader.
    int master = -1, slave = -1;
    char silentName[256] = {};
    // The master stays open until both runs finish, so the silent port exists while it is probed;
    // the slave is not needed here.
    ASSERT_EQ(openpty(&master, &slave, silentName, nullptr, nullptr), 0);
    close(slave);
    const std::string silent = silentName;
    ykvr::PtyReader other;
    other.reader().device().setSerialNumber("YKCLI00000000043");
    other.reader().device().setVersion("YKVR second reader");

    // Both run at once: each waits out the silent port's probe.
    Child text({"list", "--probe", pty->path(), "--probe", silent}, "", usb);
    Child js({"--json", "list", "--probe", other.path(), "--probe", silent}, "", usb);
    const ToolRun t = text.finish();
    const ToolRun j = js.finish();
    close(master);
    EXPECT_EQ(t.status, 0) << t.err;
    // USB readers first, numbered from 1, then each probed port in the order given.
    const std::vector<std::string> want{"USB1  YKUSB00000000001", "USB2  YKUSB00000000002",
                                        pty->path() + "  YKCLI00000000042  YKVR test reader V9",
                                        silent + "  (no reader answers)"};
    EXPECT_EQ(lines(t.out), want);
    ASSERT_EQ(j.status, 0) << j.err;
    const json expected{
        {"usb",
         {{{"port", "USB1"}, {"serialNumber", "YKUSB00000000001"}},
          {{"port", "USB2"}, {"serialNumber", "YKUSB00000000002"}}}},
        {"serial",
         {{{"port", other.path()},
           {"answers", true},
           {"serialNumber", "YKCLI00000000043"},
           {"hardwareVersion", "YKVR second reader"}},
          {{"port", silent}, {"answers", false}}}},
    };
    EXPECT_EQ(json::parse(j.out), expected);

    // The port names listed open those readers.
    for (const char* port : {"USB1", "USB2"}) {
        SCOPED_TRACE(port);
        const ToolRun info = runTool({"-r", port, "--json", "info", "--config-bytes", "0"}, "", usb);
        ASSERT_EQ(info.status, 0) << info.err;
        // port[3] is the digit after "USB", e.g. "USB2" → '2' → "YKUSB00000000002".
        EXPECT_EQ(json::parse(info.out)["serialNumber"], std::string("YKUSB0000000000") + port[3]);
    }

    // No USB devices and no probes: status 3, with one line on standard output and the reason on
    // standard error.
    const ToolRun none = runTool({"list"});
    EXPECT_EQ(none.status, 3);
    EXPECT_EQ(none.out, "no USB reader\n");
    EXPECT_NE(none.err.find("no USB reader attached"), std::string::npos) << none.err;
}

TEST_F(YkreaderE2E, BeepAndLedsReachTheReader) {
    struct Case {
        std::vector<std::string> args;
        std::string text;
        json done;         // the --json answer
        uint16_t code;     // command the reader receives
        ykvr::Bytes data;  // and its data
    };
    // Each case runs twice, as text and as --json; the log is cleared per run, so exactly one
    // command of that code must arrive.
    const Case cases[] = {
        {{"beep"}, "beep 1 1 1", {{"beep", {1, 1, 1}}}, 0x0002, {1, 1, 1}},
        {{"beep", "20", "3", "255"}, "beep 20 3 255", {{"beep", {20, 3, 255}}}, 0x0002, {20, 3, 255}},
        // The reader takes the four switches as one byte, LED 1 in bit 3.
        {{"led", "1", "0", "1"}, "LEDs on off on off", {{"leds", {1, 0, 1, 0}}}, 0x0003, {0x0A}},
        {{"led", "0", "0", "0", "1"}, "LEDs off off off on", {{"leds", {0, 0, 0, 1}}}, 0x0003, {0x01}},
    };
    auto& vr = pty->reader();
    for (const Case& c : cases) {
        for (const bool asJson : {false, true}) {
            SCOPED_TRACE(c.text + (asJson ? " (JSON)" : ""));
            vr.clearLog();
            std::vector<std::string> args = c.args;
            if (asJson) args.insert(args.begin(), "--json");
            const ToolRun run = tool(args);
            ASSERT_EQ(run.status, 0) << run.err;
            if (asJson) {
                EXPECT_EQ(json::parse(run.out), c.done);
            } else {
                EXPECT_EQ(run.out, c.text + "\n");
            }
            const auto sent = vr.commands(c.code);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].data, c.data);
        }
    }
}

// Lit pixels of a window of the display's text art.
int litPixels(const std::string& art, int x, int y, int width, int height) {
    // The art has one string line per display row, each kWidth characters plus '\n', so pixel
    // (column, row) is at row × kLine + column; at() throws outside the art.
    constexpr int kLine = ykvr::LcdModule::kWidth + 1;  // with its '\n'
    int lit = 0;
    for (int row = y; row < y + height; ++row) {
        for (int column = x; column < x + width; ++column) lit += art.at(static_cast<std::size_t>(row * kLine + column)) == '#';
    }
    return lit;
}

TEST_F(YkreaderE2E, LcdShowsTheTextWhereAsked) {
    ykvr::LcdModule& lcd = pty->reader().lcd();
    // Three 8 x 16 characters and two 16 x 16 ones from cell 2 of line 1.
    const std::string text = "Hi 你好";
    const ToolRun run = tool({"lcd", "--row", "1", "--column", "2", text});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "shown at line 1, cell 2: " + text + "\n");
    const std::string art = lcd.textArt();
    struct Cells {
        int first, count;
        bool lit;
    };
    for (const Cells& c : {Cells{2, 1, true}, Cells{3, 1, true}, Cells{4, 1, false}, Cells{5, 2, true}, Cells{7, 2, true}}) {
        EXPECT_EQ(litPixels(art, 8 * c.first, 16, 8 * c.count, 16) > 0, c.lit) << "cell " << c.first << "\n" << art;
    }
    // Cells 2 to 8 are x = 16 to 72, a 56-pixel-wide window; the total equals that window's count
    // only if nothing outside it is lit.
    EXPECT_EQ(litPixels(art, 0, 0, 128, 64), litPixels(art, 16, 16, 56, 16)) << "lit outside the text\n" << art;
    // The same picture as the library draws for that text and place.
    lcd.clear();
    uint64_t h = 0;
    ASSERT_EQ(ykDevOpen(pty->path().c_str(), "115200", &h), 0);
    EXPECT_EQ(ykLcdDispInfo(static_cast<int64_t>(h), 1, 2, text.c_str()), 0);
    ykDevClose(static_cast<int64_t>(h));
    EXPECT_EQ(lcd.textArt(), art);

    // --clear darkens the rest first.
    lcd.drawBlocks(64, 48, ykvr::Bytes(16, 0xFF));
    const ToolRun js = tool({"--json", "lcd", "--clear", "A"});
    ASSERT_EQ(js.status, 0) << js.err;
    EXPECT_EQ(json::parse(js.out), (json{{"row", 0}, {"column", 0}, {"text", "A"}, {"cleared", true}}));
    const std::string cleared = lcd.textArt();
    EXPECT_GT(litPixels(cleared, 0, 0, 8, 16), 0) << cleared;
    // After --clear only the first cell, holding "A", may have lit pixels, and exactly one clear
    // request must have arrived.
    EXPECT_EQ(litPixels(cleared, 0, 0, 128, 64), litPixels(cleared, 0, 0, 8, 16)) << cleared;
    EXPECT_EQ(lcd.clearRequests().size(), 1u);
}

TEST_F(YkreaderE2E, PinSwipeAndScanArePrinted) {
    auto& vr = pty->reader();
    const std::string track1 = "%B6222020200112233^SAMPLE/CARD^4912101?";
    const std::string track2 = "6222020200112233=4912101";
    const std::string url = "https://pay.example/q?id=7&n=二维码";
    struct Case {
        const char* what;
        std::function<void()> user;  // what the user does, once per run
        std::vector<std::string> args;
        std::vector<std::string> text;
        json fields;
    };
    // The user action runs before each of the two runs of a case, since each run consumes it.
    const Case cases[] = {
        {"PIN", [&] { vr.pinPad().type("40213"); }, {"pin", "--timeout", "9", "--length", "5"}, {"40213"},
         {{"pin", "40213"}}},
        {"swipe", [&] { vr.magStripe().queueSwipe(track1, track2, std::string()); }, {"mag"},
         {"track 1: " + track1, "track 2: " + track2, "track 3: "},
         {{"track1", track1}, {"track2", track2}, {"track3", ""}}},
        {"QR text", [&] { vr.qr().queueScan(url); }, {"qr"}, {url},
         {{"text", url}, {"hex", hex(ykvr::Bytes(url.begin(), url.end()))}}},
        // Control characters make a code binary: it is shown in hex.
        {"QR bytes", [&] { vr.qr().queueScan(ykvr::Bytes{0x00, 0x01, 0x41, 0x42}); }, {"qr", "--timeout", "5"},
         {"00014142"}, {{"hex", "00014142"}}},
    };
    for (const Case& c : cases) {
        for (const bool asJson : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (asJson ? " (JSON)" : ""));
            c.user();
            std::vector<std::string> args = c.args;
            if (asJson) args.insert(args.begin(), "--json");
            const ToolRun run = tool(args);
            ASSERT_EQ(run.status, 0) << run.err;
            if (asJson) {
                EXPECT_EQ(json::parse(run.out), c.fields);
            } else {
                EXPECT_EQ(lines(run.out), c.text);
            }
        }
    }
    // The options reached the reader.
    const auto pin = vr.pinPad().entryRequests();
    ASSERT_FALSE(pin.empty());
    EXPECT_EQ(pin.back().seconds, 9);
    EXPECT_EQ(pin.back().p3, 5);
    // The mag run gave no --timeout, so command 0x000F, which carries the mag wait as the next
    // test shows, holds 20; 0xC170 holds 5 from the last QR run.
    EXPECT_EQ(vr.commands(0x000F).back().data, ykvr::Bytes{20});  // the default wait
    EXPECT_EQ(vr.commands(0xC170).back().data, ykvr::Bytes{5});
}

TEST_F(YkreaderE2E, PeripheralFailuresGiveTheLibraryMessage) {
    auto& vr = pty->reader();
    struct Case {
        const char* what;
        std::function<void()> user;
        std::vector<std::string> args;
        int code;      // the library's result
        int language;  // of getErrDescription: 0 Chinese, 1 English
    };
    const Case cases[] = {
        {"PIN entry cancelled", [&] { vr.pinPad().cancelNext(); }, {"pin"}, -49, 1},
        {"PIN entry cancelled, Chinese", [&] { vr.pinPad().cancelNext(); }, {"--lang", "zh", "pin"}, -49, 0},
        {"no swipe in time", [] {}, {"mag", "--timeout", "1"}, -56, 1},
        {"no swipe in time, Chinese", [] {}, {"--lang", "zh", "mag", "--timeout", "1"}, -56, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.user();
        const ToolRun run = tool(c.args);
        // Peripheral failures give status 1, nothing on standard output, and ": <library text>
        // (<code>)" on standard error, e.g. ": " + libraryText(-56, 1) + " (-56)".
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        const std::string message = ": " + libraryText(c.code, c.language) + " (" + std::to_string(c.code) + ")";
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
    // The last mag run asked the reader to wait 1 second.
    EXPECT_EQ(vr.commands(0x000F).back().data, ykvr::Bytes{1});
}

TEST_F(YkreaderE2E, IdWaitPrintsEachNewCardUntilInterrupted) {
    idModule->setDocuments({ykvr::makeIdDocument(ykvr::sampleResident())});
    // Child is used directly, with this reader's port given by hand, because the program runs
    // until it is interrupted and must be read while it runs.
    Child child({"-r", pty->path(), "-b", "115200", "id", "--wait"});
    auto has = [](const std::string& text) {
        return [text](const std::string& out) { return out.find(text) != std::string::npos; };
    };
    ASSERT_TRUE(child.readUntil(has("Valid: 2015-01-01 - 2035-01-01\n"), std::chrono::seconds(15))) << child.out();

    // The card read again is not printed again.
    const std::string first = child.out();
    // Waits until the module has been read at least twice more, so the unchanged card has really
    // been read again.
    const std::size_t reads = idModule->reads();
    for (const auto until = Clock::now() + std::chrono::seconds(10); idModule->reads() < reads + 2 && Clock::now() < until;)
        usleep(20000);
    EXPECT_GE(idModule->reads(), reads + 2);
    // A further 200 ms of reading catches any late repeat; the output must be unchanged.
    child.readUntil([](const std::string&) { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(child.out(), first);

    // Another person's card.
    idModule->setDocuments({ykvr::makeIdDocument(ykvr::samplePermit())});
    ASSERT_TRUE(child.readUntil(has("Issue count: 07\n"), std::chrono::seconds(15))) << child.out();
    // SIGINT ends the waiting loop, and the program must still exit with status 0.
    kill(child.pid(), SIGINT);
    const ToolRun run = child.finish(10);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> out = lines(run.out);
    ASSERT_EQ(out.size(), 20u) << run.out;  // 9 lines, a blank one, 10 lines
    EXPECT_EQ(out[0], "Type: resident");
    EXPECT_EQ(out[1], "Name: 张三");
    EXPECT_EQ(out[9], "");
    EXPECT_EQ(out[10], "Type: permit");
    EXPECT_EQ(out[11], "Name: 李四");
    EXPECT_EQ(out[19], "Issue count: 07");
}

// Dumps draw a progress bar on standard error only when it is a terminal;
// the bar ends at 100 % and its line is cleared, the dump itself unchanged.
TEST_F(YkreaderE2E, DumpsShowProgressOnATerminalOnly) {
    memory->insert(ykvr::MemoryChip::Sle4428);
    // With standard error in a file, the dump writes no progress at all; the 4428 dump is 64
    // output lines.
    const ToolRun plain = tool({"mem", "dump", "--type", "4428"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n'), 64);

    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Standard error is the slave side; the parent's copy is closed next, so reading the master
    // fails once the child exits and closes it.
    Child child({"-r", pty->path(), "-b", "115200", "mem", "dump", "--type", "4428"}, "", "", slave);
    close(slave);
    std::string screen;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Collects everything the program draws on the terminal for at most 30 s, ending early when
    // the program has ended.
    while (Clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            if (waitpid(child.pid(), nullptr, WNOHANG) != 0) break;
            continue;
        }
        char buf[1024];
        const ssize_t got = read(master, buf, sizeof buf);
        if (got <= 0) break;  // the program ended: the terminal hung up
        screen.append(buf, static_cast<std::size_t>(got));
    }
    close(master);
    const ToolRun run = child.finish();
    EXPECT_EQ(run.status, 0);
    // The dump on standard output equals the one run without a terminal.
    EXPECT_EQ(run.out, plain.out);
    EXPECT_NE(screen.find("bytes ["), std::string::npos) << screen;
    EXPECT_NE(screen.find("] 100%"), std::string::npos) << screen;
    // "\r\033[K" returns to the line's start and erases to its end; the last one must be the very
    // end of what was drawn, so the bar's line is left empty.
    const std::size_t clear = screen.rfind("\r\033[K");
    ASSERT_NE(clear, std::string::npos) << screen;
    EXPECT_EQ(screen.substr(clear), "\r\033[K");
}

}  // namespace
#endif  // nlohmann-json
