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
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "port/ReaderBase.h"
#include "reader_rp/ReaderRP.h"
#include "util/Bytes.h"

namespace yk::fuzz {

constexpr std::uint8_t kProbeFirst = 0x01;
constexpr std::uint8_t kEncipheredFromStart = 0x02;
constexpr std::size_t kMaxCalls = 16;
constexpr std::size_t kCallSize = 6;

enum ChunkKind : std::uint8_t { kRaw = 0, kFramed = 1, kEnciphered = 2, kFrameList = 3 };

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

// Answers taken one chunk per request from the fuzz input.
class ChunkSource : public AnswerSource {
public:
    ChunkSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    Bytes answer(const Bytes& request) override;

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    Bytes exchangeKey_;  // data of the last answer served to a key request
};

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

// An in-memory port in front of an answer source. It never waits (a read
// is served from the current answer or fails at once) and keeps one handle
// whether open or not, so that the registry always finds (and finally
// closes) its reader. It keeps the time budget the library sets, as a real
// port does: the protocol reads on for a further frame only while its
// budget lasts, and with none it would never look past the first frame.
class FuzzPort : public reader::readerimpl::ReaderBase {
public:
    FuzzPort(AnswerSource& source, std::int64_t handle);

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

    Session(AnswerSource& source, std::uint8_t firstSequence);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::int64_t handle() const { return kHandle; }
    // The configuration query and its outcome, as reader creation runs them.
    int probe();

private:
    std::shared_ptr<reader::ReaderRP> reader_;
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
    // A target without a device (the utility exports): it takes the whole
    // input itself, and its seeds are written as they are.
    Target(const char* name, RawRun runRaw, std::vector<Bytes> rawSeeds)
        : name(name), runRaw(runRaw), rawSeeds(std::move(rawSeeds)) {}

    const char* name;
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

// The script of a seed, with its operation names resolved; false (and a
// message) for an unknown name.
bool seedScript(const Target& target, const Seed& seed, std::uint8_t sequence, Script& script);
// Runs a script against an answer source; the results of the calls in order.
std::vector<int> runScript(const Target& target, const Script& script, AnswerSource& source,
                           std::size_t answerBytes = SIZE_MAX);
// One fuzz input.
int fuzzOne(const Target& target, const std::uint8_t* data, std::size_t size);

}  // namespace yk::fuzz
