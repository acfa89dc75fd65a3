// Identity-module operations of YKRP readers: find, select and read the
// card, plus the module's auxiliary commands. Every one sends a single
// command without data.
//
// The read answers carry the module's own answer: 10 leading bytes, the
// payload, one trailing byte. The payload starts with big-endian 16-bit
// lengths, followed by the parts they announce; the lengths must account
// for the payload exactly.
#include <utility>

#include "command/Builders.h"
#include "util/ErrorCodes.h"
#include "reader_rp/ReaderRP.h"

namespace yk::reader {

namespace cmd = command;

namespace {

constexpr std::size_t kModuleLead = 10;
constexpr std::size_t kModuleTrail = 1;

// The payload inside a module answer; false when the answer cannot hold
// more than `minimum - 1` payload bytes.
bool modulePayload(const Bytes& answer, std::size_t minimum, Bytes& payload) {
    if (answer.size() < kModuleLead + kModuleTrail + minimum) {
        return false;
    }
    payload.assign(answer.begin() + kModuleLead, answer.end() - kModuleTrail);
    return true;
}

std::size_t u16At(const Bytes& bytes, std::size_t offset) {
    return static_cast<std::size_t>(bytes[offset]) * 256 + bytes[offset + 1];
}

// Splits the payload into the parts announced by its leading lengths.
// The lengths must add up to the payload size exactly.
template <std::size_t N>
bool splitPayload(const Bytes& payload, Bytes* (&parts)[N]) {
    const std::size_t header = 2 * N;
    std::size_t total = header;
    std::size_t lengths[N];
    for (std::size_t i = 0; i < N; ++i) {
        lengths[i] = u16At(payload, 2 * i);
        total += lengths[i];
    }
    if (total != payload.size()) {
        return false;
    }
    auto at = payload.begin() + static_cast<std::ptrdiff_t>(header);
    for (std::size_t i = 0; i < N; ++i) {
        const auto end = at + static_cast<std::ptrdiff_t>(lengths[i]);
        parts[i]->assign(at, end);
        at = end;
    }
    return true;
}

}  // namespace

int ReaderRP::IDCardRequest() { return run(cmd::buildIDCardRequest()); }

int ReaderRP::IDCardSelect() { return run(cmd::buildIDCardSelect()); }

int ReaderRP::IDCardRead(Bytes& text, Bytes& photo) {
    Bytes answer;
    const int rc = run(cmd::buildIDCardRead(), &answer);
    if (rc < 0) {
        return rc;
    }
    // Payload: text length, photo length, text, photo; more than the two
    // lengths alone.
    Bytes payload;
    if (!modulePayload(answer, 5, payload)) {
        return err::IDCARD;
    }
    Bytes textPart;
    Bytes photoPart;
    Bytes* parts[] = {&textPart, &photoPart};
    if (!splitPayload(payload, parts)) {
        return err::IDCARD;
    }
    text = std::move(textPart);
    photo = std::move(photoPart);
    return rc;
}

int ReaderRP::IDCardReadFingerprint(Bytes& text, Bytes& photo, Bytes& fingerprint) {
    Bytes answer;
    const int rc = run(cmd::buildIDCardReadFingerprint(), &answer);
    if (rc < 0) {
        return rc;
    }
    // Three lengths and at least one byte after them. An answer too short
    // to hold the module's lead and trail bytes is refused like any other
    // malformed one rather than cut below its start.
    Bytes payload;
    if (!modulePayload(answer, 7, payload)) {
        return err::IDCARD;
    }
    Bytes textPart;
    Bytes photoPart;
    Bytes fingerprintPart;
    Bytes* parts[] = {&textPart, &photoPart, &fingerprintPart};
    if (!splitPayload(payload, parts)) {
        return err::IDCARD;
    }
    text = std::move(textPart);
    photo = std::move(photoPart);
    fingerprint = std::move(fingerprintPart);
    return rc;
}

namespace {

// Module flags: a first answer byte other than 0 means set.
int flagResult(int rc, const Bytes& answer) {
    if (rc < 0) {
        return rc;
    }
    return answer.empty() || answer[0] == 0 ? err::IDCARD : rc;
}

// Module reads: the whole answer, which must not be empty; its length.
int bytesResult(int rc, Bytes& answer, Bytes& out) {
    if (rc < 0) {
        return rc;
    }
    if (answer.empty()) {
        return err::IDCARD;
    }
    out = std::move(answer);
    return static_cast<int>(out.size());
}

}  // namespace

int ReaderRP::IDModuleFlagC165() {
    Bytes answer;
    const int rc = run(cmd::buildIDModuleFlagC165(), &answer);
    return flagResult(rc, answer);
}

int ReaderRP::IDModuleFlagC166() {
    Bytes answer;
    const int rc = run(cmd::buildIDModuleFlagC166(), &answer);
    return flagResult(rc, answer);
}

int ReaderRP::IDModuleReadC167(Bytes& out) {
    Bytes answer;
    const int rc = run(cmd::buildIDModuleReadC167(), &answer);
    return bytesResult(rc, answer, out);
}

int ReaderRP::IDModuleReadC16C(Bytes& out) {
    Bytes answer;
    const int rc = run(cmd::buildIDModuleReadC16C(), &answer);
    return bytesResult(rc, answer, out);
}

int ReaderRP::IDModuleCommandC16D() { return run(cmd::buildIDModuleCommandC16D()); }

}  // namespace yk::reader
