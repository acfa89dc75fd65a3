// Run-time card commands of the virtual reader (ykvirtual --control): the
// command words, the line splitting of the channel, and the hold of
// "delay" that lets a card leave while a command to it is under way.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "CardControl.h"
#include "CpuCard.h"

using ykvr::CardControl;
using ykvr::FieldCard;

namespace {

// A target that writes down what it was asked to do.
struct Recorder {
    // Each callback that succeeds appends one line, in call order, so the whole effect of a row on
    // the target can be compared as one list. A call that throws appends nothing.
    std::vector<std::string> calls;
    // Six seats give the valid range 0 to 5 that the seat answers quote. Passing false leaves
    // field or delay unset, which models a reader with no contactless field or no hold.
    CardControl::Target target(bool withField = true, bool withDelay = true) {
        CardControl::Target t;
        t.seats = 6;
        t.remove = [this](unsigned s) { calls.push_back("remove " + std::to_string(s)); };
        t.insert = [this](unsigned s) {
            // The throw happens before anything is recorded. This checks two things: apply turns
            // the exception's message into its answer (the "insert 3" row), and nothing reaches
            // the target.
            if (s == 3) throw std::runtime_error("seat 3 is jammed");
            calls.push_back("insert " + std::to_string(s));
        };
        if (withField)
            t.field = [this](FieldCard c) {
                // The recorded word equals the command word, so "field mifare" must arrive as
                // FieldCard::Mifare to be logged as "field mifare".
                calls.push_back(std::string("field ") +
                                (c == FieldCard::None ? "none" : c == FieldCard::Mifare ? "mifare" : "cpu"));
            };
        if (withDelay)
            t.delay = [this](std::chrono::milliseconds ms) { calls.push_back("delay " + std::to_string(ms.count())); };
        return t;
    }
};

}  // namespace

TEST(SimCardControl, Commands) {
    struct Case {
        const char* line;
        const char* answer;
        const char* call;  // what reached the target; "" for nothing
    };
    // The rows test both ends of each range: seat 5 passes and 6 fails, delay 0 passes and 600001
    // fails. A non-number, a missing argument, trailing characters and an extra word are all
    // refused before the target is called.
    const Case cases[] = {
        {"remove 0", "ok", "remove 0"},
        {"  insert   5 ", "ok", "insert 5"},
        {"insert 6", "SEAT is a number from 0 to 5", ""},
        {"remove -1", "SEAT is a number from 0 to 5", ""},
        {"remove", "SEAT is a number from 0 to 5", ""},
        {"remove 1x", "SEAT is a number from 0 to 5", ""},
        {"insert 3", "seat 3 is jammed", ""},
        {"field none", "ok", "field none"},
        {"field mifare", "ok", "field mifare"},
        {"field cpu", "ok", "field cpu"},
        {"field typeb", "field takes none, mifare or cpu", ""},
        {"delay 250", "ok", "delay 250"},
        {"delay 0", "ok", "delay 0"},
        {"delay 600001", "MS is a number of milliseconds up to 600000", ""},
        {"delay soon", "MS is a number of milliseconds up to 600000", ""},
        {"remove 0 now", "too many words", ""},
        {"eject 0", "unknown command eject (remove, insert, field, delay)", ""},
    };
    for (const auto& c : cases) {
        Recorder r;
        // A new Recorder and control for each row keep one row's calls out of the next.
        CardControl control(r.target());
        EXPECT_EQ(control.apply(c.line), c.answer) << c.line;
        // An empty call text stands for an empty list, meaning the refused line reached nothing.
        EXPECT_EQ(r.calls, *c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{}) << c.line;
    }

    // A reader without a field or a hold refuses those commands.
    Recorder r;
    CardControl bare(r.target(false, false));
    EXPECT_EQ(bare.apply("field cpu"), "no contactless field on this reader");
    EXPECT_EQ(bare.apply("delay 10"), "this reader cannot delay its answers");
    EXPECT_TRUE(r.calls.empty());
    // A Target left at its defaults gets the refusal for missing seats, not the range message.
    CardControl::Target noSeats;
    EXPECT_EQ(CardControl(noSeats).apply("insert 0"), "no contact seats on this reader");
}

TEST(SimCardControl, LinesFromTheChannel) {
    Recorder r;
    CardControl control(r.target());
    // A command split over two reads runs once its line is complete.
    EXPECT_TRUE(control.feed("remo", 4).empty());
    // "remo" alone finished no line. This read completes it: "ve 2\r\n" gives "remove 2" with the
    // carriage return dropped. The empty and blank lines give no answer, "field cpu" runs, and
    // "delay" stays buffered for lack of a newline. Each answer is the line, then ": ", then
    // apply's answer.
    const std::string rest = "ve 2\r\n\n  \nfield cpu\ndelay";
    EXPECT_EQ(control.feed(rest.data(), rest.size()),
              (std::vector<std::string>{"remove 2: ok", "field cpu: ok"}));
    // The buffered "delay" joins " 5" to make "delay 5", so the partial line survives between
    // reads.
    EXPECT_EQ(control.feed(" 5\n", 3), std::vector<std::string>{"delay 5: ok"});
    EXPECT_EQ(r.calls, (std::vector<std::string>{"remove 2", "field cpu", "delay 5"}));
}

TEST(SimCardControl, CardLeavesWhileItsCommandIsHeld) {
    auto seats = std::make_shared<ykvr::CpuCardModule>();
    // The hold is a shared atomic in milliseconds, so another thread can change it while the
    // module serves requests. At 0 the first reset below passes without the callback; a callback
    // there would set the promise too early.
    auto hold = std::make_shared<std::atomic<long>>(0);
    std::promise<long> holding;
    ykvr::HeldModule held(seats, hold, [&](const ykvr::Request&, long ms) { holding.set_value(ms); });
    const ykvr::Request reset{ykvr::code::seatCommand(0, ykvr::code::kSeatReset), 0, {0x00}, false};
    EXPECT_TRUE(held.handles(reset.code));
    EXPECT_EQ(held.handle(reset).status, ykvr::status::kOk);

    hold->store(400);
    const auto start = std::chrono::steady_clock::now();
    ykvr::Response answer;
    // The device thread blocks inside handle for the hold. The main thread waits on the promise
    // instead of sleeping, so it acts exactly while the hold runs.
    std::thread device([&] { answer = held.handle(reset); });
    EXPECT_EQ(holding.get_future().get(), 400);  // told once, as the hold begins
    seats->removeCard(0);  // must not wait for the held command
    // 300 ms is below the 400 ms hold, so passing here shows removeCard returned without waiting
    // for the held command.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    device.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    // The answer reflects the card as it is when the hold ends. It was removed meanwhile, so the
    // reset finds no card.
    EXPECT_EQ(answer.status, ykvr::status::kCardNotDetected);

    hold->store(0);
    seats->insertCard(0, ykvr::IsoCard::userCard());
    EXPECT_EQ(held.handle(reset).status, ykvr::status::kOk);
}

TEST(SimCardControl, OnlyApdusAreHeld) {
    auto seats = std::make_shared<ykvr::CpuCardModule>();
    auto hold = std::make_shared<std::atomic<long>>(300);
    std::vector<std::uint16_t> held;
    // With carriesApdu as the filter, only the requests it accepts are delayed and reported to the
    // callback. All others pass through at once.
    ykvr::HeldModule module(seats, hold, [&](const ykvr::Request& r, long) { held.push_back(r.code); },
                            ykvr::carriesApdu);
    auto call = [&](std::uint16_t code, ykvr::Bytes data) {
        const auto start = std::chrono::steady_clock::now();
        const auto status = module.handle(ykvr::Request{code, 0, std::move(data), false}).status;
        return std::make_pair(status, std::chrono::steady_clock::now() - start);
    };
    const auto reset = call(0xC030, {0x00});  // seat 0 reset: a presence probe goes by at once
    EXPECT_EQ(reset.first, ykvr::status::kOk);
    // 200 ms is below the 300 ms hold, showing the reset was not held.
    EXPECT_LT(reset.second, std::chrono::milliseconds(200));
    const auto apdu = call(0xC031, {0x00, 0x84, 0x00, 0x00, 0x08});
    EXPECT_EQ(apdu.first, ykvr::status::kOk);
    EXPECT_GE(apdu.second, std::chrono::milliseconds(300));
    const auto sam = call(0xC531, {0x00, 0x84, 0x00, 0x00, 0x08});  // seat 5, not powered
    EXPECT_EQ(sam.first, ykvr::status::kCardNotPowered);
    // 0xC531 was held and reported even though its seat is unpowered. So the filter decides from
    // the code alone, before the seat answers.
    EXPECT_EQ(held, (std::vector<std::uint16_t>{0xC031, 0xC531}));
    // The field's processor card (seat 1) and nothing past seat 5.
    EXPECT_TRUE(ykvr::carriesApdu(0xC131));
    EXPECT_FALSE(ykvr::carriesApdu(0xC631));
}
