/*
 * Turns text control lines into calls on the reader's target functions, and holds module commands
 * for a shared delay. feed buffers raw bytes, cuts out each complete line, drops a trailing
 * carriage return and blank lines, and hands the rest to apply, which checks the verb and its
 * single argument before calling the matching Target function. HeldModule reads the hold on every
 * request, sleeps when it is positive and the filter accepts the code, then forwards to the
 * wrapped module.
 */
#include "CardControl.h"

#include <exception>
#include <sstream>
#include <thread>

namespace ykvr {

std::optional<FieldCard> fieldCardNamed(const std::string& name) {
    if (name == "none") return FieldCard::None;
    if (name == "mifare") return FieldCard::Mifare;
    if (name == "cpu") return FieldCard::Cpu;
    return std::nullopt;
}

namespace {

// A whole decimal number up to limit; nullopt for anything else.
std::optional<unsigned long> number(const std::string& word, unsigned long limit) {
    // At most 9 digits keeps stoul below 1,000,000,000, inside even a 32-bit unsigned long, so it
    // cannot throw here.
    if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long n = std::stoul(word);
    if (n > limit) return std::nullopt;
    return n;
}

}  // namespace

std::string CardControl::apply(const std::string& line) {
    std::istringstream in(line);
    std::string verb, arg, extra;
    in >> verb >> arg;
    if (verb.empty()) return "empty command";
    // A third word refuses the line; a missing argument leaves arg empty, which number() and
    // fieldCardNamed() reject.
    if (in >> extra) return "too many words";
    try {
        if (verb == "remove" || verb == "insert") {
            const auto& act = verb == "remove" ? target_.remove : target_.insert;
            // Checking seats == 0 first keeps seats - 1 from wrapping around to a huge limit.
            if (!act || target_.seats == 0) return "no contact seats on this reader";
            const auto seat = number(arg, target_.seats - 1);
            if (!seat) return "SEAT is a number from 0 to " + std::to_string(target_.seats - 1);
            act(static_cast<unsigned>(*seat));
            return "ok";
        }
        if (verb == "field") {
            if (!target_.field) return "no contactless field on this reader";
            const auto card = fieldCardNamed(arg);
            if (!card) return "field takes none, mifare or cpu";
            target_.field(*card);
            return "ok";
        }
        if (verb == "delay") {
            if (!target_.delay) return "this reader cannot delay its answers";
            const auto ms = number(arg, 600000);
            if (!ms) return "MS is a number of milliseconds up to 600000";
            target_.delay(std::chrono::milliseconds(*ms));
            return "ok";
        }
    } catch (const std::exception& e) {
        // A Target function that throws refuses the command with the exception's text.
        return e.what();
    }
    return "unknown command " + verb + " (remove, insert, field, delay)";
}

std::vector<std::string> CardControl::feed(const char* bytes, std::size_t n) {
    partial_.append(bytes, n);
    std::vector<std::string> answers;
    std::size_t from = 0;
    // Each pass moves from past a newline; with "delay 5\r\ninse" one answer comes back and "inse"
    // waits for the next call.
    for (std::size_t nl; (nl = partial_.find('\n', from)) != std::string::npos; from = nl + 1) {
        std::string line = partial_.substr(from, nl - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        answers.push_back(line + ": " + apply(line));
    }
    partial_.erase(0, from);
    // A runaway line without an end is dropped rather than kept growing.
    if (partial_.size() > 4096) partial_.clear();
    return answers;
}

// 0xC231 (seat 2) passes; 0xC631 and 0xC032 fail.
bool carriesApdu(std::uint16_t code) {
    // 0xC031 + 0x100 * seat (CpuCard.h seatCommand).
    return (code & 0xFF) == 0x31 && (code >> 8) >= 0xC0 && (code >> 8) <= 0xC5;
}

Response HeldModule::handle(const Request& request) {
    // Read on every request, so a new delay applies from the next command; zero or less skips the
    // hold.
    const long ms = hold_->load();
    if (ms > 0 && (!filter_ || filter_(request.code))) {
        if (onHold_) onHold_(request, ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    return inner_->handle(request);
}

}  // namespace ykvr
