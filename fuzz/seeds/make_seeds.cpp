// Seed corpora for the fuzz targets, recorded from the virtual reader.
//
//   yk_fuzz_seeds OUTDIR
//
// For every seed script of every device target, the script runs through
// the library against a virtual reader set up for it; each answer the
// reader gives is written down as a chunk of the fuzz input format
// (fuzz/common/Harness.h): a plain answer as its status and data (kind 1),
// an enciphered answer as the status and data it carries (kind 2), several
// answers at once (a late one ahead) as a frame list (kind 3), anything else
// as it is (kind 0). The input is then replayed through the fuzz
// targets' own port; it must make the library send the same requests and
// give the same results as the virtual reader did, or the generator fails.
// The seeds of the targets without a device are written as they are.
//
// The seeds of a YKDP target run against a virtual YKDP reader instead, and
// its answers are written down in that family's chunk kinds: a well-formed
// answer frame as its status and data (kind 1), and a relay answer that is
// the front end's ACK and a well-formed response frame as the response
// data alone (kind 2), so that mutations of the data keep the frames whole.
//
// The files go to OUTDIR/<target>/<seed>; fuzz/corpus holds the committed set.
// Recording again changes only what the virtual reader makes up afresh each
// time (a processor card's random challenge).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AppCards.h"
#include "Cipher.h"
#include "ContactlessCard.h"
#include "CpuCard.h"
#include "IdCardModule.h"
#include "MemoryCard.h"
#include "MifareClassic.h"
#include "Pn532.h"
#include "VirtualReader.h"
#include "YkdpReader.h"
#include "common/Harness.h"

namespace {

using yk::Bytes;
using yk::fuzz::AnswerSource;
using yk::fuzz::SimSetup;

std::unique_ptr<ykvr::VirtualReader> makeReader(SimSetup setup) {
    auto vr = std::make_unique<ykvr::VirtualReader>();
    vr->setExchangeKey({0x4B, 0x45, 0x59, 0x2D, 0x53, 0x45, 0x45, 0x44});
    vr->device().setRemark("Seed reader, bench 2");
    auto memoryCard = [&](ykvr::MemoryChip chip) {
        auto slot = std::make_shared<ykvr::MemoryCardModule>();
        slot->insert(chip);
        vr->addModule(slot);
    };
    switch (setup) {
    case SimSetup::Device:
        break;
    case SimSetup::DeviceLateAnswer:
        vr->delayAnswers(std::chrono::milliseconds(100), 1);
        break;
    case SimSetup::Cards: {
        // As ykvirtual --cards.
        auto seats = std::make_shared<ykvr::CpuCardModule>();
        vr->addModule(std::make_shared<ykvr::IdCardModule>());
        vr->addModule(seats);
        auto field = std::make_shared<ykvr::ContactlessModule>();
        field->placeMifare(
            ykvr::MifareClassicCard(ykvr::MifareClassicCard::Layout::Classic1K, Bytes{0x12, 0x34, 0x56, 0x78}));
        vr->addModule(field);
        vr->addModule(std::make_shared<ykvr::MemoryCardModule>(seats));
        break;
    }
    case SimSetup::ContactlessCpu: {
        vr->addModule(std::make_shared<ykvr::CpuCardModule>());
        auto field = std::make_shared<ykvr::ContactlessModule>();
        ykvr::TypeACpuCard card;
        card.card.setFixedResponse({0x00, 0x36, 0x00, 0x00, 0x08},
                                   {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x90, 0x00});
        field->placeCpuCard(card);
        field->placeTypeB(ykvr::TypeBCard{});
        vr->addModule(field);
        break;
    }
    case SimSetup::Memory4442: memoryCard(ykvr::MemoryChip::Sle4442); break;
    case SimSetup::Memory4428: memoryCard(ykvr::MemoryChip::Sle4428); break;
    case SimSetup::Memory24C02: memoryCard(ykvr::MemoryChip::At24C02); break;
    case SimSetup::Memory24C16: memoryCard(ykvr::MemoryChip::At24C16); break;
    case SimSetup::Peripherals:
        vr->pinPad().type("1234");
        vr->pinPad().type("987654", 1);
        vr->pinPad().type("4321");
        vr->pinPad().cancelNext();
        vr->magStripe().queueSwipe("%B6299990000000001^TEST/CARD^4912101?", "6299990000000001=4912101", "");
        vr->magStripe().queueSwipe("", "6299990000000002=4912", std::string(107, '3'));
        vr->qr().queueScan(std::string("https://pay.example.invalid/?id=42"));
        vr->qr().queueScan(std::string("1234567890"));
        break;
    case SimSetup::AppSocialSecurity:
        ykvr::appcards::installSocialSecurity(*vr, ykvr::appcards::Generation::Third);
        break;
    case SimSetup::AppHealth:
        ykvr::appcards::installHealth(*vr);
        break;
    case SimSetup::AppBank:
        ykvr::appcards::installBank(*vr, ykvr::appcards::BankKind::AccountElementOnly);
        break;
    case SimSetup::YkdpCards:
    case SimSetup::YkdpFaults:
    case SimSetup::YkdpContact:
    case SimSetup::YkdpMemory4442:
    case SimSetup::YkdpMemory4428:
    case SimSetup::YkdpMemory24C02:
    case SimSetup::YkdpPeripherals:
        return nullptr;  // a YKDP reader's setups
    }
    return vr;
}

// A virtual YKDP reader for a setup of that family; null for another setup.
std::unique_ptr<ykvr::YkdpReader> makeYkdpReader(SimSetup setup) {
    switch (setup) {
    case SimSetup::YkdpCards:
    case SimSetup::YkdpFaults:
    case SimSetup::YkdpContact:
    case SimSetup::YkdpMemory4442:
    case SimSetup::YkdpMemory4428:
    case SimSetup::YkdpMemory24C02:
    case SimSetup::YkdpPeripherals:
        break;
    default:
        return nullptr;
    }
    auto dp = std::make_unique<ykvr::YkdpReader>();
    const std::string remark = "Seed reader, bench 2";
    dp->setRemark(Bytes(remark.begin(), remark.end()));
    // The first configuration bytes counting up, the rest as it comes.
    Bytes config(0x60);
    for (std::size_t i = 0; i < config.size(); ++i) {
        config[i] = static_cast<std::uint8_t>(i);
    }
    dp->setMemory(0, config);
    dp->setCardStatus(ykvr::ykdp::card::kFieldPresent);
    // As ykvirtual --family ykdp --cards, with a value block of 100 in block 5.
    ykvr::MifareClassicCard card(ykvr::MifareClassicCard::Layout::Classic1K, Bytes{0x12, 0x34, 0x56, 0x78});
    card.setBlock(5, {100, 0, 0, 0, 0x9B, 0xFF, 0xFF, 0xFF, 100, 0, 0, 0, 5, 0xFA, 5, 0xFA});
    dp->frontEnd().placeMifare(card);
    if (setup == SimSetup::YkdpFaults) {
        // The first answer spoilt; the card status always "no card in the
        // seat", with the status byte.
        dp->garbleNext();
        dp->failCode(ykvr::ykdp::code::kCardStatus, 0x89, {0x01});
        // The relayed frames in turn: a NACK, ACK and error frame, the error
        // frame alone, a bare ACK; then an activation that finds a made-up
        // processor card (UID of 7 bytes, ATS 05 78 80 70 02), and a release
        // answered with a wrong DCS.
        ykvr::Pn532& frontEnd = dp->frontEnd();
        frontEnd.nack();
        frontEnd.ackThenError();
        frontEnd.errorOnly();
        frontEnd.ackOnly();
        frontEnd.setTargetAnswer({});
        frontEnd.setTargetAnswer(
            {0x01, 0x01, 0x00, 0x44, 0x20, 0x07, 0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x05, 0x78, 0x80, 0x70, 0x02});
        Bytes badRelease = ykvr::pn532::answerFor(0x52, {0x00});
        badRelease[badRelease.size() - 2] ^= 0x01;
        frontEnd.rawAnswer(badRelease);
    }
    switch (setup) {
    case SimSetup::YkdpContact:
        // As ykvirtual --family ykdp --cards.
        dp->insertCpuCard(ykvr::ykdp::kUserSeat, ykvr::IsoCard::userCard());
        for (unsigned seat = 1; seat < ykvr::ykdp::kContactSeats; ++seat) {
            dp->insertCpuCard(seat, ykvr::IsoCard::samCard(static_cast<std::uint8_t>(seat)));
        }
        break;
    case SimSetup::YkdpMemory4442: dp->insertMemoryCard(ykvr::MemoryChip::Sle4442); break;
    case SimSetup::YkdpMemory4428: dp->insertMemoryCard(ykvr::MemoryChip::Sle4428); break;
    case SimSetup::YkdpMemory24C02: dp->insertMemoryCard(ykvr::MemoryChip::At24C02); break;
    case SimSetup::YkdpPeripherals:
        // Two entries polled twice each before they end (one finished, one
        // cancelled), a blocking entry and a cancelled one; a swipe with
        // tracks 1 and 2 and one with the longest track 3 the layout holds.
        dp->pinPad().type("4321", 2);
        dp->pinPad().queueEntry(ykvr::PinEntry{"12", ykvr::PinEnd::Cancel, 2});
        dp->pinPad().type("987654");
        dp->pinPad().cancelNext();
        dp->magStripe().queueSwipe("%B6299990000000001^TEST/CARD^4912101?", "6299990000000001=4912101", "");
        dp->magStripe().queueSwipe("", "6299990000000002=4912", std::string(106, '3'));
        break;
    default:
        break;
    }
    return dp;
}

// Answers from the virtual reader, written down as chunks.
class RecordingSource : public AnswerSource {
public:
    RecordingSource(ykvr::VirtualReader& vr, Bytes& chunks) : vr_(vr), chunks_(chunks) {}

    // An answer the reader holds back (a delay fault) comes too late for
    // its request, whose reading fails at once on the fuzz port: it arrives
    // ahead of the next request's answer.
    Bytes answer(const Bytes& request) override {
        Bytes served = std::move(late_);
        late_.clear();
        for (const ykvr::Reply& reply : vr_.receive(request)) {
            Bytes& to = reply.delay.count() > 0 ? late_ : served;
            to.insert(to.end(), reply.bytes.begin(), reply.bytes.end());
        }
        record(request, served);
        return served;
    }

private:
    // Several well-formed frames of short bodies as a frame list; false when
    // the bytes are not that.
    bool recordFrameList(const Bytes& served) {
        Bytes list;
        for (std::size_t at = 0; at < served.size();) {
            if (served.size() - at < 8 || served[at + 1] != 0) {
                return false;
            }
            const std::size_t frameLength = served[at + 2] + std::size_t{5};
            if (served.size() - at < frameLength) {
                return false;
            }
            const Bytes frame(served.begin() + static_cast<std::ptrdiff_t>(at),
                              served.begin() + static_cast<std::ptrdiff_t>(at + frameLength));
            std::uint16_t status = 0;
            Bytes data;
            if (!yk::fuzz::parseAnswer(frame, status, data)) {
                return false;
            }
            list.push_back(served[at + 2]);
            list.insert(list.end(), frame.begin() + 3, frame.end() - 2);
            at += frameLength;
        }
        yk::fuzz::appendChunk(chunks_, yk::fuzz::kFrameList, list);
        return true;
    }

    void record(const Bytes& requestFrame, const Bytes& served) {
        const yk::fuzz::RequestFrame request = yk::fuzz::parseRequest(requestFrame);
        std::uint16_t status = 0;
        Bytes data;
        if (!yk::fuzz::parseAnswer(served, status, data)) {
            if (served.empty() || !recordFrameList(served)) {
                yk::fuzz::appendChunk(chunks_, yk::fuzz::kRaw, served);
            }
            return;
        }
        // An enciphered answer: length, status, sequence, data, fill.
        const auto key = vr_.lastExchangeKey();
        Bytes plain;
        if (request.code == yk::fuzz::kEnvelopeCode && status == 0 && key &&
            ykvr::ede2Decrypt(ykvr::kEnvelopeKey1, *key, data, plain) && plain.size() >= 5) {
            const std::size_t innerLength = (static_cast<std::size_t>(plain[0]) << 8) | plain[1];
            if (innerLength >= 3 && innerLength + 2 <= plain.size()) {
                Bytes inner(plain.begin() + 2, plain.begin() + 4);
                inner.insert(inner.end(), plain.begin() + 5, plain.begin() + 2 + static_cast<std::ptrdiff_t>(innerLength));
                yk::fuzz::appendChunk(chunks_, yk::fuzz::kEnciphered, inner);
                return;
            }
        }
        Bytes body{static_cast<std::uint8_t>(status >> 8), static_cast<std::uint8_t>(status)};
        body.insert(body.end(), data.begin(), data.end());
        yk::fuzz::appendChunk(chunks_, yk::fuzz::kFramed, body);
    }

    ykvr::VirtualReader& vr_;
    Bytes& chunks_;
    Bytes late_;
};

// Answers from the virtual YKDP reader, written down as chunks.
class YkdpRecordingSource : public AnswerSource {
public:
    YkdpRecordingSource(ykvr::YkdpReader& dp, Bytes& chunks) : dp_(dp), chunks_(chunks) {}

    Bytes answer(const Bytes& request) override {
        Bytes served;
        for (const ykvr::Reply& reply : dp_.receive(request)) {
            served.insert(served.end(), reply.bytes.begin(), reply.bytes.end());
        }
        record(request, served);
        return served;
    }

private:
    void record(const Bytes& request, const Bytes& served) {
        std::uint8_t status = 0;
        Bytes data;
        if (!yk::fuzz::parseYkdpAnswer(served, status, data)) {
            yk::fuzz::appendChunk(chunks_, yk::fuzz::kRaw, served);
            return;
        }
        // ACK (6 bytes), then 00 00 FF LEN LCS D5 code, the response data,
        // DCS and the postamble.
        constexpr std::size_t kResponseAt = 13;
        constexpr std::size_t kTrailer = 2;
        const int command = yk::fuzz::relayedCommand(request);
        if (status == 0 && command >= 0 && data.size() >= kResponseAt + kTrailer &&
            data.size() - kResponseAt - kTrailer <= yk::fuzz::kMaxFrontEndResponse) {
            const Bytes response(data.begin() + kResponseAt, data.end() - kTrailer);
            if (yk::fuzz::frontEndAnswer(static_cast<std::uint8_t>(command), response) == data) {
                yk::fuzz::appendChunk(chunks_, yk::fuzz::kFrontEndAnswer, response);
                return;
            }
        }
        Bytes body{status};
        body.insert(body.end(), data.begin(), data.end());
        yk::fuzz::appendChunk(chunks_, yk::fuzz::kFramed, body);
    }

    ykvr::YkdpReader& dp_;
    Bytes& chunks_;
};

// Notes every request on its way to another source.
class RequestLog : public AnswerSource {
public:
    explicit RequestLog(AnswerSource& inner) : inner_(inner) {}
    Bytes answer(const Bytes& request) override {
        requests.push_back(request);
        return inner_.answer(request);
    }
    std::vector<Bytes> requests;

private:
    AnswerSource& inner_;
};

bool writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string describe(const std::vector<int>& results) {
    std::string text;
    for (int r : results) {
        text += (text.empty() ? "" : " ") + std::to_string(r);
    }
    return text;
}

// Records one seed and checks its replay; false on any failure.
bool makeSeed(const yk::fuzz::Target& target, const yk::fuzz::Seed& seed, std::uint8_t sequence,
              const std::filesystem::path& dir) {
    yk::fuzz::Script script;
    if (!yk::fuzz::seedScript(target, seed, sequence, script)) {
        return false;
    }
    Bytes chunks;
    std::unique_ptr<ykvr::VirtualReader> vr;
    std::unique_ptr<ykvr::YkdpReader> dp;
    std::unique_ptr<AnswerSource> recording;
    if (target.family == yk::fuzz::Family::Ykdp) {
        if ((dp = makeYkdpReader(seed.setup))) {
            recording = std::make_unique<YkdpRecordingSource>(*dp, chunks);
        }
    } else if ((vr = makeReader(seed.setup))) {
        recording = std::make_unique<RecordingSource>(*vr, chunks);
    }
    if (!recording) {
        std::fprintf(stderr, "%s/%s: the setup is not one of the target's reader family\n", target.name, seed.name);
        return false;
    }
    RequestLog simLog(*recording);
    const std::vector<int> simResults = yk::fuzz::runScript(target, script, simLog);

    Bytes input = yk::fuzz::encodeScript(script);
    input.insert(input.end(), chunks.begin(), chunks.end());

    std::size_t chunksAt = 0;
    const yk::fuzz::Script replayed = yk::fuzz::decodeScript(input.data(), input.size(), chunksAt);
    const std::unique_ptr<AnswerSource> chunkSource =
        yk::fuzz::makeChunkSource(target.family, input.data() + chunksAt, input.size() - chunksAt);
    RequestLog replayLog(*chunkSource);
    const std::vector<int> replayResults = yk::fuzz::runScript(target, replayed, replayLog);

    std::printf("%s/%s: %zu bytes, %zu exchanges, results %s\n", target.name, seed.name, input.size(),
                simLog.requests.size(), describe(simResults).c_str());
    if (replayResults != simResults || replayLog.requests != simLog.requests) {
        std::fprintf(stderr, "%s/%s: the replay differs from the virtual reader's run (results %s)\n", target.name,
                     seed.name, describe(replayResults).c_str());
        return false;
    }
    if (!writeFile(dir / seed.name, input)) {
        std::fprintf(stderr, "%s: cannot write\n", (dir / seed.name).c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path outDir = argv[1];
    const yk::fuzz::Target* targets[] = {
        &yk::fuzz::ykrpFramesTarget(),  &yk::fuzz::deviceTarget(), &yk::fuzz::peripheralsTarget(), &yk::fuzz::appsTarget(),      &yk::fuzz::idcardTarget(),
        &yk::fuzz::cpuCardTarget(),     &yk::fuzz::contactlessTarget(), &yk::fuzz::memoryCardTarget(),
        &yk::fuzz::utilitiesTarget(),   &yk::fuzz::ykdpTarget(),
    };
    bool ok = true;
    for (const yk::fuzz::Target* target : targets) {
        const std::filesystem::path dir = outDir / target->name;
        std::filesystem::create_directories(dir);
        // Sequence bytes vary between seeds, one of them wraps from 255.
        std::uint8_t sequence = 0xF9;
        for (const yk::fuzz::Seed& seed : target->seeds) {
            ok = makeSeed(*target, seed, sequence, dir) && ok;
            sequence = static_cast<std::uint8_t>(sequence + 0x35);
        }
        for (std::size_t i = 0; i < target->rawSeeds.size(); ++i) {
            const std::filesystem::path path = dir / ("seed_" + std::to_string(i));
            if (!writeFile(path, target->rawSeeds[i])) {
                std::fprintf(stderr, "%s: cannot write\n", path.c_str());
                ok = false;
            }
        }
    }
    return ok ? 0 : 1;
}
