// The option "nowait" of the open's parameter text and YKREADER_NOWAIT:
// which texts turn the answer-driven exchange on, what the rest of the text
// becomes, and that a reader opened so has it on from its probe onwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "PtyReader.h"
#include "YkdpReader.h"
#include "api/ReaderFactory.h"
#include "protocol/Protocol.h"
#include "reader/Reader.h"

using yk::api::OpenOptions;
using yk::api::parseOpenOptions;

namespace {

TEST(OpenOptions, NowaitFieldsAreTakenOutAndTheRestKeepsItsMeaning) {
    struct Case {
        const char* text;
        bool usb;
        const char* environment;
        const char* rest;
        bool answerDriven;
    };
    const Case cases[] = {
        // Serial: after the baud rate, alone or with the family, in any order.
        {"115200", false, nullptr, "115200", false},
        {"115200,nowait", false, nullptr, "115200", true},
        {"115200,ykdp,nowait", false, nullptr, "115200,ykdp", true},
        {"115200,nowait,ykdp", false, nullptr, "115200,ykdp", true},
        {"9600,nowait,nowait", false, nullptr, "9600", true},
        // Not the option: left in the text as it is, switch off.
        {"115200,ykdp", false, nullptr, "115200,ykdp", false},
        {"115200,fast", false, nullptr, "115200,fast", false},
        {"115200,ykdp,fast", false, nullptr, "115200,ykdp,fast", false},
        {"115200,NOWAIT", false, nullptr, "115200,NOWAIT", false},
        {"115200,nowait2", false, nullptr, "115200,nowait2", false},
        {"115200, nowait", false, nullptr, "115200, nowait", false},
        {"115200,,nowait", false, nullptr, "115200,", true},
        // The first field of a serial text is the baud rate, never the option.
        {"nowait", false, nullptr, "nowait", false},
        {"", false, nullptr, "", false},
        // USB: the text itself, or any of its fields.
        {"nowait", true, nullptr, "", true},
        {"", true, nullptr, "", false},
        {"x,nowait", true, nullptr, "x", true},
        {"nowait,x", true, nullptr, "x", true},
        {"nowaitx", true, nullptr, "nowaitx", false},
        // The environment: "1" turns it on, nothing else does.
        {"115200", false, "1", "115200", true},
        {"", true, "1", "", true},
        {"115200,ykdp", false, "1", "115200,ykdp", true},
        {"115200,nowait", false, "0", "115200", true},
        {"115200", false, "0", "115200", false},
        {"115200", false, "", "115200", false},
        {"115200", false, "yes", "115200", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + (c.usb ? "\" USB" : "\" serial") + " env " +
                     (c.environment != nullptr ? c.environment : "(unset)"));
        const OpenOptions o = parseOpenOptions(c.text, c.usb, c.environment);
        EXPECT_EQ(o.portParameters, c.rest);
        EXPECT_EQ(o.answerDriven, c.answerDriven);
    }
}

// Sets or clears YKREADER_NOWAIT for one scope.
class NoWaitVariable {
public:
    explicit NoWaitVariable(const char* value) {
        if (value != nullptr) {
            setenv(yk::api::kNoWaitVariable, value, 1);
        } else {
            unsetenv(yk::api::kNoWaitVariable);
        }
    }
    ~NoWaitVariable() { unsetenv(yk::api::kNoWaitVariable); }
    NoWaitVariable(const NoWaitVariable&) = delete;
    NoWaitVariable& operator=(const NoWaitVariable&) = delete;
};

struct Opened {
    int rc = -1;
    int family = -1;
    bool answerDriven = false;
    std::string parameters;
};

Opened open(const std::string& path, const std::string& text) {
    Opened o;
    std::unique_ptr<yk::reader::Reader> reader;
    o.rc = yk::api::createReader(path, text, reader);
    if (o.rc == 0 && reader) {
        const yk::reader::protocol::Protocol* protocol = reader->impl().protocol();
        o.family = protocol->familyNumber();
        o.answerDriven = protocol->answerDriven();
        o.parameters = reader->portParameters();
        reader->Close();
    }
    return o;
}

// Through reader creation on virtual readers of both families: the family
// is chosen as without the option, the port gets the text without it, and
// the protocol has the switch as asked (the probe already ran with it).
TEST(OpenOptions, ReaderCreationAppliesTheSwitch) {
    ykvr::PtyReader ykrp;
    ykvr::YkdpPtyReader ykdp;
    struct Case {
        bool ykdpDevice;
        const char* text;
        const char* environment;
        int family;
        bool answerDriven;
        const char* parameters;
    };
    const Case cases[] = {
        {false, "115200", nullptr, 0, false, "115200"},
        {false, "115200,nowait", nullptr, 0, true, "115200"},
        {false, "115200,fast", nullptr, 0, false, "115200,fast"},
        {false, "115200,ykdp,fast", nullptr, 0, false, "115200,ykdp,fast"},
        {false, "115200", "1", 0, true, "115200"},
        {false, "115200", "0", 0, false, "115200"},
        {true, "115200,ykdp,nowait", nullptr, 256, true, "115200"},
        {true, "115200,nowait,ykdp", nullptr, 256, true, "115200"},
        {true, "115200,ykdp", "1", 256, true, "115200"},
        {true, "115200,ykdp", nullptr, 256, false, "115200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " env " + (c.environment != nullptr ? c.environment : "(unset)"));
        NoWaitVariable variable(c.environment);
        const Opened o = open(c.ykdpDevice ? ykdp.path() : ykrp.path(), c.text);
        ASSERT_EQ(o.rc, 0);
        EXPECT_EQ(o.family, c.family);
        EXPECT_EQ(o.answerDriven, c.answerDriven);
        EXPECT_EQ(o.parameters, c.parameters);
    }
}

}  // namespace
