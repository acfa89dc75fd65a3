#pragma once
// Changing the cards of a running virtual reader: ykvirtual --control reads
// one command per line and carries it out against the reader's modules,
// which guard their own state, so commands may come from any thread:
//   remove SEAT             take the card out of contact or SAM seat SEAT
//   insert SEAT             put a card into the seat: the one it held at
//                           start, else the sample CPU card
//   field none|mifare|cpu   empty the field, or put the sample Mifare
//                           Classic 1K or a type A processor card in it
//   delay MS                hold every APDU to a card MS before the reader
//                           carries it out (0 ends it), so that a card taken
//                           out meanwhile is gone when the APDU reaches it
// Each command answers "ok" or the reason it was refused.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Module.h"

namespace ykvr {

enum class FieldCard { None, Mifare, Cpu };
// "none", "mifare" or "cpu".
std::optional<FieldCard> fieldCardNamed(const std::string& name);

class CardControl {
public:
    // What the commands act on. An empty function refuses its command; the
    // functions may throw std::exception to refuse with its text.
    struct Target {
        unsigned seats = 0;  // seats 0 .. seats - 1
        std::function<void(unsigned)> remove;
        std::function<void(unsigned)> insert;
        std::function<void(FieldCard)> field;
        std::function<void(std::chrono::milliseconds)> delay;
    };

    explicit CardControl(Target target) : target_(std::move(target)) {}

    // Carries out one command; "ok" or the reason it was refused.
    std::string apply(const std::string& line);
    // Bytes as they come from the channel: carries out every complete line
    // (blank lines skipped) and returns one "command: answer" per line.
    std::vector<std::string> feed(const char* bytes, std::size_t n);

private:
    Target target_;
    std::string partial_;
};

// The shared hold of "delay", in milliseconds.
using HoldTime = std::shared_ptr<std::atomic<long>>;

// Carries out the wrapped module's commands after the current hold (on the
// device thread, before the module's own lock is taken); with a filter only
// the codes it accepts are held. onHold, when set, hears of each command as
// its hold begins.
class HeldModule : public Module {
public:
    using Notice = std::function<void(const Request&, long ms)>;
    using Filter = std::function<bool(std::uint16_t code)>;
    HeldModule(std::shared_ptr<Module> inner, HoldTime hold, Notice onHold = nullptr, Filter filter = nullptr)
        : inner_(std::move(inner)), hold_(std::move(hold)), onHold_(std::move(onHold)), filter_(std::move(filter)) {}
    bool handles(std::uint16_t code) const override { return inner_->handles(code); }
    Response handle(const Request& request) override;

private:
    std::shared_ptr<Module> inner_;
    HoldTime hold_;
    Notice onHold_;
    Filter filter_;
};

// The codes that carry an APDU to a processor card: contact seats 0 to 5
// and the type A processor card in the field (seat 1).
bool carriesApdu(std::uint16_t code);

}  // namespace ykvr
