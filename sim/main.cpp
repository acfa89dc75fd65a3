// ykvirtual: a virtual reader on a pseudo-terminal, for working without
// hardware. Prints the device path, then serves until SIGINT/SIGTERM (or,
// with --stdin, until standard input closes). --family ykdp serves the YKDP
// personality (YkdpReader with its PN532 front end and contact seats) instead.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "AppCards.h"
#include "ContactlessCard.h"
#include "CpuCard.h"
#include "IdCardModule.h"
#include "MemoryCard.h"
#include "MifareClassic.h"
#include "PtyReader.h"
#include "YkdpReader.h"

namespace {

void usage(const char* self) {
    std::printf(
        "usage: %s [options]\n"
        "  --family KIND     ykrp (default) or ykdp: a YKDP reader with a PN532\n"
        "                    contactless front end; it takes --serial,\n"
        "                    --hw-version, --remark, --cards (a Mifare Classic 1K\n"
        "                    card, UID 12 34 56 78, in the field, a CPU card in\n"
        "                    the contact seat and SAM cards 1-5 in the module\n"
        "                    seats), --memory-card (4442, 4428, 24c01a, 24c02,\n"
        "                    24c04, 24c08, 24c16 or 102, in the contact seat),\n"
        "                    --lcd-png, --pin, --pin-cancel, --swipe (display,\n"
        "                    keypad and magnetic head), --stdin and -v\n"
        "  --serial TEXT     serial number the reader reports\n"
        "  --hw-version TEXT version text the reader reports\n"
        "  --remark TEXT     remark stored in the reader\n"
        "  --cards           put the sample cards in: identity cards (presented in\n"
        "                    turn), a CPU card in seat 0, SAM cards in seats 2-5\n"
        "                    and a Mifare Classic 1K card in the field\n"
        "  --memory-card KIND put a memory card into the contact slot (in place of\n"
        "                    the CPU card of --cards); KIND is one of 4442, 4428,\n"
        "                    24c01a, 24c02, 24c04, 24c08, 24c16, 102, 1604, c087,\n"
        "                    c095\n"
        "  --card KIND       put an application card in (repeatable, one card per\n"
        "                    seat): ss2 / ss3 social-security card of the second /\n"
        "                    third generation in seat 0 (ss3 with the security\n"
        "                    module in seat 2), health the health card in seat 1,\n"
        "                    bank16 / bank19 / bank5a a bank card in seat 0 (16 or\n"
        "                    19 digits in track 2, or only the 5A account element);\n"
        "                    seat 0 replaces the CPU card of --cards\n"
        "  --lcd-png FILE    rewrite FILE (a PNG picture of the display) after each\n"
        "                    change of the screen\n"
        "  --pin DIGITS      queue a PIN entry: DIGITS typed, then Enter (repeatable)\n"
        "  --pin-cancel      queue a PIN entry the user cancels (repeatable)\n"
        "  --swipe T1,T2,T3  queue a magnetic-stripe swipe with these tracks; empty\n"
        "                    tracks are allowed, e.g. \",6222020200112233=4912,\"\n"
        "                    (repeatable)\n"
        "  --qr TEXT         queue a QR-code scan answering TEXT (repeatable)\n"
        "  --stdin           also stop when standard input closes\n"
        "  -v, --verbose     print every command received, voice prompts and the\n"
        "                    display after each change on standard error\n"
        "  -h, --help        this text\n",
        self);
}

std::optional<ykvr::MemoryChip> memoryChip(const std::string& kind) {
    using ykvr::MemoryChip;
    static const std::pair<const char*, MemoryChip> kinds[] = {
        {"4442", MemoryChip::Sle4442},    {"4428", MemoryChip::Sle4428},    {"24c01a", MemoryChip::At24C01A},
        {"24c02", MemoryChip::At24C02},   {"24c04", MemoryChip::At24C04},   {"24c08", MemoryChip::At24C08},
        {"24c16", MemoryChip::At24C16},   {"102", MemoryChip::At88Sc102},   {"1604", MemoryChip::At88Sc1604},
        {"c087", MemoryChip::CardC087},   {"c095", MemoryChip::CardC095},
    };
    for (const auto& [name, chip] : kinds) {
        if (kind == name) return chip;
    }
    return std::nullopt;
}

// An application card of --card and the seat it goes to.
struct AppCard {
    unsigned seat;
    ykvr::IsoCard card;
};

std::optional<AppCard> appCard(const std::string& kind) {
    namespace ac = ykvr::appcards;
    if (kind == "ss2") return AppCard{0, ac::socialSecurityCard(ac::Generation::Second)};
    if (kind == "ss3") return AppCard{0, ac::socialSecurityCard(ac::Generation::Third)};
    if (kind == "health") return AppCard{1, ac::healthCard()};
    if (kind == "bank16") return AppCard{0, ac::bankCard(ac::BankKind::Track2_16)};
    if (kind == "bank19") return AppCard{0, ac::bankCard(ac::BankKind::Track2_19)};
    if (kind == "bank5a") return AppCard{0, ac::bankCard(ac::BankKind::AccountElementOnly)};
    return std::nullopt;
}

// Serves until a stop signal arrives (or, with watchStdin, standard input closes).
void serve(int sigFd, bool watchStdin) {
    for (;;) {
        pollfd p[2] = {{sigFd, POLLIN, 0}, {watchStdin ? STDIN_FILENO : -1, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) continue;
        if (p[0].revents & POLLIN) return;
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[256];
            if (read(STDIN_FILENO, buf, sizeof buf) <= 0) return;
        }
    }
}

struct Scripted;
// Queues the scripted entries, swipes and scans (no QR module: none given);
// false after printing why one was refused.
bool queueScript(const std::vector<Scripted>& script, ykvr::PinPadModule& pinPad, ykvr::MagStripeModule& magStripe,
                 ykvr::QrModule* qr);

// The YKDP personality: a YkdpReader on a pseudo-terminal.
int serveYkdp(int sigFd, bool watchStdin, bool verbose, bool cards, std::optional<ykvr::MemoryChip> memoryCard,
              const std::string& serial, const std::string& version, const std::string& remark,
              const std::vector<Scripted>& script, const std::string& lcdPng) {
    ykvr::YkdpPtyReader pty;
    auto& dev = pty.reader();
    if (!queueScript(script, dev.pinPad(), dev.magStripe(), nullptr)) return 2;
    if (!lcdPng.empty() && !dev.lcd().setPngPath(lcdPng)) {
        std::fprintf(stderr, "--lcd-png: %s\n", dev.lcd().pngError().c_str());
        return 1;
    }
    if (!serial.empty()) dev.setSerialNumber(serial);
    if (!version.empty()) dev.setVersion(version);
    if (!remark.empty()) {
        if (remark.size() > ykvr::ykdp::kMaxRemark) {
            std::fprintf(stderr, "--remark: at most %zu bytes\n", ykvr::ykdp::kMaxRemark);
            return 2;
        }
        dev.setRemark(ykvr::Bytes(remark.begin(), remark.end()));
    }
    if (cards) {
        dev.frontEnd().placeMifare(
            ykvr::MifareClassicCard(ykvr::MifareClassicCard::Layout::Classic1K, ykvr::Bytes{0x12, 0x34, 0x56, 0x78}));
        dev.setCardStatus(ykvr::ykdp::card::kFieldPresent);
        dev.insertCpuCard(ykvr::ykdp::kUserSeat, ykvr::IsoCard::userCard());
        for (unsigned seat = ykvr::ykdp::kFirstSam; seat <= ykvr::ykdp::kLastSam; ++seat)
            dev.insertCpuCard(seat, ykvr::IsoCard::samCard(static_cast<std::uint8_t>(seat)));
    }
    if (memoryCard) dev.insertMemoryCard(*memoryCard);  // in place of the CPU card of --cards
    if (verbose) {
        // Runs on the device thread only, so the change count needs no guard.
        auto lcdShown = std::make_shared<std::uint64_t>(dev.lcd().changeCount());
        dev.setObserver([&dev, lcdShown](const ykvr::YkdpCommand& c) {
            char answer[32] = "no answer";
            if (c.status) std::snprintf(answer, sizeof answer, "status %02X", *c.status);
            std::fprintf(stderr, "%02X%s data [%s] -> %s [%s]\n", c.code, c.usb ? " (usb)" : "",
                         ykvr::hex(c.data).c_str(), answer, ykvr::hex(c.answer).c_str());
            if (c.code == ykvr::ykdp::code::kFrontEnd) {
                const auto exchanges = dev.frontEnd().exchanges();
                if (!exchanges.empty() && !exchanges.back().note.empty())
                    std::fprintf(stderr, "  front end: %s\n", exchanges.back().note.c_str());
            }
            if (c.code == ykvr::ykdp::code::kVoice && c.status == ykvr::ykdp::status::kOk && c.data.size() == 6)
                std::fprintf(stderr, "voice prompt %u\n", static_cast<unsigned>(c.data[5]));
            const std::uint64_t changes = dev.lcd().changeCount();
            if (changes != *lcdShown) {
                *lcdShown = changes;
                std::fprintf(stderr, "display:\n%s", dev.lcd().textArt().c_str());
            }
        });
    }
    std::printf("%s\n", pty.path().c_str());
    std::printf("a YKDP reader (PN532 front end) on %s: AA code length data check frames\n", pty.path().c_str());
    std::fflush(stdout);
    serve(sigFd, watchStdin);
    return 0;
}

// One queued action of the peripherals, in command-line order.
struct Scripted {
    enum Kind { Pin, PinCancel, Swipe, Qr } kind;
    std::string value;
};

// "T1,T2,T3" -> the three tracks; false unless there are exactly three.
bool splitTracks(const std::string& text, std::string (&tracks)[3]) {
    std::size_t from = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t comma = text.find(',', from);
        if ((i < 2) != (comma != std::string::npos)) return false;
        tracks[i] = text.substr(from, i < 2 ? comma - from : std::string::npos);
        from = comma + 1;
    }
    return true;
}

bool queueScript(const std::vector<Scripted>& script, ykvr::PinPadModule& pinPad, ykvr::MagStripeModule& magStripe,
                 ykvr::QrModule* qr) {
    for (const auto& step : script) {
        try {
            switch (step.kind) {
            case Scripted::Pin: pinPad.type(step.value); break;
            case Scripted::PinCancel: pinPad.cancelNext(); break;
            case Scripted::Qr:
                if (!qr) throw std::invalid_argument("no QR-code module on this reader");
                qr->queueScan(step.value);
                break;
            case Scripted::Swipe: {
                std::string tracks[3];
                if (!splitTracks(step.value, tracks))
                    throw std::invalid_argument("--swipe needs three tracks separated by commas");
                magStripe.queueSwipe(tracks[0], tracks[1], tracks[2]);
                break;
            }
            }
        } catch (const std::invalid_argument& e) {
            std::fprintf(stderr, "%s: %s\n", step.value.c_str(), e.what());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string serial, version, remark, memoryKind, lcdPng, scriptValue, family = "ykrp";
    std::vector<Scripted> script;
    std::vector<AppCard> appCards;
    bool watchStdin = false, verbose = false, cards = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            out = argv[++i];
        };
        if (a == "--family") value(family);
        else if (a == "--serial") value(serial);
        else if (a == "--hw-version") value(version);
        else if (a == "--remark") value(remark);
        else if (a == "--stdin") watchStdin = true;
        else if (a == "--cards") cards = true;
        else if (a == "--memory-card") value(memoryKind);
        else if (a == "--card") {
            value(scriptValue);
            auto card = appCard(scriptValue);
            if (!card) {
                std::fprintf(stderr, "unknown card %s\n", scriptValue.c_str());
                usage(argv[0]);
                return 2;
            }
            // ss3 brings the security module along.
            if (scriptValue == "ss3") appCards.push_back({2, ykvr::appcards::securityModule()});
            appCards.push_back(std::move(*card));
        }
        else if (a == "--lcd-png") value(lcdPng);
        else if (a == "--pin") {
            value(scriptValue);
            script.push_back({Scripted::Pin, scriptValue});
        } else if (a == "--pin-cancel") {
            script.push_back({Scripted::PinCancel, ""});
        } else if (a == "--swipe") {
            value(scriptValue);
            script.push_back({Scripted::Swipe, scriptValue});
        } else if (a == "--qr") {
            value(scriptValue);
            script.push_back({Scripted::Qr, scriptValue});
        }
        else if (a == "-v" || a == "--verbose") verbose = true;
        else if (a == "-h" || a == "--help") {
            usage(argv[0]);
            return 0;
        } else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            usage(argv[0]);
            return 2;
        }
    }

    if (family != "ykrp" && family != "ykdp") {
        std::fprintf(stderr, "unknown family %s\n", family.c_str());
        usage(argv[0]);
        return 2;
    }
    const bool qrScripted =
        std::any_of(script.begin(), script.end(), [](const Scripted& s) { return s.kind == Scripted::Qr; });
    if (family == "ykdp" && (!appCards.empty() || qrScripted)) {
        std::fprintf(stderr,
                     "--family ykdp takes only --serial, --hw-version, --remark, --cards, --memory-card, --lcd-png, "
                     "--pin, --pin-cancel, --swipe, --stdin and -v\n");
        return 2;
    }

    std::optional<ykvr::MemoryChip> memoryCard;
    if (!memoryKind.empty()) {
        memoryCard = memoryChip(memoryKind);
        if (!memoryCard) {
            std::fprintf(stderr, "unknown memory card %s\n", memoryKind.c_str());
            usage(argv[0]);
            return 2;
        }
        // The YKDP reader has no commands for the other chips.
        const std::optional<ykvr::MemoryChip> ykdpChips[] = {
            ykvr::MemoryChip::Sle4442, ykvr::MemoryChip::Sle4428, ykvr::MemoryChip::At24C01A,
            ykvr::MemoryChip::At24C02, ykvr::MemoryChip::At24C04, ykvr::MemoryChip::At24C08,
            ykvr::MemoryChip::At24C16, ykvr::MemoryChip::At88Sc102};
        if (family == "ykdp" && std::find(std::begin(ykdpChips), std::end(ykdpChips), memoryCard) == std::end(ykdpChips)) {
            std::fprintf(stderr, "--family ykdp: no memory card %s on a YKDP reader\n", memoryKind.c_str());
            return 2;
        }
    }

    bool seatTaken[ykvr::CpuCardModule::kSeats] = {};
    for (const auto& c : appCards) {
        if (c.seat == 0 && memoryCard) {
            std::fprintf(stderr, "--memory-card and a --card for seat 0 both take the contact slot\n");
            return 2;
        }
        if (seatTaken[c.seat]) {
            std::fprintf(stderr, "two cards for seat %u\n", c.seat);
            return 2;
        }
        seatTaken[c.seat] = true;
    }

    // Block the stop signals in every thread (the device thread inherits the
    // mask) and take them through a descriptor.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int sigFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (sigFd < 0) {
        std::perror("signalfd");
        return 1;
    }

    if (family == "ykdp") {
        int rc = 0;
        try {
            rc = serveYkdp(sigFd, watchStdin, verbose, cards, memoryCard, serial, version, remark, script, lcdPng);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            rc = 1;
        }
        close(sigFd);
        return rc;
    }

    try {
        ykvr::PtyReader pty;
        auto& dev = pty.reader().device();
        if (!serial.empty()) dev.setSerialNumber(serial);
        if (!version.empty()) dev.setVersion(version);
        if (!remark.empty()) dev.setRemark(remark);
        std::shared_ptr<ykvr::CpuCardModule> seats;
        if (cards) {
            seats = std::make_shared<ykvr::CpuCardModule>();
            pty.reader().addModule(std::make_shared<ykvr::IdCardModule>());
            auto field = std::make_shared<ykvr::ContactlessModule>();
            field->placeMifare(ykvr::MifareClassicCard(ykvr::MifareClassicCard::Layout::Classic1K,
                                                       ykvr::Bytes{0x12, 0x34, 0x56, 0x78}));
            pty.reader().addModule(field);
            // After the field: a contact card put into seat 1 takes that seat over.
            pty.reader().addModule(seats);
        } else if (!appCards.empty()) {
            seats = ykvr::appcards::emptySeats();
            pty.reader().addModule(seats);
        }
        for (auto& c : appCards) seats->insertCard(c.seat, std::move(c.card));
        if (cards || memoryCard) {
            // The contact slot's memory-card side; a memory card replaces the
            // CPU card in seat 0.
            auto slot = std::make_shared<ykvr::MemoryCardModule>(seats);
            if (memoryCard) slot->insert(*memoryCard);
            pty.reader().addModule(slot);
        }
        auto& vr = pty.reader();
        if (!queueScript(script, vr.pinPad(), vr.magStripe(), &vr.qr())) {
            close(sigFd);
            return 2;
        }
        if (!lcdPng.empty() && !vr.lcd().setPngPath(lcdPng)) {
            std::fprintf(stderr, "--lcd-png: %s\n", vr.lcd().pngError().c_str());
            close(sigFd);
            return 1;
        }
        if (verbose) {
            // Runs on the device thread only, so the change count needs no guard.
            auto lcdShown = std::make_shared<std::uint64_t>(vr.lcd().changeCount());
            vr.setObserver([&vr, lcdShown](const ykvr::LoggedCommand& c) {
                char answer[32] = "no answer";
                if (c.status) std::snprintf(answer, sizeof answer, "status %04X", *c.status);
                std::fprintf(stderr, "%s%04X seq %02X data [%s] -> %s\n", c.enciphered ? "  enciphered " : "",
                             c.code, c.sequence, ykvr::hex(c.data).c_str(), answer);
                if (c.code == ykvr::code::kVoice && c.status == ykvr::status::kOk && c.data.size() == 1)
                    std::fprintf(stderr, "voice prompt %u\n", static_cast<unsigned>(c.data[0]));
                const std::uint64_t changes = vr.lcd().changeCount();
                if (changes != *lcdShown) {
                    *lcdShown = changes;
                    std::fprintf(stderr, "display (backlight %s):\n%s", vr.lcd().backlightOn() ? "on" : "off",
                                 vr.lcd().textArt().c_str());
                }
            });
        }

        std::printf("%s\n", pty.path().c_str());
        std::printf("open it with ykDevOpen(\"%s\", \"115200\", &h)\n", pty.path().c_str());
        std::fflush(stdout);
        serve(sigFd, watchStdin);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        close(sigFd);
        return 1;
    }
    close(sigFd);
    return 0;
}
