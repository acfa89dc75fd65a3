// ykreader end to end: the built program, run as a process against a
// virtual reader on a pseudo-terminal, its output (text and --json, read
// back with nlohmann-json) and its exit status.
// Built only where nlohmann-json is installed (ykreader needs it too).
#if __has_include(<nlohmann/json.hpp>)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ContactlessCard.h"
#include "CpuCard.h"
#include "IdCardModule.h"
#include "MemoryCard.h"
#include "PtyReader.h"
#include "ykReader.h"

namespace {

using nlohmann::json;

std::string buildPath(const std::string& relative) {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
    dir = dir.substr(0, dir.rfind('/'));  // <build>/tests
    return dir + "/" + relative;
}

struct ToolRun {
    int status = -1;  // exit status, -1 when killed or not run
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs ykreader with the arguments (and standard input), at most 30 s.
ToolRun runTool(const std::vector<std::string>& args, const std::string& input = "") {
    ToolRun run;
    const std::string program = buildPath("../ykreader");
    if (access(program.c_str(), X_OK) != 0) {
        ADD_FAILURE() << "build ykreader first: " << program;
        return run;
    }
    char outName[] = "/tmp/ykreader_out_XXXXXX";
    char errName[] = "/tmp/ykreader_err_XXXXXX";
    char inName[] = "/tmp/ykreader_in_XXXXXX";
    const int outFd = mkstemp(outName), errFd = mkstemp(errName), inFd = mkstemp(inName);
    if (outFd < 0 || errFd < 0 || inFd < 0) {
        ADD_FAILURE() << "mkstemp failed";
        return run;
    }
    if (write(inFd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) ADD_FAILURE() << "write";
    lseek(inFd, 0, SEEK_SET);
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(inFd, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) usleep(10000);
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "ykreader did not end";
    } else if (WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    run.out = slurp(outName);
    run.err = slurp(errName);
    for (int fd : {outFd, errFd, inFd}) close(fd);
    for (const char* name : {outName, errName, inName}) unlink(name);
    return run;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// The virtual reader with the sample cards, as `ykvirtual --cards` has them.
class YkreaderE2E : public ::testing::Test {
protected:
    void SetUp() override {
        pty = std::make_unique<ykvr::PtyReader>();
        auto& vr = pty->reader();
        vr.device().setSerialNumber("YKCLI00000000042");
        vr.device().setVersion("YKVR test reader V9");
        seats = std::make_shared<ykvr::CpuCardModule>();
        idModule = std::make_shared<ykvr::IdCardModule>();
        vr.addModule(idModule);
        auto field = std::make_shared<ykvr::ContactlessModule>();
        field->placeMifare(
            ykvr::MifareClassicCard(ykvr::MifareClassicCard::Layout::Classic1K, ykvr::Bytes{0x12, 0x34, 0x56, 0x78}));
        vr.addModule(field);
        vr.addModule(seats);
        memory = std::make_shared<ykvr::MemoryCardModule>(seats);
        vr.addModule(memory);
    }
    // Runs the tool on this reader.
    ToolRun tool(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"-r", pty->path(), "-b", "115200"});
        return runTool(args, input);
    }

    std::unique_ptr<ykvr::PtyReader> pty;
    std::shared_ptr<ykvr::CpuCardModule> seats;
    std::shared_ptr<ykvr::IdCardModule> idModule;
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text[0]);
        idModule->setDocuments({ykvr::makeIdDocument(c.person)});
        const ToolRun text = tool({"id"});
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_EQ(lines(text.out), c.text);

        const ToolRun js = tool({"--json", "id"});
        ASSERT_EQ(js.status, 0) << js.err;
        const json got = json::parse(js.out);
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
    ASSERT_EQ(ykDevOpen(pty->path().c_str(), "115200", &h), 0);
    ASSERT_EQ(ykDevWriteConfig(static_cast<int64_t>(h), 0, 4, config), 0);
    ykDevClose(static_cast<int64_t>(h));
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
    ASSERT_EQ(out.size(), 5u) << text.out;
    EXPECT_EQ(out[0].rfind("ATR: 3B", 0), 0u) << out[0];
    EXPECT_EQ(out[1], "> 00A40000023F00");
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
    idModule->setState(ykvr::IdCardModule::CardState::NoCard);
    const Case cases[] = {
        {"no reader", {"-r", "/dev/ykreader-no-such-port", "info"}, 3, "cannot open /dev/ykreader-no-such-port"},
        {"no identity card", {"id"}, 4, "(-28)"},
        {"wrong Mifare key", {"mifare", "read", "4", "-k", "112233445566"}, 1, "(-29)"},
        {"wrong Mifare key, Chinese text", {"--lang", "zh", "mifare", "read", "4", "-k", "112233445566"}, 1, "(-29)"},
        {"APDU not hex", {"apdu", "00A4XX"}, 2, "not hex"},
        {"key too short", {"mifare", "read", "4", "-k", "FFFF"}, 2, "12 hex digits"},
        {"unknown subcommand", {"frobnicate"}, 2, ""},
        {"no subcommand", {}, 2, ""},
        {"unknown language", {"--lang", "fr", "info"}, 2, ""},
        {"memory range", {"mem", "read", "--type", "4442", "250", "10"}, 2, "256 bytes"},
    };
    std::string english, chinese;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        const bool ownReader = !args.empty() && args[0] == "-r";
        const ToolRun run = ownReader ? runTool(args) : tool(args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.err.find(c.stderrHas), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty() || c.status == 2) << run.out;
        if (std::string(c.what) == "wrong Mifare key") english = run.err;
        if (std::string(c.what) == "wrong Mifare key, Chinese text") chinese = run.err;
    }
    // --lang picks the library's message language.
    char en[56] = {}, zh[56] = {};
    getErrDescription(-29, 1, en);
    getErrDescription(-29, 0, zh);
    EXPECT_NE(english.find(en), std::string::npos) << english;
    EXPECT_NE(chinese.find(zh), std::string::npos) << chinese;
}

}  // namespace
#endif  // nlohmann-json
