/*
 * Registers one handler per QR command code, and each handler checks the request data against its
 * layout before doing anything else, answering kParameterError when the check fails. The handlers
 * work on shared state: they pop queued scans, append to the command log, overwrite the one-byte
 * settings, or read the stored read answers. The public test-side methods take lock() before they
 * touch that same state.
 */
#include "QrModule.h"

namespace ykvr {

namespace {

Response bad() { return Response::error(status::kParameterError); }

}  // namespace

QrModule::QrModule() {
    on(code::kQrScan, [this](const Request& r) {
        // Only the data length is checked; the byte's value is ignored. An empty queue answers
        // kTimeOut at once, without waiting.
        if (r.data.size() != 1) return bad();
        if (scans_.empty()) return Response::error(status::kTimeOut);
        // Scans and queued scan errors come out first in, first out, each one exactly once.
        Response a = std::move(scans_.front());
        scans_.pop_front();
        return a;
    });
    on(code::kQrShow, [this](const Request& r) {
        const Bytes& d = r.data;
        // The 16-bit big-endian length must equal the bytes after the three-byte header. For
        // example, {p1, 0x00, 0x02, a, b} passes, since 2 == 5 - 3.
        if (d.size() < 3 || ((std::size_t(d[1]) << 8) | d[2]) != d.size() - 3) return bad();
        logged(r.code, d[0], Bytes(d.begin() + 3, d.end()));
        return Response::ok();
    });
    // Both codes take no data and are logged with p1 = 0.
    for (auto c : {code::kQrEndTransfer, code::kQrCommandC180}) {
        on(c, [this](const Request& r) {
            if (!r.data.empty()) return bad();
            logged(r.code, 0, {});
            return Response::ok();
        });
    }
    on(code::kQrSendTransfer, [this](const Request& r) {
        const Bytes& d = r.data;
        // The length byte is compared with only the low 8 bits. For example, 300 payload bytes
        // need a length byte of 0x2C.
        if (d.size() < 2 || d[1] != ((d.size() - 2) & 0xFF)) return bad();
        logged(r.code, d[0], Bytes(d.begin() + 2, d.end()));
        return Response::ok();
    });
    // The loop relies on C174..C179 being consecutive codes; each code keeps only its most recent
    // byte.
    for (std::uint16_t c = code::kQrSetVoiceTips; c <= code::kQrSendVoiceTip; ++c) {
        on(c, [this](const Request& r) {
            if (r.data.size() != 1) return bad();
            settings_[r.code] = r.data[0];
            return Response::ok();
        });
    }
    // A count byte, then that many bytes (a count byte holds the low 8 bits
    // of a longer run).
    for (auto c : {code::kQrCommandC17A, code::kQrCommandC17E}) {
        on(c, [this](const Request& r) {
            const Bytes& d = r.data;
            // The empty check comes first so that d[0] is never read out of range. For example,
            // {2, x, y} passes.
            if (d.empty() || d[0] != ((d.size() - 1) & 0xFF)) return bad();
            logged(r.code, d[0], Bytes(d.begin() + 1, d.end()));
            return Response::ok();
        });
    }
    on(code::kQrCommandC17C, [this](const Request& r) {
        if (r.data.size() != 1) return bad();
        logged(r.code, r.data[0], {});
        return Response::ok();
    });
    for (auto c : {code::kQrReadC17B, code::kQrReadC17D}) {
        on(c, [this](const Request& r) {
            if (!r.data.empty()) return bad();
            // operator[] creates an empty entry for a code that was never set, so such a read
            // answers OK with no data.
            return Response::ok(readAnswers_[r.code]);
        });
    }
}

// This takes no lock of its own and is only called from inside the handlers.
void QrModule::logged(std::uint16_t code, std::uint8_t p1, Bytes bytes) {
    log_.push_back(QrCommand{code, p1, std::move(bytes)});
}

void QrModule::queueScan(Bytes code) {
    auto g = lock();
    scans_.push_back(Response::ok(std::move(code)));
}

void QrModule::queueScan(const std::string& text) { queueScan(Bytes(text.begin(), text.end())); }

void QrModule::queueScanError() {
    auto g = lock();
    scans_.push_back(Response::error(status::kQrError));
}

std::size_t QrModule::pendingScans() const {
    auto g = lock();
    return scans_.size();
}

void QrModule::clearScans() {
    auto g = lock();
    scans_.clear();
}

std::vector<QrCommand> QrModule::commands() const {
    auto g = lock();
    return log_;
}

std::vector<QrCommand> QrModule::commands(std::uint16_t code) const {
    auto g = lock();
    std::vector<QrCommand> out;
    for (const auto& c : log_)
        if (c.code == code) out.push_back(c);
    return out;
}

std::optional<std::uint8_t> QrModule::lastSetting(std::uint16_t code) const {
    auto g = lock();
    auto it = settings_.find(code);
    if (it == settings_.end()) return std::nullopt;
    return it->second;
}

void QrModule::setReadAnswer(std::uint16_t code, Bytes answer) {
    auto g = lock();
    readAnswers_[code] = std::move(answer);
}

}  // namespace ykvr
