#include "YkdpReader.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace ykvr {

namespace {

namespace st = ykdp::status;

const Bytes kHeader{0x80, 0x00, 0x00, 0x00, 0x00};

std::string codeText(std::uint8_t code) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", code);
    return b;
}

// The data begin with the five-byte header 80 00 00 00 00.
bool hasHeader(const Bytes& d) { return d.size() >= kHeader.size() && std::equal(kHeader.begin(), kHeader.end(), d.begin()); }

// Exactly the header and `extra` bytes after it.
bool headerAnd(const Bytes& d, std::size_t extra) { return d.size() == kHeader.size() + extra && hasHeader(d); }

std::size_t be16(const Bytes& d, std::size_t at) { return (std::size_t(d[at]) << 8) | d[at + 1]; }

}  // namespace

bool YkdpReader::CountedFault::take() {
    if (remaining == 0) return false;
    if (remaining > 0) --remaining;
    return true;
}

YkdpReader::YkdpReader() : memory_(ykdp::kMemorySize, 0xFF) { setSerialNumber("YKVRDP0000000001"); }

void YkdpReader::setVersion(const std::string& text) {
    std::lock_guard<std::mutex> g(mu_);
    version_ = text;
}

void YkdpReader::setSerialNumber(const std::string& text) {
    Bytes serial(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), ykdp::kSerialSize)));
    serial.resize(ykdp::kSerialSize, 0x00);
    setMemory(ykdp::kSerialOffset, serial);
}

std::string YkdpReader::serialNumber() const {
    std::lock_guard<std::mutex> g(mu_);
    const auto first = memory_.begin() + static_cast<std::ptrdiff_t>(ykdp::kSerialOffset);
    const auto end = std::find(first, first + static_cast<std::ptrdiff_t>(ykdp::kSerialSize), 0x00);
    return std::string(first, end);
}

void YkdpReader::setRemark(const Bytes& remark) {
    if (remark.size() > ykdp::kMaxRemark) throw std::length_error("remark longer than 255 bytes");
    std::lock_guard<std::mutex> g(mu_);
    remark_ = remark;
}

Bytes YkdpReader::remark() const {
    std::lock_guard<std::mutex> g(mu_);
    return remark_;
}

void YkdpReader::setCardStatus(std::uint8_t status) {
    std::lock_guard<std::mutex> g(mu_);
    cardStatus_ = status;
}

std::uint8_t YkdpReader::cardStatus() const {
    std::lock_guard<std::mutex> g(mu_);
    return cardStatus_;
}

void YkdpReader::setMemory(std::size_t offset, const Bytes& bytes) {
    std::lock_guard<std::mutex> g(mu_);
    if (offset > memory_.size() || bytes.size() > memory_.size() - offset)
        throw std::out_of_range("beyond the configuration memory");
    std::copy(bytes.begin(), bytes.end(), memory_.begin() + static_cast<std::ptrdiff_t>(offset));
}

Bytes YkdpReader::memory() const {
    std::lock_guard<std::mutex> g(mu_);
    return memory_;
}

void YkdpReader::setStaleFrameTimeout(std::chrono::milliseconds t) {
    std::lock_guard<std::mutex> g(mu_);
    staleAfter_ = t;
}

std::vector<Reply> YkdpReader::receive(const std::uint8_t* p, std::size_t n) {
    std::vector<Reply> replies;
    std::vector<std::size_t> fresh;
    std::unique_lock<std::mutex> lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    if (stream_.pending() > 0 && now - lastByte_ > staleAfter_) {
        note("discarded " + std::to_string(stream_.pending()) + " byte(s) of a stale partial frame");
        stream_.reset();
    }
    lastByte_ = now;
    received_.insert(received_.end(), p, p + n);
    stream_.push(p, n);
    ykdp::Frame frame;
    std::vector<std::string> streamNotes;
    while (stream_.next(frame, streamNotes)) {
        for (auto& t : streamNotes) note(std::move(t));
        streamNotes.clear();
        if (auto bytes = process(frame, false, fresh)) {
            sent_.insert(sent_.end(), bytes->begin(), bytes->end());
            Reply r;
            r.bytes = std::move(*bytes);
            replies.push_back(std::move(r));
        }
    }
    for (auto& t : streamNotes) note(std::move(t));
    notifyObserver(fresh, lock);
    return replies;
}

std::vector<Reply> YkdpReader::receivePacket(const std::uint8_t* p, std::size_t n) {
    std::vector<Reply> replies;
    std::vector<std::size_t> fresh;
    std::unique_lock<std::mutex> lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    if (assembler_.inFrame() && now - lastPacket_ > staleAfter_) {
        note("discarded " + std::to_string(assembler_.held()) + " byte(s) of a stale partial frame");
        assembler_.reset();
    }
    lastPacket_ = now;
    received_.insert(received_.end(), p, p + n);
    Bytes raw;
    std::vector<std::string> packetNotes;
    const bool complete = assembler_.push(p, n, raw, packetNotes);
    for (auto& t : packetNotes) note(std::move(t));
    if (complete) {
        ykdp::Frame frame;
        std::string why;
        if (!ykdp::decodeFrame(raw, ykdp::kRequestStart, frame, &why)) {
            note("dropped frame: " + why + " (" + hex(raw) + ")");
        } else if (auto bytes = process(frame, true, fresh)) {
            Reply r;
            r.bytes = ykdp::packetStream(*bytes);
            sent_.insert(sent_.end(), r.bytes.begin(), r.bytes.end());
            replies.push_back(std::move(r));
        }
    }
    notifyObserver(fresh, lock);
    return replies;
}

void YkdpReader::notifyObserver(const std::vector<std::size_t>& fresh, std::unique_lock<std::mutex>& lock) {
    if (fresh.empty()) return;
    logged_.notify_all();
    auto observer = observer_;
    if (!observer) return;
    std::vector<YkdpCommand> copies;
    for (std::size_t i : fresh) copies.push_back(log_[i]);
    lock.unlock();
    for (const auto& c : copies) observer(c);
}

std::optional<Bytes> YkdpReader::process(const ykdp::Frame& frame, bool usb, std::vector<std::size_t>& fresh) {
    YkdpCommand logged;
    logged.code = frame.code;
    logged.data = frame.data;
    logged.usb = usb;
    log_.push_back(logged);
    const std::size_t at = log_.size() - 1;
    fresh.push_back(at);
    const std::string tag = codeText(frame.code) + ": ";

    if (silence_.take()) {
        note(tag + "staying silent");
        return std::nullopt;
    }
    Answer answer;
    if (status_.take()) {
        note(tag + "answering injected status " + codeText(statusValue_));
        answer = Answer{statusValue_, statusData_};
    } else if (auto f = codeFaults_.find(frame.code); f != codeFaults_.end()) {
        note(tag + "answering injected status " + codeText(f->second.status));
        answer = f->second;
    } else {
        try {
            answer = dispatch(frame.code, frame.data);
        } catch (const std::exception& e) {
            note(tag + "handler failed: " + e.what());
            answer = Answer{st::kMalformed, {}};
        }
    }
    if (answer.data.size() > ykdp::kMaxData) {
        note(tag + "answer too long for a frame");
        answer = Answer{st::kOutOfRange, {}};
    }
    log_[at].status = answer.status;
    log_[at].answer = answer.data;
    Bytes bytes = ykdp::answerFrame(answer.status, answer.data);
    if (garble_.take()) {
        bytes.back() ^= 0xA5;
        note(tag + "answering with a bad check byte");
    }
    return bytes;
}

YkdpReader::Answer YkdpReader::dispatch(std::uint8_t code, const Bytes& d) {
    const Answer ok{st::kOk, {}};
    const Answer malformed{st::kMalformed, {}};
    switch (code) {
    case ykdp::code::kVersion:
        if (!headerAnd(d, 0)) return malformed;
        return Answer{st::kOk, Bytes(version_.begin(), version_.end())};
    case ykdp::code::kReadMemory: return memoryRead(d);
    case ykdp::code::kWriteMemory: return memoryWrite(d);
    case ykdp::code::kRemark:
        if (d.size() < kHeader.size() + 1 || !hasHeader(d)) return malformed;
        if (d[5] == 0x00) {
            if (d.size() != kHeader.size() + 1) return malformed;
            return Answer{st::kOk, remark_};
        }
        if (d[5] != 0x01) return malformed;
        if (d.size() - kHeader.size() - 1 > ykdp::kMaxRemark) return Answer{st::kOutOfRange, {}};
        remark_.assign(d.begin() + 6, d.end());
        return ok;
    case ykdp::code::kBeep:
        if (!headerAnd(d, 2) || d[5] != 0x00) return malformed;
        return ok;
    case ykdp::code::kVoice: return headerAnd(d, 1) ? ok : malformed;
    case ykdp::code::kLcdClear:
    case ykdp::code::kAutoEject: return headerAnd(d, 0) ? ok : malformed;
    case ykdp::code::kCardStatus:
        if (!headerAnd(d, 0)) return malformed;
        return Answer{st::kOk, {cardStatus_}};
    case ykdp::code::kSeatOn:
    case ykdp::code::kSeatOff: {
        if (d.size() != 5 || d[1] != 0 || d[2] != 0 || d[3] != 0 || d[4] != 0) return malformed;
        const std::uint8_t address = d[0];
        if (address != 0x80 && (address < 0x20 || address > 0x25)) return malformed;
        if (code == ykdp::code::kSeatOn && address == 0x20 && (cardStatus_ & ykdp::card::kContactPresent))
            cardStatus_ |= ykdp::card::kContactPowered;
        if (code == ykdp::code::kSeatOff && (address == 0x20 || address == 0x80))
            cardStatus_ &= static_cast<std::uint8_t>(~ykdp::card::kContactPowered);
        return ok;
    }
    case ykdp::code::kCard: {
        if (!headerAnd(d, 1)) return malformed;
        auto uid = frontEnd_.activate(d[5] == 0x01);
        if (!uid) return Answer{st::kNoCard, {}};
        return Answer{st::kOk, *uid};
    }
    case ykdp::code::kFrontEnd:
        if (!hasHeader(d)) return malformed;
        return Answer{st::kOk, frontEnd_.relay(Bytes(d.begin() + 5, d.end()))};
    default: return Answer{st::kUnknownCommand, {}};
    }
}

YkdpReader::Answer YkdpReader::memoryRead(const Bytes& d) const {
    if (d.size() != 7 || d[0] != 0x80 || d[1] != 0x00 || d[2] != 0x00) return Answer{st::kMalformed, {}};
    const std::size_t offset = be16(d, 3);
    const std::size_t length = be16(d, 5);
    if (offset + length > memory_.size()) return Answer{st::kOutOfRange, {}};
    const auto first = memory_.begin() + static_cast<std::ptrdiff_t>(offset);
    return Answer{st::kOk, Bytes(first, first + static_cast<std::ptrdiff_t>(length))};
}

YkdpReader::Answer YkdpReader::memoryWrite(const Bytes& d) {
    if (d.size() < 5 || d[0] != 0x80 || d[1] != 0x00 || d[2] != 0x00) return Answer{st::kMalformed, {}};
    const std::size_t offset = be16(d, 3);
    const std::size_t length = d.size() - 5;
    if (offset + length > memory_.size()) return Answer{st::kOutOfRange, {}};
    std::copy(d.begin() + 5, d.end(), memory_.begin() + static_cast<std::ptrdiff_t>(offset));
    return Answer{st::kOk, {}};
}

std::vector<YkdpCommand> YkdpReader::commands() const {
    std::lock_guard<std::mutex> g(mu_);
    return log_;
}

std::vector<YkdpCommand> YkdpReader::commands(std::uint8_t code) const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<YkdpCommand> out;
    for (const auto& c : log_)
        if (c.code == code) out.push_back(c);
    return out;
}

std::size_t YkdpReader::count(std::uint8_t code) const { return commands(code).size(); }

std::optional<YkdpCommand> YkdpReader::lastCommand() const {
    std::lock_guard<std::mutex> g(mu_);
    if (log_.empty()) return std::nullopt;
    return log_.back();
}

Bytes YkdpReader::received() const {
    std::lock_guard<std::mutex> g(mu_);
    return received_;
}

Bytes YkdpReader::sent() const {
    std::lock_guard<std::mutex> g(mu_);
    return sent_;
}

std::vector<std::string> YkdpReader::notes() const {
    std::lock_guard<std::mutex> g(mu_);
    return notes_;
}

void YkdpReader::clearLog() {
    std::lock_guard<std::mutex> g(mu_);
    log_.clear();
    received_.clear();
    sent_.clear();
    notes_.clear();
}

bool YkdpReader::waitForCommands(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> g(mu_);
    return logged_.wait_for(g, timeout, [&] { return log_.size() >= n; });
}

void YkdpReader::setObserver(std::function<void(const YkdpCommand&)> observer) {
    std::lock_guard<std::mutex> g(mu_);
    observer_ = std::move(observer);
}

void YkdpReader::silence(int count) {
    std::lock_guard<std::mutex> g(mu_);
    silence_.remaining = count;
}

void YkdpReader::failNext(std::uint8_t status, int count, Bytes data) {
    std::lock_guard<std::mutex> g(mu_);
    status_.remaining = count;
    statusValue_ = status;
    statusData_ = std::move(data);
}

void YkdpReader::failCode(std::uint8_t code, std::uint8_t status, Bytes data) {
    std::lock_guard<std::mutex> g(mu_);
    codeFaults_[code] = Answer{status, std::move(data)};
}

void YkdpReader::garbleNext(int count) {
    std::lock_guard<std::mutex> g(mu_);
    garble_.remaining = count;
}

void YkdpReader::clearFaults() {
    std::lock_guard<std::mutex> g(mu_);
    silence_ = status_ = garble_ = CountedFault{};
    codeFaults_.clear();
}

}  // namespace ykvr
