/*
 * Checks that ReaderImpl does not send a failed Command again. Executing it a second time returns
 * its stored -23 and writes nothing. A new Command with the same code and data is sent and
 * succeeds.
 */
#include <gtest/gtest.h>

#include <memory>

#include "command/Command.h"
#include "protocol/ProtocolYKRP.h"
#include "reader/ReaderImpl.h"
#include "support/ScriptedPort.h"

using yk::Bytes;
using yk::reader::ReaderImpl;
using yk::reader::command::Command;
using yk::reader::protocol::ProtocolYKRP;
using yk::test::ScriptedPort;

TEST(CommandRecord, FailedCommandIsNotSentAgain) {
    ReaderImpl impl("", "");
    auto owned = std::make_unique<ScriptedPort>();
    ScriptedPort* port = owned.get();
    port->setOpen(true);
    impl.setPort(std::move(owned));
    auto protocol = std::make_unique<ProtocolYKRP>();
    // Matches the sequence byte 0x21 in the first queued answer.
    protocol->setSequenceNumber(0x21);
    impl.setProtocol(std::move(protocol));

    // Status 0x8000, sequence 0x21, data 0x5A; XOR 0xFB -> T[F] + T[B] = 0x80 + 0xBF.
    port->queueRead({0x02, 0x00, 0x04, 0x80, 0x00, 0x21, 0x5A, 0x3F, 0x03});
    Command cmd(0x00F0, {0x01});
    EXPECT_EQ(cmd.status(), 0);
    EXPECT_EQ(impl.execute(cmd), -23);
    EXPECT_EQ(cmd.status(), -23);
    EXPECT_EQ(cmd.answer(), Bytes{0x5A});
    EXPECT_EQ(port->writes().size(), 1u);

    port->clearRecords();
    // Status 0, sequence 0x22; XOR 0x22 -> T[2] + T[2] = 0x8A.
    port->queueRead({0x02, 0x00, 0x03, 0x00, 0x00, 0x22, 0x8A, 0x03});
    EXPECT_EQ(impl.execute(cmd), -23);
    EXPECT_TRUE(port->events().empty());
    // The 8-byte answer queued above stays unread and is left for the fresh command.
    EXPECT_EQ(port->pendingInput(), 8u);

    // A fresh command goes out again.
    Command fresh(0x00F0, {0x01});
    EXPECT_EQ(impl.execute(fresh), 0);
    EXPECT_EQ(fresh.status(), 0);
    // Only the fresh command's write counts, because the records were cleared before it.
    EXPECT_EQ(port->writes().size(), 1u);
}
