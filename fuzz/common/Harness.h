#pragma once
// The fuzz harness: a reader whose device answers come from the fuzz input,
// driven through the exported functions.
//
// A fuzz input of a device target is a script of exported calls followed by
// the device's answers:
//
//   flags | first sequence byte | call count N | N calls of 6 bytes | chunks
//
//   flags bit 0: probe the device first (the configuration query that
//                ykDevOpen sends; its answer sets the transfer geometry);
//   flags bit 1: switch to enciphered transfers (ykDevSetTransferMode(h, 1))
//                before the first call.
//   A call is an operation number (taken modulo the target's operation
//   count) and five argument bytes whose meaning the operation gives.
//
// Every request frame the library writes is answered by the next chunk:
//
//   kind | length (2 bytes, big-endian) | length bytes
//
//   kind 0: the bytes are served as they are (a frame or any garbage);
//   kind 1: the bytes are an answer body without its sequence byte (status,
//           data): served framed, with the request's sequence byte and a
//           correct check byte;
//   kind 2: for an envelope request (0x0064) the status and data of the
//           inner answer: served enciphered under the exchange key served
//           last, framed; for any other request, or without an 8-byte
//           exchange key, as kind 1;
//   kind 3: several answers one after the other, each a length byte n and
//           n body bytes (status, sequence byte, data), each served framed
//           with a correct check byte: late answers to earlier requests
//           ahead of the answer to this one;
//   any other kind: as kind 0.
//
// A chunk cut short by the end of the input is served as far as it goes;
// requests after the last chunk meet a silent device (reads fail at once
// with -56, as a port whose time ran out). The port never waits: the time
// budgets the library gives it only bound the protocol's own loops.
//
// A target of the YKDP family (Target::family) drives a YKDP reader on a
// serial line (port kind 0, as ykDevOpen(name, "115200,ykdp") opens one)
// instead. Its input has the same layout; the sequence byte is read and
// not used (YKDP frames carry none), flag bit 0 runs the open probe (the
// version query) and bit 1 asks for enciphered transfers, which the family
// refuses without an exchange. Every request frame is answered by the next
// chunk:
//
//   kind 0: the bytes are served as they are;
//   kind 1: status byte and data: served as an answer frame
//           (55 status L data check) with a correct length and check byte;
//   kind 2: for a front-end relay (command F0 carrying an information
//           frame) the front end's response data, after D5 and the response
//           code: served with status 00 as the front end's ACK followed by a
//           well-formed response frame (LEN, LCS, D5, the relayed command
//           + 1, the data, DCS, postamble); for any other request, or more
//           data than a response frame holds, as kind 1;
//   any other kind: as kind 0.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "port/ReaderBase.h"
#include "reader_dp/ReaderDP.h"
#include "reader_rp/ReaderRP.h"
#include "util/Bytes.h"

namespace yk::fuzz {

constexpr std::uint8_t kProbeFirst = 0x01;
constexpr std::uint8_t kEncipheredFromStart = 0x02;
constexpr std::size_t kMaxCalls = 16;
constexpr std::size_t kCallSize = 6;

enum ChunkKind : std::uint8_t { kRaw = 0, kFramed = 1, kEnciphered = 2, kFrameList = 3 };
// The chunk kinds of a YKDP target (kRaw and kFramed as above).
enum YkdpChunkKind : std::uint8_t { kFrontEndAnswer = 2 };

// The reader family a target drives.
enum class Family : std::uint8_t { Ykrp, Ykdp };

struct Call {
    std::uint8_t op = 0;
    std::uint8_t a[5] = {};

    // Big-endian 16-bit value of argument bytes i and i + 1.
    int u16(int i) const { return (a[i] << 8) | a[i + 1]; }
};

struct Script {
    std::uint8_t flags = 0;
    std::uint8_t sequence = 1;
    std::vector<Call> calls;
};

// --- Input format ---------------------------------------------------------------

Bytes encodeScript(const Script& script);
void appendChunk(Bytes& input, std::uint8_t kind, const Bytes& bytes);
// Reads the script part; chunksAt receives the offset of the first chunk.
Script decodeScript(const std::uint8_t* data, std::size_t size, std::size_t& chunksAt);

// --- Device side -------------------------------------------------------------------

// Produces the bytes the device sends in answer to one request frame.
class AnswerSource {
public:
    virtual ~AnswerSource() = default;
    virtual Bytes answer(const Bytes& request) = 0;
};

// The chunks of a fuzz input, one after the other.
class ChunkReader {
public:
    ChunkReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    struct Chunk {
        std::uint8_t kind = kRaw;
        const std::uint8_t* bytes = nullptr;
        std::size_t size = 0;  // what the input still holds of it
    };
    // The next chunk; false after the last one.
    bool next(Chunk& chunk);

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Answers taken one chunk per request from the fuzz input (YKRP).
class ChunkSource : public AnswerSource {
public:
    ChunkSource(const std::uint8_t* data, std::size_t size) : chunks_(data, size) {}
    Bytes answer(const Bytes& request) override;

private:
    ChunkReader chunks_;
    Bytes exchangeKey_;  // data of the last answer served to a key request
};

// The same for a YKDP reader, with its own chunk kinds.
class YkdpChunkSource : public AnswerSource {
public:
    YkdpChunkSource(const std::uint8_t* data, std::size_t size) : chunks_(data, size) {}
    Bytes answer(const Bytes& request) override;

private:
    ChunkReader chunks_;
};

// The chunk source of a family.
std::unique_ptr<AnswerSource> makeChunkSource(Family family, const std::uint8_t* data, std::size_t size);

// A request frame as the library wrote it (all zero when too short).
struct RequestFrame {
    std::uint16_t code = 0;
    std::uint8_t sequence = 0;
    Bytes data;
};
RequestFrame parseRequest(const Bytes& frame);
// Status and data of a well-formed answer frame; false for anything else.
bool parseAnswer(const Bytes& frame, std::uint16_t& status, Bytes& data);
// An answer frame around status, sequence byte and data.
Bytes answerFrame(std::uint16_t status, std::uint8_t sequence, const Bytes& data);

constexpr std::uint16_t kExchangeKeyCode = 0x0063;
constexpr std::uint16_t kEnvelopeCode = 0x0064;

// YKDP frames. An answer frame around status and data.
Bytes ykdpAnswerFrame(std::uint8_t status, const Bytes& data);
// Status and data of a well-formed answer frame; false for anything else.
bool parseYkdpAnswer(const Bytes& frame, std::uint8_t& status, Bytes& data);
// The front-end command (the byte after D4) a relay request carries; -1
// when the request is not a relay of a host-to-front-end frame.
int relayedCommand(const Bytes& request);
// What the front end sends back for a command that it carried out: the ACK
// and the response frame with these response data (at most
// kMaxFrontEndResponse bytes).
Bytes frontEndAnswer(std::uint8_t command, const Bytes& response);
constexpr std::size_t kMaxFrontEndResponse = 253;

// An in-memory port in front of an answer source. It never waits (a read
// is served from the current answer or fails at once) and keeps one handle
// whether open or not, so that the registry always finds (and finally
// closes) its reader. It keeps the time budget the library sets, as a real
// port does: the protocol reads on for a further frame only while its
// budget lasts, and with none it would never look past the first frame.
//
// The port of a YKDP reader is a serial line (port kind 0), so the protocol
// reads an answer as its header and then the rest.
class FuzzPort : public reader::readerimpl::ReaderBase {
public:
    FuzzPort(AnswerSource& source, std::int64_t handle, Family family = Family::Ykrp);

    std::int64_t handle() const override { return handle_; }
    int beginTransfer() override { return 0; }
    int endTransfer() override { return 0; }
    int open() override;
    int close() override;
    // The next n bytes of the current answer; -56 when fewer are left (the
    // rest is consumed, as a port that gave up waiting).
    int read(Bytes& out, std::size_t n, int timeoutMs) override;
    // Takes the answer to this request from the source.
    int write(const Bytes& data) override;
    int flush() override;
    void setTimeout(int ms) override;
    bool isOpen() const override { return open_; }

private:
    AnswerSource& source_;
    std::int64_t handle_;
    bool open_ = false;
    Bytes pending_;
    std::size_t at_ = 0;
};

// One reader for one input: registered under a fixed handle and made the
// current reader (the one the identity functions use); unregistered again
// at the end. Process-wide state the exported functions keep (the remark
// cache, the identity-card store) is put back to the same start first, so
// that every input runs alike.
class Session {
public:
    static constexpr std::int64_t kHandle = 0x594B;

    // A YKRP reader starts its sequence numbers at firstSequence; a YKDP
    // reader has none.
    Session(AnswerSource& source, std::uint8_t firstSequence, Family family = Family::Ykrp);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::int64_t handle() const { return kHandle; }
    // The probe reader creation runs and its outcome: the configuration
    // query of a YKRP reader, the version query of a YKDP reader.
    int probe();

private:
    std::shared_ptr<reader::Reader> reader_;
    reader::ReaderRP* ykrp_ = nullptr;
    reader::ReaderDP* ykdp_ = nullptr;
};

// --- Targets -----------------------------------------------------------------------

struct Context {
    std::int64_t handle;
    Session& session;
    // The most answer data this run's device can send in all: the size of
    // the fuzz input (every answer byte comes from it), unbounded against
    // the virtual reader.
    std::size_t answerBytes;
};

struct Op {
    const char* name;
    int (*run)(Context&, const Call&);
};

// The virtual reader's setup a seed script runs against (the seed generator
// builds it; the fuzz targets do not need the virtual reader).
enum class SimSetup {
    Device,          // the device functions only
    DeviceLateAnswer,  // the same, the first answer coming too late
    Cards,           // identity module, processor cards, Mifare Classic 1K
    ContactlessCpu,  // a type A processor card and a type B card in the field
    Memory4442,
    Memory4428,
    Memory24C02,
    Memory24C16,
    Peripherals,     // PIN entries, swipes and scans waiting on the pad, head and module
    AppSocialSecurity,  // a third-generation social-security card and its security module
    AppHealth,          // a health card in seat 1
    AppBank,            // a bank card whose number is only in its account number element
    // YKDP readers (targets of that family).
    YkdpCards,          // a Mifare Classic 1K card in the front end's field, a value block in block 5
    YkdpFaults,         // the same, the first answer garbled, the card status "no card in the
                        // seat", and the first relayed frames met by a NACK, error frames, a
                        // bare ACK, a made-up target and a response frame with a wrong DCS
    YkdpContact,        // the same with the sample processor card in the user seat and module
                        // cards in the module seats
    YkdpMemory4442,     // the same with a memory card in the user seat
    YkdpMemory4428,
    YkdpMemory24C02,
    YkdpPeripherals,    // the same with PIN entries and swipes waiting on the pad and head
};

struct SeedCall {
    const char* op;
    std::uint8_t a[5];
};

struct Seed {
    const char* name;
    SimSetup setup;
    std::uint8_t flags;
    std::vector<SeedCall> calls;
};

struct Target {
    using RawRun = void (*)(const std::uint8_t* data, std::size_t size);

    // A device target: its operations and the seed scripts.
    Target(const char* name, std::vector<Op> ops, std::vector<Seed> seeds)
        : name(name), ops(std::move(ops)), seeds(std::move(seeds)) {}
    // A device target of another reader family.
    Target(const char* name, Family family, std::vector<Op> ops, std::vector<Seed> seeds)
        : name(name), family(family), ops(std::move(ops)), seeds(std::move(seeds)) {}
    // A target without a device (the utility exports): it takes the whole
    // input itself, and its seeds are written as they are.
    Target(const char* name, RawRun runRaw, std::vector<Bytes> rawSeeds)
        : name(name), runRaw(runRaw), rawSeeds(std::move(rawSeeds)) {}

    const char* name;
    Family family = Family::Ykrp;
    std::vector<Op> ops;
    std::vector<Seed> seeds;
    RawRun runRaw = nullptr;
    std::vector<Bytes> rawSeeds;
};

// The targets (fuzz/targets/*.cpp).
const Target& ykrpFramesTarget();
const Target& deviceTarget();
const Target& peripheralsTarget();
const Target& appsTarget();
const Target& idcardTarget();
const Target& cpuCardTarget();
const Target& contactlessTarget();
const Target& memoryCardTarget();
const Target& utilitiesTarget();
const Target& ykdpTarget();

// The script of a seed, with its operation names resolved; false (and a
// message) for an unknown name.
bool seedScript(const Target& target, const Seed& seed, std::uint8_t sequence, Script& script);
// Runs a script against an answer source; the results of the calls in order.
std::vector<int> runScript(const Target& target, const Script& script, AnswerSource& source,
                           std::size_t answerBytes = SIZE_MAX);
// One fuzz input.
int fuzzOne(const Target& target, const std::uint8_t* data, std::size_t size);

}  // namespace yk::fuzz
