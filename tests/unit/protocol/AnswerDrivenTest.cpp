// The answer-driven exchange (Protocol::setAnswerDriven): the same bytes on
// the wire and the same reads as by default; YKRP's pause after a request
// left out only where the port's reads wait for the answer themselves, the
// pause before a repeated header read always kept. Pauses are observed
// through the protocol's pause function, never by the clock.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command/Command.h"
#include "protocol/ProtocolYKDP.h"
#include "protocol/ProtocolYKRP.h"
#include "support/ScriptedDpFixture.h"
#include "support/ScriptedPort.h"
#include "support/YkdpScript.h"
#include "support/YkrpScript.h"
#include "util/ErrorCodes.h"

using yk::Bytes;
using yk::reader::command::Command;
using yk::reader::protocol::Protocol;
using yk::reader::protocol::ProtocolYKDP;
using yk::reader::protocol::ProtocolYKRP;
using yk::test::ScriptedPort;
using yk::test::SerialScriptedPort;
using yk::test::YkdpAnswer;
using yk::test::YkdpRequest;
using yk::test::YkdpScript;
using yk::test::YkrpAnswer;
using yk::test::YkrpRequest;
using yk::test::YkrpScript;

namespace {

namespace err = yk::err;

const std::string kPause = "pause " + std::to_string(ProtocolYKRP::kAnswerPauseMs);

// Everything a session left behind.
struct Session {
    std::vector<Bytes> writes;
    std::vector<std::string> events;  // the port's calls and the pauses, in order
    std::vector<int> results;
    std::vector<Bytes> answers;
};

void recordPauses(Protocol& protocol, ScriptedPort& port) {
    protocol.setPauseFunction([&port](int ms) { port.note("pause " + std::to_string(ms)); });
}

// A YKRP session covering every way an exchange can go: a plain answer, a
// device status, a header that comes only at the second read, both legs of
// the envelope, and no answer at all.
Session ykrpSession(bool answerDriven, bool readsWait) {
    ProtocolYKRP protocol;
    protocol.setSequenceNumber(0x10);
    protocol.setAnswerDriven(answerDriven);
    ScriptedPort port;
    port.setReadsWaitForAnswer(readsWait);
    recordPauses(protocol, port);
    YkrpScript device(port, [](const YkrpRequest& r) -> std::optional<YkrpAnswer> {
        switch (r.code) {
            case 0x0012: return YkrpAnswer{0, {'V', '1', '.', '0'}};
            case 0x0063: return YkrpAnswer{0, {1, 2, 3, 4, 5, 6, 7, 8}};  // exchange key
            case 0x0064: return YkrpAnswer{0x8000, {}};
            case 0x0077: return std::nullopt;  // silent
            default: return YkrpAnswer{0x1004, {0xEE}};
        }
    });
    Session s;
    auto run = [&](int code, Bytes data) {
        Command command(code, std::move(data));
        s.results.push_back(protocol.transceive(command, port));
        s.answers.push_back(command.answer());
    };
    run(0x0012, {0x01});
    run(0x0099, {});
    port.failNextReads(1);
    run(0x0012, {0x02, 0x03});
    protocol.setSecureChannel(true);
    run(0x0012, {0x04});
    protocol.setSecureChannel(false);
    run(0x0077, {});
    s.writes = port.writes();
    s.events = port.events();
    return s;
}

std::vector<std::string> withoutPauses(const std::vector<std::string>& events) {
    std::vector<std::string> out;
    for (const std::string& e : events) {
        if (e.rfind("pause", 0) != 0) out.push_back(e);
    }
    return out;
}

// Pauses by what they follow: a request ("write") or a failed header read.
struct Pauses {
    int afterRequest = 0;
    int beforeRepeat = 0;
    int other = 0;
};

Pauses classify(const std::vector<std::string>& events) {
    Pauses p;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].rfind("pause", 0) != 0) continue;
        EXPECT_EQ(events[i], kPause);
        const std::string before = i > 0 ? events[i - 1] : "";
        if (before == "write") {
            ++p.afterRequest;
        } else if (before == "read 3") {
            ++p.beforeRepeat;
        } else {
            ++p.other;
        }
    }
    return p;
}

TEST(AnswerDrivenYkrp, SameWireAndReadsThePauseAfterARequestOnlyWhereTheReadWaits) {
    const Session reference = ykrpSession(false, false);
    // Six requests: 0x0012, 0x0099, 0x0012, 0x0063 + 0x0064, 0x0077.
    ASSERT_EQ(reference.writes.size(), 6u);
    // 0x0099 answered 0x1004, the envelope's 0x0064 answered 0x8000.
    EXPECT_EQ(reference.results,
              (std::vector<int>{0, err::NOT_SUPPORTED, 0, err::NOT_SUPPORTED, err::TIMEOUT}));
    EXPECT_EQ(reference.answers[0], (Bytes{'V', '1', '.', '0'}));

    struct Case {
        const char* what;
        bool answerDriven;
        bool readsWait;
        int pausesAfterRequest;
    };
    const Case cases[] = {
        {"default, reads that only collect", false, false, 6},
        {"default, reads that wait", false, true, 6},
        {"answer-driven, reads that only collect (feature reports)", true, false, 6},
        {"answer-driven, reads that wait (serial, interrupt reports)", true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Session s = ykrpSession(c.answerDriven, c.readsWait);
        EXPECT_EQ(s.writes, reference.writes);
        EXPECT_EQ(s.results, reference.results);
        EXPECT_EQ(s.answers, reference.answers);
        EXPECT_EQ(withoutPauses(s.events), withoutPauses(reference.events));
        const Pauses p = classify(s.events);
        EXPECT_EQ(p.afterRequest, c.pausesAfterRequest);
        // The header read again after the failed one, and the silent
        // device's: the pause before a repeat is always there.
        EXPECT_EQ(p.beforeRepeat, 2);
        EXPECT_EQ(p.other, 0);
    }
}

TEST(AnswerDrivenYkrp, AnswerIsReadRightAfterTheRequest) {
    ProtocolYKRP protocol;
    protocol.setSequenceNumber(0x21);
    protocol.setAnswerDriven(true);
    ScriptedPort port;
    port.setReadsWaitForAnswer(true);
    recordPauses(protocol, port);
    YkrpScript device(port, [](const YkrpRequest&) { return std::optional<YkrpAnswer>(YkrpAnswer{0, {0x42}}); });
    Command command(0x0012, {});
    ASSERT_EQ(protocol.transceive(command, port), 0);
    EXPECT_EQ(port.events(),
              (std::vector<std::string>{"begin", "flush", "write", "read 3", "read 6", "end"}));
}

// YKDP reads its answer right after the request on either port kind: the
// switch changes neither the bytes nor the reads, and nothing pauses.
TEST(AnswerDrivenYkdp, SwitchChangesNothing) {
    auto session = [](bool answerDriven, bool serial) {
        ProtocolYKDP protocol;
        protocol.setAnswerDriven(answerDriven);
        std::unique_ptr<ScriptedPort> port =
            serial ? std::make_unique<SerialScriptedPort>() : std::make_unique<ScriptedPort>();
        port->setReadsWaitForAnswer(true);
        recordPauses(protocol, *port);
        YkdpScript device(*port, [](const YkdpRequest& r) {
            return std::optional<YkdpAnswer>(YkdpAnswer{0, Bytes(static_cast<std::size_t>(r.code), 0x5A)});
        });
        for (int code : {0x12, 0x40}) {
            Command command(code, Bytes(300, 0x11));
            EXPECT_EQ(protocol.transceive(command, *port), 0);
            EXPECT_EQ(command.answer().size(), static_cast<std::size_t>(code));
        }
        return std::make_pair(port->writes(), port->events());
    };
    for (bool serial : {true, false}) {
        SCOPED_TRACE(serial ? "serial" : "USB");
        const auto reference = session(false, serial);
        const auto driven = session(true, serial);
        EXPECT_EQ(driven.first, reference.first);
        EXPECT_EQ(driven.second, reference.second);
        for (const std::string& e : driven.second) EXPECT_EQ(e.rfind("pause", 0), std::string::npos) << e;
    }
}

}  // namespace
