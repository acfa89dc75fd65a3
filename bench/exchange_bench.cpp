// The exchange with a reader, end to end and in pieces.
//
// Device benchmarks (real time): the virtual reader on a pseudo-terminal,
// driven through the exported functions, with the default exchange and
// answer-driven ("115200,nowait"). Each is set against its floor: the
// protocol's pause for every exchange it made (none answer-driven) plus
// what a raw client needs for the same requests on the same kind of line,
// measured in the same run (it writes the request frames itself and reads
// the answers, without the library).
//
// Scaling: 1, 2, 4 and 8 readers, each its own virtual reader, on as many
// threads; aggregate exchanges per second over n times one reader's.
//
// Codecs: frame building and answer parsing of both framings, the
// enciphered envelope, identity-record decoding and hex text, in memory;
// printed as nanoseconds per operation.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Cipher.h"
#include "CpuCard.h"
#include "IdCardModule.h"
#include "MemoryCard.h"
#include "PtyReader.h"
#include "Wire.h"
#include "YkdpWire.h"
#include "command/Builders.h"
#include "command/Command.h"
#include "common/Ratios.h"
#include "idcard/IdRecord.h"
#include "port/ReaderBase.h"
#include "protocol/ProtocolYKDP.h"
#include "protocol/ProtocolYKRP.h"
#include "util/Hex.h"
#include "ykReader.h"

namespace {

using yk::Bytes;
using yk::reader::protocol::ProtocolYKDP;
using yk::reader::protocol::ProtocolYKRP;

// Parameter strings for ykDevOpen: the default exchange and the answer-driven one. The benchmark
// names built from them ("default", "nowait") are the names the tables look up.
constexpr const char* kDefault = "115200";
constexpr const char* kNoWait = "115200,nowait";
// The per-exchange pause in seconds that the default-mode floor adds once for each recorded
// exchange.
constexpr double kPauseSeconds = ProtocolYKRP::kAnswerPauseMs / 1000.0;

// --- virtual readers ----------------------------------------------------------

// What a device benchmark puts into its virtual reader before the open.
using Setup = std::function<void(ykvr::VirtualReader&)>;

// Nothing added: the version query needs no module.
void plainReader(ykvr::VirtualReader&) {}

void withIdModule(ykvr::VirtualReader& vr) { vr.addModule(std::make_shared<ykvr::IdCardModule>()); }

// The memory-card module is built on the CPU-card seat module, so the seat is created first. Both
// are added, then the chip is inserted so ykRead4428 finds a card.
void withSle4428(ykvr::VirtualReader& vr) {
    auto seat = std::make_shared<ykvr::CpuCardModule>();
    auto memory = std::make_shared<ykvr::MemoryCardModule>(seat);
    vr.addModule(seat);
    vr.addModule(memory);
    memory->insert(ykvr::MemoryChip::Sle4428);
}

// A virtual reader on its own pseudo-terminal, opened with ykDevOpen.
class OpenReader {
public:
    // Setup runs before the open so the modules exist when the library connects. The log is
    // cleared after the open, so record() sees only the measured operation's traffic and not the
    // open's.
    OpenReader(const char* parameters, const Setup& setup) {
        setup(pty_.reader());
        rc_ = ykDevOpen(pty_.path().c_str(), parameters, &handle_);
        pty_.reader().clearLog();
    }
    // The handle means something only after a successful open, so it is closed only then.
    ~OpenReader() {
        if (rc_ == 0) ykDevClose(h());
    }
    // Copies would close the same handle twice.
    OpenReader(const OpenReader&) = delete;
    OpenReader& operator=(const OpenReader&) = delete;

    bool ok() const { return rc_ == 0; }
    int64_t h() const { return static_cast<int64_t>(handle_); }
    ykvr::PtyReader& pty() { return pty_; }

private:
    ykvr::PtyReader pty_;
    uint64_t handle_ = 0;
    int rc_ = -1;
};

// The operations measured, each through the exported functions; true when
// it succeeded.
bool getVersion(int64_t h) {
    char version[300];
    // Any non-negative return counts as success; the text is not checked.
    return ykDevGetHardwareVer(h, version) >= 0;
}

bool readIdCard(int64_t) {
    ykIDCardClearData();
    // The data is cleared first so every call reads afresh. The && chain stops at the first step
    // that fails.
    return ykIDCardRequest() >= 0 && ykIDCardSelect() >= 0 && ykIDCardRead() == 0;
}

bool dumpSle4428(int64_t h) {
    unsigned char data[1024];
    // Success requires all 1024 bytes, read from address 0.
    return ykRead4428(h, 0, 1024, data) == 1024;
}

// Exchanges one operation makes, and the request frames it sent, taken
// from the virtual reader's log of one run of it (set while the default
// benchmark runs; the floors are worked out afterwards).
struct Recorded {
    // Kept as a double so it multiplies straight into the floor and prints through addValue.
    double exchanges = 0;
    std::vector<Bytes> frames;
};
// Filled by the default-mode benchmarks. They are read by the replays and, through pointers, by
// the table rows when printing.
Recorded gVersion, gIdCard, gDump;

std::vector<Bytes> splitFrames(const Bytes& stream) {
    std::vector<Bytes> frames;
    std::size_t at = 0;
    while (at + 3 <= stream.size()) {
        // A frame is a start byte, a two-byte big-endian length, then length + 2 more bytes. For
        // example, length 0x0004 gives a 9-byte frame. The start byte is not checked.
        const std::size_t length = (stream[at + 1] << 8) | stream[at + 2];
        // A truncated last frame is kept as far as the stream goes. Fewer than three leftover
        // bytes are dropped.
        const std::size_t end = std::min(stream.size(), at + length + 5);
        frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(end));
        at = end;
    }
    return frames;
}

void record(ykvr::VirtualReader& vr, Recorded& into) {
    const auto commands = vr.commands();
    // Logged commands marked enciphered are not counted as exchanges.
    into.exchanges = static_cast<double>(std::count_if(
        commands.begin(), commands.end(), [](const ykvr::LoggedCommand& c) { return !c.enciphered; }));
    into.frames = splitFrames(vr.received());
}

// The operation runs once untimed, so a broken setup skips instead of timing failures. That single
// run is the one recorded, so the frames cover exactly one operation.
void runOperation(benchmark::State& state, const char* parameters, const Setup& setup,
                  bool (*operation)(int64_t), Recorded* recordInto) {
    OpenReader reader(parameters, setup);
    if (!reader.ok()) {
        state.SkipWithError("ykDevOpen failed");
        return;
    }
    if (!operation(reader.h())) {
        state.SkipWithError("the operation failed");
        return;
    }
    if (recordInto != nullptr) record(reader.pty().reader(), *recordInto);
    for (auto _ : state) {
        if (!operation(reader.h())) {
            state.SkipWithError("the operation failed");
            break;
        }
    }
}

// --- the raw client -------------------------------------------------------------

// The host end of a line without the library: raw mode, each request
// frame written whole, its answer frame read as header and rest.
class RawClient {
public:
    explicit RawClient(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {
        termios tio{};
        if (fd_ < 0 || ::tcgetattr(fd_, &tio) != 0) throw std::runtime_error("cannot open " + path);
        ::cfmakeraw(&tio);
        // With VMIN and VTIME at 0, read returns at once with whatever is there. readExact
        // therefore polls before each read.
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        ::tcsetattr(fd_, TCSANOW, &tio);
        ::tcflush(fd_, TCIOFLUSH);
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool roundTrip(const Bytes& frame) {
        // Loops because write may take only part of the frame.
        for (std::size_t sent = 0; sent < frame.size();) {
            const ssize_t n = ::write(fd_, frame.data() + sent, frame.size() - sent);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        std::uint8_t header[3];
        if (!readExact(header, 3) || header[0] != ykvr::kFrameStart) return false;
        // The rest is the length plus two bytes, and must end with the end byte. For example,
        // length 0x0010 reads 18 more bytes. Only the framing is checked, not the content. The
        // buffer is reused across calls.
        buffer_.resize(((header[1] << 8) | header[2]) + 2u);
        return readExact(buffer_.data(), buffer_.size()) && buffer_.back() == ykvr::kFrameEnd;
    }

private:
    bool readExact(std::uint8_t* out, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            pollfd p{fd_, POLLIN, 0};
            // Two seconds without data, or a poll error, ends the round trip as failed.
            if (::poll(&p, 1, 2000) <= 0) return false;
            const ssize_t r = ::read(fd_, out + got, n - got);
            if (r < 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }

    int fd_;
    Bytes buffer_;
};

// The frames an operation sent, sent again by the raw client to a virtual
// reader set up the same way.
void runRawReplay(benchmark::State& state, const Setup& setup, const Recorded& recorded) {
    // The replay reads globals that only the default library benchmark fills. Those benchmarks are
    // registered earlier in this file, so a full run fills them first; a filter that leaves them
    // out makes this one skip.
    if (recorded.frames.empty()) {
        state.SkipWithError("nothing recorded (the library's benchmark did not run)");
        return;
    }
    ykvr::PtyReader pty;
    // The same setup gives the fresh virtual reader the same modules, so the replayed frames get
    // the answers they need.
    setup(pty.reader());
    RawClient client(pty.path());
    // One iteration replays every frame of one operation. Any failed round trip ends the whole
    // run.
    for (auto _ : state) {
        for (const Bytes& frame : recorded.frames) {
            if (!client.roundTrip(frame)) {
                state.SkipWithError("no answer to a replayed frame");
                return;
            }
        }
    }
}

// --- device benchmarks -------------------------------------------------------------

void BM_Exchange(benchmark::State& state, const char* parameters) {
    runOperation(state, parameters, plainReader, getVersion,
                 parameters == std::string(kDefault) ? &gVersion : nullptr);
}
// With UseRealTime, the names become "BM_Exchange/default/real_time" and similar, as addTables
// expects.
BENCHMARK_CAPTURE(BM_Exchange, default, kDefault)->UseRealTime();
BENCHMARK_CAPTURE(BM_Exchange, nowait, kNoWait)->UseRealTime();

void BM_RawRoundTrip(benchmark::State& state) { runRawReplay(state, plainReader, gVersion); }
BENCHMARK(BM_RawRoundTrip)->UseRealTime();

void BM_IdCardRead(benchmark::State& state, const char* parameters) {
    runOperation(state, parameters, withIdModule, readIdCard,
                 parameters == std::string(kDefault) ? &gIdCard : nullptr);
}
BENCHMARK_CAPTURE(BM_IdCardRead, default, kDefault)->UseRealTime();
BENCHMARK_CAPTURE(BM_IdCardRead, nowait, kNoWait)->UseRealTime();

void BM_RawIdCardReplay(benchmark::State& state) { runRawReplay(state, withIdModule, gIdCard); }
BENCHMARK(BM_RawIdCardReplay)->UseRealTime();

void BM_Sle4428Dump(benchmark::State& state, const char* parameters) {
    runOperation(state, parameters, withSle4428, dumpSle4428,
                 parameters == std::string(kDefault) ? &gDump : nullptr);
}
BENCHMARK_CAPTURE(BM_Sle4428Dump, default, kDefault)->UseRealTime();
BENCHMARK_CAPTURE(BM_Sle4428Dump, nowait, kNoWait)->UseRealTime();

void BM_RawSle4428Replay(benchmark::State& state) { runRawReplay(state, withSle4428, gDump); }
BENCHMARK(BM_RawSle4428Replay)->UseRealTime();

// Every thread its own virtual reader; one exchange per iteration. With
// real time, Google Benchmark reports the wall time over the iterations of
// all threads: the time per exchange of the whole group.
void BM_Readers(benchmark::State& state, const char* parameters) {
    // Each thread builds its own OpenReader, so n threads open n separate virtual readers.
    OpenReader reader(parameters, plainReader);
    if (!reader.ok()) {
        state.SkipWithError("ykDevOpen failed");
        return;
    }
    for (auto _ : state) {
        if (!getVersion(reader.h())) {
            state.SkipWithError("the exchange failed");
            break;
        }
    }
}
// These must match the Threads() counts below, because the scaling rows look up names ending in
// "threads:n".
constexpr int kReaderCounts[] = {1, 2, 4, 8};
BENCHMARK_CAPTURE(BM_Readers, default, kDefault)->UseRealTime()->Threads(1)->Threads(2)->Threads(4)->Threads(8);
BENCHMARK_CAPTURE(BM_Readers, nowait, kNoWait)->UseRealTime()->Threads(1)->Threads(2)->Threads(4)->Threads(8);

// --- codecs -------------------------------------------------------------------------

// A port in memory: every write selects the answer to serve, reads take it
// in the pieces asked for; reads "wait", so nothing pauses answer-driven.
class MemoryPort : public yk::reader::readerimpl::ReaderBase {
public:
    using Pick = std::function<const Bytes&(const Bytes& written)>;
    // Reports itself as a port of the given kind. Opening, closing, flushing and transfers always
    // succeed.
    MemoryPort(int kind, Pick pick) : ReaderBase("MEMORY", ""), pick_(std::move(pick)) {
        setPortKind(kind);
    }
    std::int64_t handle() const override { return 1; }
    int beginTransfer() override { return 0; }
    int endTransfer() override { return 0; }
    int open() override { return 0; }
    int close() override { return 0; }
    int read(Bytes& out, std::size_t n, int) override {
        // Fails with -56 when no answer has been chosen or fewer than n bytes remain. Otherwise it
        // hands out the next n bytes, so a header read followed by a body read walks through the
        // answer.
        if (answer_ == nullptr || answer_->size() - at_ < n) {
            out.clear();
            return -56;
        }
        out.assign(answer_->begin() + static_cast<std::ptrdiff_t>(at_),
                   answer_->begin() + static_cast<std::ptrdiff_t>(at_ + n));
        at_ += n;
        return 0;
    }
    int write(const Bytes& data) override {
        // The pick returns a reference, so each answer must outlive the port. The benchmarks
        // declare their answers before the port.
        answer_ = &pick_(data);
        at_ = 0;
        return 0;
    }
    int flush() override { return 0; }
    // Stored only; reads never wait.
    void setTimeout(int ms) override { timeoutMs_ = ms; }
    bool isOpen() const override { return true; }
    bool readWaitsForAnswer() const override { return true; }

private:
    Pick pick_;
    const Bytes* answer_ = nullptr;
    std::size_t at_ = 0;
};

Bytes pattern(std::size_t n) {
    Bytes b(n);
    // A fixed sequence of bytes; for example, pattern(3) is 11, 48, 85.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return b;
}

void BM_YkrpEncode(benchmark::State& state) {
    Bytes frame;
    const Bytes data = pattern(16);
    for (auto _ : state) {
        // The command is built inside the loop, so its builder is part of the time. The frame
        // buffer is reused.
        const auto command = yk::reader::command::buildWrite4428(0x100, data);
        ProtocolYKRP::buildRequestFrame(command->code(), 0x21, command->data(), true, frame);
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_YkrpEncode);

void BM_YkrpParse(benchmark::State& state) {
    const Bytes answer = ykvr::answerFrame(0, 0x21, pattern(256));
    // Every write is served the same canned answer.
    MemoryPort port(0, [&answer](const Bytes&) -> const Bytes& { return answer; });
    ProtocolYKRP protocol;
    // Answer-driven, so no pause enters the timing.
    protocol.setAnswerDriven(true);
    protocol.setCheckSequence(false);  // the canned answer carries one number
    for (auto _ : state) {
        auto command = yk::reader::command::buildRead4428(0, 256);
        if (protocol.transceive(*command, port) != 0) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(command->answer().data());
    }
}
BENCHMARK(BM_YkrpParse);

void BM_YkdpEncode(benchmark::State& state) {
    Bytes frame;
    std::vector<Bytes> packets;
    const Bytes data = pattern(300);
    for (auto _ : state) {
        ProtocolYKDP::buildRequestFrame(0x40, data, frame);
        // The time includes splitting the frame into packets as well as building it.
        ProtocolYKDP::splitPackets(frame, packets);
        benchmark::DoNotOptimize(packets.data());
    }
}
BENCHMARK(BM_YkdpEncode);

void BM_YkdpParse(benchmark::State& state) {
    const Bytes answer = ykvr::ykdp::answerFrame(0, pattern(256));
    MemoryPort port(0, [&answer](const Bytes&) -> const Bytes& { return answer; });
    ProtocolYKDP protocol;
    for (auto _ : state) {
        // A new command each iteration, so no answer is left over from the previous one.
        yk::reader::command::Command command(0x61, Bytes{0x00, 0x00, 0x01, 0x00});
        if (protocol.transceive(command, port) != 0) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(command.answer().data());
    }
}
BENCHMARK(BM_YkdpParse);

void BM_Envelope(benchmark::State& state) {
    const ykvr::DesKey exchangeKey = {0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68, 0xAC, 0xE0};
    const Bytes keyAnswer = ykvr::answerFrame(0, 0x21, Bytes(exchangeKey.begin(), exchangeKey.end()));
    // Inner answer: length (status, sequence, data), status 0, sequence,
    // 16 data bytes, zero fill to whole blocks.
    Bytes inner{0x00, 19, 0x00, 0x00, 0x21};
    const Bytes data = pattern(16);
    inner.insert(inner.end(), data.begin(), data.end());
    // Pads the inner answer with zeros to a whole number of 8-byte blocks: 5 + 16 = 21 bytes
    // becomes 24.
    inner.resize((inner.size() + 7) / 8 * 8, 0x00);
    Bytes cipher;
    if (!ykvr::ede2Encrypt(ykvr::kEnvelopeKey1, exchangeKey, inner, cipher)) {
        state.SkipWithError("cannot encipher the answer");
        return;
    }
    const Bytes envelopeAnswer = ykvr::answerFrame(0, 0x00, cipher);
    MemoryPort port(0, [&](const Bytes& written) -> const Bytes& {
        // Requests whose byte at offset 4 is 0x63 get the exchange-key answer. Every other request
        // gets the enciphered answer.
        return written.size() > 4 && written[4] == 0x63 ? keyAnswer : envelopeAnswer;
    });
    ProtocolYKRP protocol;
    protocol.setAnswerDriven(true);
    protocol.setCheckSequence(false);
    protocol.setSecureChannel(true);
    for (auto _ : state) {
        auto command = yk::reader::command::buildDevGetHardwareVer();
        // Each iteration also checks that the deciphered answer equals the 16 data bytes.
        if (protocol.transceive(*command, port) != 0 || command->answer() != data) {
            state.SkipWithError("envelope failed");
            break;
        }
    }
}
BENCHMARK(BM_Envelope);

void BM_IdRecordDecode(benchmark::State& state) {
    // Encoded once, so only decoding is timed.
    const Bytes record = ykvr::encodeIdRecord(ykvr::sampleResident());
    yk::idcard::CardFields fields;
    for (auto _ : state) {
        if (yk::idcard::decodeRecord(record, fields) != 0) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(fields.name.data());
    }
}
BENCHMARK(BM_IdRecordDecode);

void BM_HexRoundTrip(benchmark::State& state) {
    const Bytes bytes = pattern(256);
    std::string text;
    Bytes back;
    for (auto _ : state) {
        yk::util::hexEncode(bytes, text);
        yk::util::hexDecode(text, back);
        benchmark::DoNotOptimize(back.data());
    }
    // Checked after the loop, so the comparison is not timed. A skip still marks the run as
    // failed, and the reporter drops it.
    if (back != bytes) state.SkipWithError("hex round trip changed the bytes");
}
BENCHMARK(BM_HexRoundTrip);

// --- tables ---------------------------------------------------------------------------

double ms(const yk::bench::Results& r, const std::string& name) { return yk::bench::secondsOf(r, name) * 1e3; }

// Rows only describe how to compute values; nothing here reads the results yet. The Recorded
// globals are captured as pointers because they are still empty now and are filled only while the
// benchmarks run.
void addTables() {
    using yk::bench::Results;
    using yk::bench::secondsOf;
    const std::string floors = "Exchange with the virtual reader (pty) over its floor: pauses + raw client";
    struct Operation {
        const char* what;
        const char* bench;
        const char* raw;
        const Recorded* recorded;
    };
    const Operation operations[] = {
        {"one exchange (ykDevGetHardwareVer)", "BM_Exchange", "BM_RawRoundTrip/real_time", &gVersion},
        {"identity-card read (request, select, read)", "BM_IdCardRead", "BM_RawIdCardReplay/real_time", &gIdCard},
        {"SLE4428 dump, 1024 bytes", "BM_Sle4428Dump", "BM_RawSle4428Replay/real_time", &gDump},
    };
    for (const Operation& op : operations) {
        const std::string raw = op.raw;
        const Recorded* recorded = op.recorded;
        yk::bench::addRatioTo(floors, std::string(op.what) + ", default", std::string(op.bench) + "/default/real_time",
                              [raw, recorded](const Results& r) {
                                  // Default floor: recorded exchanges times the pause, plus the
                                  // raw replay time. For example, 3 exchanges give three pauses
                                  // plus the raw seconds.
                                  return recorded->exchanges * kPauseSeconds + secondsOf(r, raw);
                              });
        yk::bench::addRatioTo(floors, std::string(op.what) + ", nowait", std::string(op.bench) + "/nowait/real_time",
                              [raw](const Results& r) { return secondsOf(r, raw); });
    }

    const std::string times = "Exchange with the virtual reader (pty): milliseconds per operation";
    for (const Operation& op : operations) {
        const std::string bench = op.bench;
        const std::string raw = op.raw;
        const Recorded* recorded = op.recorded;
        yk::bench::addValue(times, std::string(op.what) + ": exchanges",
                            [recorded](const Results&) { return recorded->exchanges; });
        yk::bench::addValue(times, std::string(op.what) + ", default (ms)",
                            [bench](const Results& r) { return ms(r, bench + "/default/real_time"); });
        yk::bench::addValue(times, std::string(op.what) + ", nowait (ms)",
                            [bench](const Results& r) { return ms(r, bench + "/nowait/real_time"); });
        yk::bench::addValue(times, std::string(op.what) + ", raw client (ms)",
                            [raw](const Results& r) { return ms(r, raw); });
    }

    const std::string scaling = "n readers on n threads: aggregate exchanges/s over n x one reader's";
    for (const char* mode : {"default", "nowait"}) {
        for (int n : kReaderCounts) {
            if (n == 1) continue;  // the reference itself
            const std::string one = std::string("BM_Readers/") + mode + "/real_time/threads:1";
            const std::string many = std::string("BM_Readers/") + mode + "/real_time/threads:" + std::to_string(n);
            // For example, one reader at 2 ms per exchange and four readers at 0.6 ms per exchange
            // of the group give 2 / (4 × 0.6) ≈ 0.83. A value of 1 means perfect scaling.
            yk::bench::addValue(scaling, std::to_string(n) + " readers, " + mode,
                                [one, many, n](const Results& r) {
                                    // Seconds per exchange of the group vs of one reader.
                                    return secondsOf(r, one) / (n * secondsOf(r, many));
                                });
        }
    }

    const std::string codecs = "Codecs in memory: nanoseconds per operation (not a ratio)";
    const std::pair<const char*, const char*> rows[] = {
        {"YKRP request frame: command builder + frame, 16 data bytes", "BM_YkrpEncode"},
        {"YKRP exchange, memory port: frame out, 256-byte answer parsed", "BM_YkrpParse"},
        {"YKDP request frame + USB packets, 300 data bytes", "BM_YkdpEncode"},
        {"YKDP exchange, memory port: frame out, 256-byte answer parsed", "BM_YkdpParse"},
        {"YKRP envelope: key fetch, 3DES both ways, two frames", "BM_Envelope"},
        {"identity record decoding (256-byte record)", "BM_IdRecordDecode"},
        {"hex text: 256 bytes encoded and decoded back", "BM_HexRoundTrip"},
    };
    for (const auto& [label, name] : rows) {
        // These benchmarks do not use real time, so their names have no suffix. Seconds times 1e9
        // gives nanoseconds.
        const std::string n = name;
        yk::bench::addValue(codecs, std::string(label) + " (ns)",
                            [n](const Results& r) { return secondsOf(r, n) * 1e9; });
    }
}

// The comma expression runs addTables during static initialization, so the rows exist before main
// calls benchMain.
[[maybe_unused]] const bool kTablesAdded = (addTables(), true);

}  // namespace

int main(int argc, char** argv) { return yk::bench::benchMain(argc, argv); }
