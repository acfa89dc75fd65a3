// Card-type detection of a YKRP reader against the virtual reader's cards
// over a pseudo-terminal: every memory card is recognised by its number,
// the capacity probe leaves the card as it found it, and processor cards
// and an empty seat end in the reset step.
#include <gtest/gtest.h>

#include <memory>

#include "CpuCard.h"
#include "MemoryCard.h"
#include "PtyReader.h"
#include "api/ReaderFactory.h"

using ykvr::MemoryChip;

namespace {

class CardTypeTest : public ::testing::Test {
protected:
    void SetUp() override {
        pty.reader().addModule(seat);
        pty.reader().addModule(memory);
        ASSERT_EQ(yk::api::createReader(pty.path(), "115200", reader), 0);
    }

    ykvr::PtyReader pty;
    std::shared_ptr<ykvr::CpuCardModule> seat = std::make_shared<ykvr::CpuCardModule>();
    std::shared_ptr<ykvr::MemoryCardModule> memory = std::make_shared<ykvr::MemoryCardModule>(seat);
    std::unique_ptr<yk::reader::Reader> reader;
};

TEST_F(CardTypeTest, EveryMemoryCardIsRecognisedAndLeftAsFound) {
    const struct {
        const char* name;
        MemoryChip chip;
        int type;
    } cases[] = {
        {"SLE4442", MemoryChip::Sle4442, 21},   {"SLE4428", MemoryChip::Sle4428, 31},
        {"24C01A", MemoryChip::At24C01A, 1},    {"24C02", MemoryChip::At24C02, 2},
        {"24C04", MemoryChip::At24C04, 3},      {"24C08", MemoryChip::At24C08, 4},
        {"24C16", MemoryChip::At24C16, 5},      {"AT88SC102", MemoryChip::At88Sc102, 51},
        {"AT88SC1604", MemoryChip::At88Sc1604, 52}, {"C087 card", MemoryChip::CardC087, 13},
        {"C095 card", MemoryChip::CardC095, 54},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        memory->insert(c.chip);
        const ykvr::Bytes before = memory->memory();
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(reader->CheckCardType(), c.type);
        EXPECT_EQ(memory->memory(), before);
    }
}

TEST_F(CardTypeTest, CapacityClassesOfA24C04) {
    memory->insert(MemoryChip::At24C04);
    const ykvr::Bytes before = memory->memory();
    EXPECT_EQ(reader->Probe24CXX(), 3);
    EXPECT_EQ(reader->Is24CXXClass3(), 0);
    for (int rc : {reader->Is24CXXClass1(), reader->Is24CXXClass2(), reader->Is24CXXClass4(),
                   reader->Is24CXXClass5()}) {
        EXPECT_EQ(rc, -23);
    }
    // The probe's marker writes reached the card and were undone.
    EXPECT_GT(pty.reader().count(0xC061), 0u);
    EXPECT_EQ(memory->memory(), before);
}

TEST_F(CardTypeTest, ProcessorCardsAreTypedByTheirResetAnswerAndPoweredDown) {
    // The sample processor card sits in the contact seat; its reset answer
    // begins with 00.
    EXPECT_EQ(reader->CheckCardType(), 255);
    EXPECT_FALSE(seat->powered(0));
    EXPECT_EQ(pty.reader().count(0xC032), 1u);

    seat->setResetPrefix(0x01, {0x11, 0x00});
    EXPECT_EQ(reader->CheckCardType(), 256);

    seat->setResetPrefix(0x02, {0x11, 0x00});
    EXPECT_EQ(reader->CheckCardType(), -26);
}

TEST_F(CardTypeTest, EmptySeatIsNotDetected) {
    seat->removeCard(0);
    EXPECT_EQ(reader->CheckCardType(), -26);
    EXPECT_EQ(pty.reader().count(0xC032), 0u);
}

}  // namespace
