/*
 * Turns one fuzz input into a script of exported calls and a stream of device answers, then runs
 * the script against a reader whose port replays those answers. fuzzOne splits the input with
 * decodeScript and builds a chunk source over the rest, and runScript opens a Session that resets
 * process-wide state and registers a YKRP or YKDP reader under a fixed handle. Each request the
 * library writes to FuzzPort pulls the next chunk through AnswerSource::answer, and the following
 * reads consume that answer. ChunkSource keeps the data last served to an exchange-key request so
 * that later kind 2 chunks can be enciphered under it. A Session must be destroyed before the next
 * one, because every Session uses the same handle.
 */
#include "common/Harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/DeviceState.h"
#include "api/ReaderRegistry.h"
#include "idcard/IdRecord.h"
#include "idcard/LastCardRecord.h"
#include "protocol/ProtocolYKDP.h"
#include "protocol/ProtocolYKRP.h"
#include "util/Des.h"
#include "util/ErrorCodes.h"
#include "ykReader.h"

namespace yk::fuzz {

using reader::protocol::ProtocolYKDP;
using reader::protocol::ProtocolYKRP;

namespace {

// The DES block size: encipherInner pads to a multiple of it and accepts only an exchange key of
// exactly this length.
constexpr std::size_t kBlock = 8;
constexpr std::size_t kHeader = 3;  // start byte and 16-bit body length
constexpr int kSerialPortKind = 0;

// Ends the process when the harness itself is misused (an unencodable script or chunk, a reader of
// the wrong family), so the fuzzer reports it rather than running on with a broken setup.
[[noreturn]] void harnessFault(const char* what) {
    std::fprintf(stderr, "fuzz harness: %s\n", what);
    std::abort();
}

// The envelope key: the fixed first half and the exchange key.
Bytes envelopeKey(const Bytes& exchangeKey) {
    // The fixed half comes first and the exchange key follows; this order forms the key both
    // innerSequence and encipherInner use.
    Bytes key(ProtocolYKRP::kEnvelopeKey.begin(), ProtocolYKRP::kEnvelopeKey.end());
    key.insert(key.end(), exchangeKey.begin(), exchangeKey.end());
    return key;
}

// The sequence byte of the command inside an envelope request; 0 when the
// request cannot be deciphered.
std::uint8_t innerSequence(const RequestFrame& request, const Bytes& exchangeKey) {
    Bytes plain;
    // A failed decipher or a plain text shorter than five bytes yields 0, so the enciphered answer
    // then carries sequence 0.
    if (util::desCipher(util::kTripleDesDecrypt, envelopeKey(exchangeKey), request.data, plain) != 0 ||
        plain.size() < 5) {
        return 0;
    }
    return plain[4];
}

// The inner answer (length, status, sequence, data, zero fill to whole
// blocks) enciphered; empty when the key is not an exchange key or the
// result would not fit one frame.
Bytes encipherInner(const std::uint8_t* statusAndData, std::size_t n, std::uint8_t sequence,
                    const Bytes& exchangeKey) {
    // n counts the status (2 bytes) and the data, so fewer than 2 bytes has no status; the inner
    // length n + 1 must fit its 16-bit field.
    if (exchangeKey.size() != kBlock || n < 2 || n + 1 > 0xFFFF) {
        return {};
    }
    const std::size_t innerLength = n + 1;
    Bytes plain;
    plain.push_back(static_cast<std::uint8_t>(innerLength >> 8));
    plain.push_back(static_cast<std::uint8_t>(innerLength));
    plain.insert(plain.end(), statusAndData, statusAndData + 2);
    plain.push_back(sequence);
    plain.insert(plain.end(), statusAndData + 2, statusAndData + n);
    // Rounds up to whole blocks with zeros: status plus 4 data bytes gives 2 + 2 + 1 + 4 = 9
    // bytes, padded to 16.
    plain.resize((plain.size() + kBlock - 1) / kBlock * kBlock, 0);
    Bytes cipher;
    if (util::desCipher(util::kTripleDesEncrypt, envelopeKey(exchangeKey), plain, cipher) != 0 ||
        3 + cipher.size() > 0xFFFF) {
        return {};
    }
    return cipher;
}

}  // namespace

// --- Input format ---------------------------------------------------------------

Bytes encodeScript(const Script& script) {
    // decodeScript reads the count byte modulo kMaxCalls + 1, so a longer script could not be read
    // back.
    if (script.calls.size() > kMaxCalls) {
        harnessFault("too many calls in a script");
    }
    // The same order decodeScript reads: flags, sequence byte, call count, then each call as its
    // operation byte and five argument bytes.
    Bytes out{script.flags, script.sequence, static_cast<std::uint8_t>(script.calls.size())};
    for (const Call& call : script.calls) {
        out.push_back(call.op);
        out.insert(out.end(), call.a, call.a + sizeof call.a);
    }
    return out;
}

void appendChunk(Bytes& input, std::uint8_t kind, const Bytes& bytes) {
    // The length goes out big-endian in two bytes, as ChunkReader::next reads it.
    if (bytes.size() > 0xFFFF) {
        harnessFault("chunk longer than its length field");
    }
    input.push_back(kind);
    input.push_back(static_cast<std::uint8_t>(bytes.size() >> 8));
    input.push_back(static_cast<std::uint8_t>(bytes.size()));
    input.insert(input.end(), bytes.begin(), bytes.end());
}

Script decodeScript(const std::uint8_t* data, std::size_t size, std::size_t& chunksAt) {
    Script script;
    // An input too short for the script header has no chunks either, so every read meets a silent
    // device.
    chunksAt = size;
    if (size < 3) {
        return script;
    }
    script.flags = data[0];
    script.sequence = data[1];
    // Any count byte gives 0 to 16 calls: 0x20 (32) gives 32 % 17 = 15.
    const std::size_t wanted = data[2] % (kMaxCalls + 1);
    std::size_t at = 3;
    // Stops at the last whole call. A cut-short call is dropped, and its bytes start the chunks.
    while (script.calls.size() < wanted && at + kCallSize <= size) {
        Call call;
        call.op = data[at];
        std::memcpy(call.a, data + at + 1, sizeof call.a);
        script.calls.push_back(call);
        at += kCallSize;
    }
    chunksAt = at;
    return script;
}

// --- Frames --------------------------------------------------------------------

RequestFrame parseRequest(const Bytes& frame) {
    RequestFrame request;
    // Eight bytes (start, length, code, sequence, check, end) is the shortest frame that still
    // leaves the slice below non-negative.
    if (frame.size() < kHeader + 5) {
        return request;
    }
    request.code = static_cast<std::uint16_t>((frame[3] << 8) | frame[4]);
    request.sequence = frame[5];
    request.data.assign(frame.begin() + 6, frame.end() - 2);
    return request;
}

bool parseAnswer(const Bytes& frame, std::uint16_t& status, Bytes& data) {
    // The shortest answer is 8 bytes: start, 2 length bytes, 2 status bytes, sequence, check and
    // end.
    if (frame.size() < kHeader + 5 || frame[0] != ProtocolYKRP::kStart || frame.back() != ProtocolYKRP::kEnd) {
        return false;
    }
    const std::size_t bodyLength = (static_cast<std::size_t>(frame[1]) << 8) | frame[2];
    // The body (status, sequence, data) is at least 3 bytes, and the frame holds exactly it plus
    // five framing bytes. The check byte covers the body only.
    if (bodyLength < 3 || frame.size() != bodyLength + 5 ||
        ProtocolYKRP::checkByte(frame.data() + kHeader, bodyLength, true) != frame[kHeader + bodyLength]) {
        return false;
    }
    status = static_cast<std::uint16_t>((frame[3] << 8) | frame[4]);
    data.assign(frame.begin() + 6, frame.end() - 2);
    return true;
}

Bytes answerFrame(std::uint16_t status, std::uint8_t sequence, const Bytes& data) {
    const std::size_t bodyLength = 3 + data.size();
    if (bodyLength > 0xFFFF) {
        harnessFault("answer body longer than its length field");
    }
    Bytes frame{ProtocolYKRP::kStart, static_cast<std::uint8_t>(bodyLength >> 8),
                static_cast<std::uint8_t>(bodyLength), static_cast<std::uint8_t>(status >> 8),
                static_cast<std::uint8_t>(status), sequence};
    frame.insert(frame.end(), data.begin(), data.end());
    // The check byte covers the body from the status through the data, matching what parseAnswer
    // verifies.
    frame.push_back(ProtocolYKRP::checkByte(frame.data() + kHeader, bodyLength, true));
    frame.push_back(ProtocolYKRP::kEnd);
    return frame;
}

// --- YKDP frames -------------------------------------------------------------------

namespace {

constexpr std::uint8_t kFrontEndRelay = 0xF0;
// A relay request: start, code, length (2), the device header (5), then the
// information frame: preamble and start code (3), LEN, LCS, D4, command.
constexpr std::size_t kRelayedIdentifierAt = 4 + 5 + 3 + 2;
constexpr std::uint8_t kHostToFrontEnd = 0xD4;
constexpr std::uint8_t kFrontEndToHost = 0xD5;
const Bytes kFrontEndAck = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00};

}  // namespace

// Layout: start, status, 2-byte big-endian data length, data, then a check byte over every
// preceding byte.
Bytes ykdpAnswerFrame(std::uint8_t status, const Bytes& data) {
    if (data.size() > ProtocolYKDP::kMaxData) {
        harnessFault("YKDP answer data longer than their length field");
    }
    Bytes frame{ProtocolYKDP::kAnswerStart, status, static_cast<std::uint8_t>(data.size() >> 8),
                static_cast<std::uint8_t>(data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(ProtocolYKDP::checkByte(frame.data(), frame.size()));
    return frame;
}

bool parseYkdpAnswer(const Bytes& frame, std::uint8_t& status, Bytes& data) {
    if (frame.size() < static_cast<std::size_t>(ProtocolYKDP::kHeaderLength) + 1 ||
        frame[0] != ProtocolYKDP::kAnswerStart) {
        return false;
    }
    const std::size_t length = (static_cast<std::size_t>(frame[2]) << 8) | frame[3];
    // The length must account for the whole frame, and the check byte is computed over all bytes
    // before it.
    if (frame.size() != length + ProtocolYKDP::kHeaderLength + 1 ||
        ProtocolYKDP::checkByte(frame.data(), frame.size() - 1) != frame.back()) {
        return false;
    }
    status = frame[1];
    data.assign(frame.begin() + ProtocolYKDP::kHeaderLength, frame.end() - 1);
    return true;
}

int relayedCommand(const Bytes& request) {
    // The request must reach the command byte after D4, which needs at least kRelayedIdentifierAt
    // + 2 = 16 bytes.
    if (request.size() < kRelayedIdentifierAt + 2 || request[0] != ProtocolYKDP::kRequestStart ||
        request[1] != kFrontEndRelay || request[kRelayedIdentifierAt] != kHostToFrontEnd) {
        return -1;
    }
    return request[kRelayedIdentifierAt + 1];
}

Bytes frontEndAnswer(std::uint8_t command, const Bytes& response) {
    if (response.size() > kMaxFrontEndResponse) {
        harnessFault("front-end response longer than one frame");
    }
    // LEN counts D5 and the response code as well as the data. With at most 253 data bytes, it
    // fits one byte. The next byte is its two's complement: 3 data bytes give LEN 5 and LCS 0xFB.
    const auto length = static_cast<std::uint8_t>(response.size() + 2);
    Bytes answer = kFrontEndAck;
    answer.insert(answer.end(), {0x00, 0x00, 0xFF, length, static_cast<std::uint8_t>(-length), kFrontEndToHost,
                                 static_cast<std::uint8_t>(command + 1)});
    answer.insert(answer.end(), response.begin(), response.end());
    std::uint8_t sum = 0;
    // The sum skips the ACK and the five bytes 00 00 FF LEN LCS, so it covers D5, the response
    // code and the data. Pushing its negation makes them add to 0 modulo 256, and 00 is the
    // postamble.
    for (std::size_t i = kFrontEndAck.size() + 5; i < answer.size(); ++i) {
        sum = static_cast<std::uint8_t>(sum + answer[i]);
    }
    answer.push_back(static_cast<std::uint8_t>(-sum));
    answer.push_back(0x00);
    return answer;
}

// --- Answer sources --------------------------------------------------------------

bool ChunkReader::next(Chunk& chunk) {
    if (at_ >= size_) {
        return false;
    }
    chunk.kind = data_[at_++];
    std::size_t length = 0;
    for (int i = 0; i < 2; ++i) {
        // Length bytes beyond the input count as 0: a kind byte followed by one length byte 01 at
        // the very end gives length 0x0100 and size 0.
        length = length << 8 | (at_ < size_ ? data_[at_++] : 0);
    }
    chunk.bytes = data_ + at_;
    // The size is clipped to what the input still holds, so a cut-short chunk is served as far as
    // it goes.
    chunk.size = std::min(length, size_ - at_);
    at_ += chunk.size;
    return true;
}

Bytes ChunkSource::answer(const Bytes& requestFrame) {
    ChunkReader::Chunk chunk;
    if (!chunks_.next(chunk)) {
        // No chunk left means an empty answer, so the port's reads then time out.
        return {};
    }
    const std::uint8_t kind = chunk.kind;
    const std::uint8_t* bytes = chunk.bytes;
    const std::size_t n = chunk.size;

    const RequestFrame request = parseRequest(requestFrame);
    Bytes served;
    if (kind == kFrameList) {
        for (std::size_t at = 0; at < n;) {
            // Each list entry is a length byte and that many body bytes, clipped to what remains.
            // Bodies are at most 255 bytes, so the high length byte is always 0.
            const std::size_t bodyLength = std::min<std::size_t>(bytes[at], n - at - 1);
            const std::uint8_t* body = bytes + at + 1;
            served.push_back(ProtocolYKRP::kStart);
            served.push_back(0);
            served.push_back(static_cast<std::uint8_t>(bodyLength));
            served.insert(served.end(), body, body + bodyLength);
            served.push_back(ProtocolYKRP::checkByte(body, bodyLength, true));
            served.push_back(ProtocolYKRP::kEnd);
            at += 1 + bodyLength;
        }
    } else if ((kind == kFramed || kind == kEnciphered) && n >= 2 && n - 2 + 3 <= 0xFFFF) {
        const auto status = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
        Bytes cipher;
        // Only an envelope request is enciphered. Without an 8-byte key, encipherInner returns
        // empty and the chunk is framed as kind 1 with its own status.
        if (kind == kEnciphered && request.code == kEnvelopeCode) {
            cipher = encipherInner(bytes, n, innerSequence(request, exchangeKey_), exchangeKey_);
        }
        served = cipher.empty() ? answerFrame(status, request.sequence, Bytes(bytes + 2, bytes + n))
                                : answerFrame(0, request.sequence, cipher);
    } else {
        served.assign(bytes, bytes + n);
    }

    // The exchange key is whatever this chunk served, if that parses as a single well-formed
    // answer. Otherwise it is cleared, and later kind 2 chunks fall back to kind 1.
    if (request.code == kExchangeKeyCode) {
        std::uint16_t status = 0;
        if (!parseAnswer(served, status, exchangeKey_)) {
            exchangeKey_.clear();
        }
    }
    return served;
}

Bytes YkdpChunkSource::answer(const Bytes& requestFrame) {
    ChunkReader::Chunk chunk;
    if (!chunks_.next(chunk)) {
        return {};
    }
    const Bytes bytes(chunk.bytes, chunk.bytes + chunk.size);
    const int command = relayedCommand(requestFrame);
    // A kind 2 chunk takes the relay form only for a relay request with data that fit one response
    // frame; otherwise the next test frames it as kind 1.
    if (chunk.kind == kFrontEndAnswer && command >= 0 && bytes.size() <= kMaxFrontEndResponse) {
        return ykdpAnswerFrame(0, frontEndAnswer(static_cast<std::uint8_t>(command), bytes));
    }
    if ((chunk.kind == kFramed || chunk.kind == kFrontEndAnswer) && !bytes.empty()) {
        return ykdpAnswerFrame(bytes[0], Bytes(bytes.begin() + 1, bytes.end()));
    }
    // Raw chunks, unknown kinds and empty framed chunks are served as they are; an empty one
    // leaves the device silent.
    return bytes;
}

std::unique_ptr<AnswerSource> makeChunkSource(Family family, const std::uint8_t* data, std::size_t size) {
    if (family == Family::Ykdp) {
        return std::make_unique<YkdpChunkSource>(data, size);
    }
    return std::make_unique<ChunkSource>(data, size);
}

// --- Port ------------------------------------------------------------------------

FuzzPort::FuzzPort(AnswerSource& source, std::int64_t handle, Family family)
    : ReaderBase("FUZZ", ""), source_(source), handle_(handle) {
    // Serial port kind 0 makes the YKDP protocol read the header first and then the rest.
    if (family == Family::Ykdp) {
        setPortKind(kSerialPortKind);
    }
}

int FuzzPort::open() {
    // Only the flag changes; the handle stays, so the registry can still find and close the
    // reader.
    open_ = true;
    return 0;
}

int FuzzPort::close() {
    open_ = false;
    return 0;
}

int FuzzPort::read(Bytes& out, std::size_t n, int /*timeoutMs*/) {
    out.clear();
    // When fewer than n bytes remain, the rest is consumed, so every further read fails too until
    // the next write.
    if (pending_.size() - at_ < n) {
        at_ = pending_.size();
        return err::TIMEOUT;
    }
    out.assign(pending_.begin() + static_cast<std::ptrdiff_t>(at_),
               pending_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return 0;
}

int FuzzPort::write(const Bytes& data) {
    // A new request replaces any unread rest of the previous answer.
    pending_ = source_.answer(data);
    at_ = 0;
    return 0;
}

int FuzzPort::flush() {
    pending_.clear();
    at_ = 0;
    return 0;
}

// Stored only; read never waits, so the budget only bounds the protocol's own loops.
void FuzzPort::setTimeout(int ms) { timeoutMs_ = ms; }

// --- Session -----------------------------------------------------------------------

Session::Session(AnswerSource& source, std::uint8_t firstSequence, Family family) {
    // Clears remarks left by an earlier input so that each run starts alike.
    api::remarkCache().clear();
    // The store back to one fixed card, then emptied as ykIDCardClearData
    // does (which keeps the type letter).
    idcard::LastCardRecord::instance().store(Bytes(idcard::kRecordSize, 0));
    idcard::LastCardRecord::instance().clear();

    auto port = std::make_unique<FuzzPort>(source, kHandle, family);
    port->open();
    if (family == Family::Ykdp) {
        auto reader = std::make_shared<reader::ReaderDP>();
        reader->attachPort(std::move(port));
        // The answer builders here assume this protocol, so a reader built with another protocol
        // stops the run.
        if (dynamic_cast<ProtocolYKDP*>(reader->impl().protocol()) == nullptr) {
            harnessFault("the reader does not speak YKDP");
        }
        ykdp_ = reader.get();
        reader_ = std::move(reader);
    } else {
        auto reader = std::make_shared<reader::ReaderRP>("", "");
        reader->impl().setPort(std::move(port));
        auto* protocol = dynamic_cast<ProtocolYKRP*>(reader->impl().protocol());
        if (protocol == nullptr) {
            harnessFault("the reader does not speak YKRP");
        }
        // The library's first request carries the script's sequence byte.
        protocol->setSequenceNumber(firstSequence);
        ykrp_ = reader.get();
        reader_ = std::move(reader);
    }
    // Registering and marking it last opened makes it the reader the handle and the identity
    // functions reach.
    api::ReaderRegistry::instance().adopt(reader_);
    api::lastOpen().handle = kHandle;
}

Session::~Session() {
    api::lastOpen().handle = -1;
    // A reader left registered would collide with the next Session's fixed handle, so the harness
    // stops instead.
    if (api::ReaderRegistry::instance().close(kHandle) != 0 || api::ReaderRegistry::instance().find(kHandle)) {
        harnessFault("the reader could not be unregistered");
    }
}

int Session::probe() {
    if (ykdp_ != nullptr) {
        return ykdp_->probe();
    }
    Bytes config;
    // The YKRP probe is the configuration query, whose outcome settleProbe turns into the result
    // together with the configuration.
    const int probe = ykrp_->QueryDeviceConfig(config);
    return ykrp_->settleProbe(probe, config);
}

// --- Running -----------------------------------------------------------------------

bool seedScript(const Target& target, const Seed& seed, std::uint8_t sequence, Script& script) {
    script = Script{};
    script.flags = seed.flags;
    script.sequence = sequence;
    for (const SeedCall& sc : seed.calls) {
        Call call;
        bool found = false;
        // Operation names resolve to their index in target.ops, and the first matching name wins.
        for (std::size_t i = 0; i < target.ops.size(); ++i) {
            if (std::strcmp(target.ops[i].name, sc.op) == 0) {
                call.op = static_cast<std::uint8_t>(i);
                found = true;
                break;
            }
        }
        if (!found) {
            std::fprintf(stderr, "%s/%s: no operation %s\n", target.name, seed.name, sc.op);
            return false;
        }
        std::memcpy(call.a, sc.a, sizeof call.a);
        script.calls.push_back(call);
    }
    // A seed longer than kMaxCalls cannot be encoded as an input, so it is refused.
    return script.calls.size() <= kMaxCalls;
}

std::vector<int> runScript(const Target& target, const Script& script, AnswerSource& source,
                           std::size_t answerBytes) {
    std::vector<int> results;
    // Without operations, the modulo below would divide by zero.
    if (target.ops.empty()) {
        return results;
    }
    Session session(source, script.sequence, target.family);
    Context context{session.handle(), session, answerBytes};
    // Probe and transfer-mode results come ahead of the calls' results, so the flags shift where
    // each call's result sits.
    if (script.flags & kProbeFirst) {
        results.push_back(session.probe());
    }
    if (script.flags & kEncipheredFromStart) {
        results.push_back(ykDevSetTransferMode(session.handle(), 1));
    }
    for (const Call& call : script.calls) {
        const Op& op = target.ops[call.op % target.ops.size()];
        results.push_back(op.run(context, call));
    }
    return results;
}

int fuzzOne(const Target& target, const std::uint8_t* data, std::size_t size) {
    // A target without a device takes the whole input, with no script or chunks.
    if (target.runRaw != nullptr) {
        target.runRaw(data, size);
        return 0;
    }
    std::size_t chunksAt = 0;
    const Script script = decodeScript(data, size, chunksAt);
    const std::unique_ptr<AnswerSource> source = makeChunkSource(target.family, data + chunksAt, size - chunksAt);
    // The whole input size bounds the answer bytes, since every answer byte comes from the input.
    runScript(target, script, *source, size);
    return 0;
}

}  // namespace yk::fuzz
