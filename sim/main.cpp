// ykvirtual: a virtual reader on a pseudo-terminal, for working without
// hardware. Prints the device path, then serves until SIGINT/SIGTERM (or,
// with --stdin, until standard input closes). --family ykdp serves the YKDP
// personality (YkdpReader with its PN532 front end and contact seats) instead.
// --control PATH takes card commands (CardControl.h) from a FIFO at PATH
// while the reader runs.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "AppCards.h"
#include "CardControl.h"
#include "ContactlessCard.h"
#include "CpuCard.h"
#include "IdCardModule.h"
#include "MemoryCard.h"
#include "MifareClassic.h"
#include "PtyReader.h"
#include "YkdpReader.h"

namespace {

// Writes to standard output and returns; --help then exits with 0, while every parse error prints
// its own message on standard error first and exits with 2. self is argv[0].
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
        "                    --field, --control (no delay command), --lcd-png,\n"
        "                    --pin, --pin-cancel, --swipe (display, keypad and\n"
        "                    magnetic head), --stdin and -v\n"
        "  --serial TEXT     serial number the reader reports\n"
        "  --hw-version TEXT version text the reader reports\n"
        "  --remark TEXT     remark stored in the reader\n"
        "  --cards           put the sample cards in: identity cards (presented in\n"
        "                    turn), a CPU card in seat 0, SAM cards in seats 2-5\n"
        "                    and a Mifare Classic 1K card in the field\n"
        "  --field KIND      what --cards puts in the field: none, mifare (the\n"
        "                    default) or cpu (a type A processor card, ISO\n"
        "                    14443-4, answering APDUs as the CPU card of seat 0)\n"
        "  --control PATH    create (or open) a FIFO at PATH and carry out one\n"
        "                    command per line written to it while the reader\n"
        "                    runs: remove SEAT, insert SEAT (the card the seat\n"
        "                    held at start, else the sample CPU card), field\n"
        "                    none|mifare|cpu, delay MS (hold every APDU to a\n"
        "                    card MS before carrying it out; 0 ends it); each\n"
        "                    refused command prints its reason on standard\n"
        "                    error, -v also \"control COMMAND: ok\"\n"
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

// Maps a --memory-card name to a chip by exact, case-sensitive comparison, so "24C02" is not
// found; an unknown name gives nullopt, which main reports as "unknown memory card". Only the ykrp
// family accepts every name; main narrows the list for ykdp.
std::optional<ykvr::MemoryChip> memoryChip(const std::string& kind) {
    using ykvr::MemoryChip;
    static const std::pair<const char*, MemoryChip> kinds[] = {
        {"4442", MemoryChip::Sle4442},    {"4428", MemoryChip::Sle4428},    {"24c01a", MemoryChip::At24C01A},
        {"24c02", MemoryChip::At24C02},   {"24c04", MemoryChip::At24C04},   {"24c08", MemoryChip::At24C08},
        {"24c16", MemoryChip::At24C16},   {"102", MemoryChip::At88Sc102},   {"1604", MemoryChip::At88Sc1604},
        {"c087", MemoryChip::CardC087},   {"c095", MemoryChip::CardC095},
    };
    // Linear search over eleven entries; the names are unique, so the order of the table does not
    // matter.
    for (const auto& [name, chip] : kinds) {
        if (kind == name) return chip;
    }
    return std::nullopt;
}

// An application card of --card and the seat it goes to.
struct AppCard {
    // Indexes seatTaken in main, whose size is CpuCardModule::kSeats; appCard yields only seats 0
    // and 1, and main adds seat 2 for the ss3 security module.
    unsigned seat;
    ykvr::IsoCard card;
};

// Builds the card for a --card name together with its seat; the security module that ss3 also
// needs is added by main, not here. Any other name gives nullopt and main exits with 2.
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

// The card commands of --control: a FIFO and what its lines act on.
struct Control {
    // -1 when there is no --control; poll ignores an entry with a negative descriptor, so serve
    // never reads the FIFO then.
    int fd = -1;
    // Emplaced only together with a valid fd, so serve dereferences it only after a successful
    // openControl.
    std::optional<ykvr::CardControl> commands;
    // When false, serve prints only the answers that do not end in ": ok", that is the refused
    // commands.
    bool verbose = false;
};

// Creates the FIFO unless it exists and opens it for reading. Opened for
// writing too, so it never reports end of file when a writer closes.
int openControl(const std::string& path) {
    // An existing path is accepted here (EEXIST) and checked just below; a fresh FIFO gets mode
    // 0600, readable and writable by the owner only.
    if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "--control %s: %s\n", path.c_str(), std::strerror(errno));
        return -1;
    }
    struct stat st {};
    // stat follows symbolic links, so a link to a FIFO passes; an existing regular file or
    // directory fails and the program exits with 1.
    if (stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
        std::fprintf(stderr, "--control %s: not a FIFO\n", path.c_str());
        return -1;
    }
    // O_NONBLOCK makes read return -1 instead of waiting when poll woke spuriously; holding the
    // write side ourselves keeps the FIFO from signalling end of file between two outside writers.
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) std::fprintf(stderr, "--control %s: %s\n", path.c_str(), std::strerror(errno));
    return fd;
}

// Serves until a stop signal arrives (or, with watchStdin, standard input
// closes), carrying out the commands arriving on the control FIFO.
void serve(int sigFd, bool watchStdin, Control& control) {
    // Rebuilds the poll set on every pass; nothing else shares state with the device thread here.
    for (;;) {
        // The stdin slot gets -1 unless --stdin was given, so poll skips it.
        pollfd p[3] = {{sigFd, POLLIN, 0}, {watchStdin ? STDIN_FILENO : -1, POLLIN, 0}, {control.fd, POLLIN, 0}};
        // A failed poll (for instance EINTR) just retries; the stop signals are blocked and arrive
        // only through sigFd.
        if (poll(p, 3, -1) < 0) continue;
        // Any readable signalfd ends serving; the pending signal is not read, main closes the
        // descriptor afterwards.
        if (p[0].revents & POLLIN) return;
        // POLLHUP and POLLERR are included because a closed pipe may report only those; the
        // following read then gives 0 or -1 and serving ends. Input that does arrive is read and
        // discarded.
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[256];
            if (read(STDIN_FILENO, buf, sizeof buf) <= 0) return;
        }
        if (p[2].revents & POLLIN) {
            char buf[512];
            // With O_NONBLOCK a read with nothing waiting returns -1, which the next line treats
            // like an empty read and polls again.
            const ssize_t n = read(control.fd, buf, sizeof buf);
            if (n <= 0) continue;
            // feed takes raw bytes, which may hold several lines or part of one, and returns one
            // answer text per command it carried out.
            for (const auto& answer : control.commands->feed(buf, static_cast<std::size_t>(n))) {
                // An answer ending in ": ok" is printed only under -v; every other answer is
                // always printed.
                if (control.verbose || answer.compare(answer.size() - 4, 4, ": ok") != 0)
                    std::fprintf(stderr, "control %s\n", answer.c_str());
            }
        }
    }
}

// A new card object on every call, used both for --cards and for each "field mifare" control
// command.
ykvr::MifareClassicCard sampleMifare() {
    return ykvr::MifareClassicCard(ykvr::MifareClassicCard::Layout::Classic1K, ykvr::Bytes{0x12, 0x34, 0x56, 0x78});
}

// Declared ahead because serveYkdp, defined before Scripted, passes the script on to queueScript.
struct Scripted;
// Queues the scripted entries, swipes and scans (no QR module: none given);
// false after printing why one was refused.
bool queueScript(const std::vector<Scripted>& script, ykvr::PinPadModule& pinPad, ykvr::MagStripeModule& magStripe,
                 ykvr::QrModule* qr);

// The YKDP personality: a YkdpReader on a pseudo-terminal.
int serveYkdp(int sigFd, bool watchStdin, bool verbose, bool cards, std::optional<ykvr::MemoryChip> memoryCard,
              const std::string& serial, const std::string& version, const std::string& remark,
              const std::vector<Scripted>& script, const std::string& lcdPng, ykvr::FieldCard fieldStart,
              const std::string& controlPath) {
    // The pseudo-terminal and its YKDP reader; dev stays valid for as long as pty lives, which is
    // until this function returns.
    ykvr::YkdpPtyReader pty;
    auto& dev = pty.reader();
    // Script errors exit with 2 like the other usage errors; a failing PNG path exits with 1.
    if (!queueScript(script, dev.pinPad(), dev.magStripe(), nullptr)) return 2;
    if (!lcdPng.empty() && !dev.lcd().setPngPath(lcdPng)) {
        std::fprintf(stderr, "--lcd-png: %s\n", dev.lcd().pngError().c_str());
        return 1;
    }
    // An empty text keeps the reader's own value for serial, version and remark alike.
    if (!serial.empty()) dev.setSerialNumber(serial);
    if (!version.empty()) dev.setVersion(version);
    if (!remark.empty()) {
        // A remark above kMaxRemark is refused with exit 2 rather than cut short.
        if (remark.size() > ykvr::ykdp::kMaxRemark) {
            std::fprintf(stderr, "--remark: at most %zu bytes\n", ykvr::ykdp::kMaxRemark);
            return 2;
        }
        dev.setRemark(ykvr::Bytes(remark.begin(), remark.end()));
    }
    // The field's card and the flag of the card-status byte that tells of it.
    auto setField = [&dev](ykvr::FieldCard kind) {
        switch (kind) {
        case ykvr::FieldCard::None: dev.frontEnd().removeCard(); break;
        case ykvr::FieldCard::Mifare: dev.frontEnd().placeMifare(sampleMifare()); break;
        case ykvr::FieldCard::Cpu: dev.frontEnd().placeCpuCard(ykvr::TypeACpuCard{}); break;
        }
        // Only the kFieldPresent flag changes: cleared for an empty field, set otherwise, so the
        // card-status byte keeps telling the host whether a card is in the field; its other bits
        // stay as they were.
        const std::uint8_t s = dev.cardStatus();
        dev.setCardStatus(kind == ykvr::FieldCard::None ? s & ~ykvr::ykdp::card::kFieldPresent
                                                        : s | ykvr::ykdp::card::kFieldPresent);
    };
    // --cards fills the field with fieldStart, the user seat with the sample CPU card and each
    // seat from kFirstSam to kLastSam with the SAM card numbered by that seat.
    if (cards) {
        setField(fieldStart);
        dev.insertCpuCard(ykvr::ykdp::kUserSeat, ykvr::IsoCard::userCard());
        for (unsigned seat = ykvr::ykdp::kFirstSam; seat <= ykvr::ykdp::kLastSam; ++seat)
            dev.insertCpuCard(seat, ykvr::IsoCard::samCard(static_cast<std::uint8_t>(seat)));
    }
    // Runs after --cards so the memory card is the last card put into the contact seat.
    if (memoryCard) dev.insertMemoryCard(*memoryCard);  // in place of the CPU card of --cards

    Control control;
    if (!controlPath.empty()) {
        // A FIFO that cannot be made or opened ends the program with 1 before the path is printed.
        if ((control.fd = openControl(controlPath)) < 0) return 1;
        // What each seat held at start goes back in on "insert".
        std::vector<std::optional<ykvr::IsoCard>> startCards(ykvr::ykdp::kLastSam + 1);
        // configureCard is used here only to copy each seat's card; a seat with no card keeps
        // nullopt, and "insert" then puts the sample user card there.
        for (unsigned seat = 0; seat < startCards.size(); ++seat)
            dev.configureCard(seat, [&](ykvr::IsoCard& c) { startCards[seat] = c; });
        ykvr::CardControl::Target t;
        // Seats 0 through kLastSam, so a command naming a higher seat is refused by CardControl.
        t.seats = ykvr::ykdp::kLastSam + 1;
        t.remove = [&dev](unsigned seat) { dev.removeCard(seat); };
        // startCards and memoryCard are copied into the lambda because startCards is a local of
        // this block and commands outlives it; capturing by reference would leave a dangling
        // vector by the time serve runs.
        t.insert = [&dev, startCards, memoryCard](unsigned seat) {
            // With --memory-card, inserting into the user seat brings the memory card back rather
            // than a CPU card.
            if (seat == ykvr::ykdp::kUserSeat && memoryCard) dev.insertMemoryCard(*memoryCard);
            else dev.insertCpuCard(seat, startCards[seat] ? *startCards[seat] : ykvr::IsoCard::userCard());
        };
        // No delay is set, so a "delay" command is refused on this family.
        t.field = setField;  // no delay: the YKDP core answers at once
        control.commands.emplace(std::move(t));
        control.verbose = verbose;
    }
    if (verbose) {
        // Runs on the device thread only, so the change count needs no guard.
        auto lcdShown = std::make_shared<std::uint64_t>(dev.lcd().changeCount());
        dev.setObserver([&dev, lcdShown](const ykvr::YkdpCommand& c) {
            char answer[32] = "no answer";
            // A command without a status got no answer, and "no answer" is printed instead.
            if (c.status) std::snprintf(answer, sizeof answer, "status %02X", *c.status);
            std::fprintf(stderr, "%02X%s data [%s] -> %s [%s]\n", c.code, c.usb ? " (usb)" : "",
                         ykvr::hex(c.data).c_str(), answer, ykvr::hex(c.answer).c_str());
            // For a front-end command the note of the latest front-end exchange, when it has one,
            // is printed beneath.
            if (c.code == ykvr::ykdp::code::kFrontEnd) {
                const auto exchanges = dev.frontEnd().exchanges();
                if (!exchanges.empty() && !exchanges.back().note.empty())
                    std::fprintf(stderr, "  front end: %s\n", exchanges.back().note.c_str());
            }
            // A successful voice command with six data bytes carries the prompt number in its last
            // byte.
            if (c.code == ykvr::ykdp::code::kVoice && c.status == ykvr::ykdp::status::kOk && c.data.size() == 6)
                std::fprintf(stderr, "voice prompt %u\n", static_cast<unsigned>(c.data[5]));
            const std::uint64_t changes = dev.lcd().changeCount();
            // The display is printed only when its change count moved since the last print, not
            // after every command.
            if (changes != *lcdShown) {
                *lcdShown = changes;
                std::fprintf(stderr, "display:\n%s", dev.lcd().textArt().c_str());
            }
        });
    }
    // The first line of standard output is the device path alone, so a script can read it; the
    // flush makes it visible at once through a pipe.
    std::printf("%s\n", pty.path().c_str());
    std::printf("a YKDP reader (PN532 front end) on %s: AA code length data check frames\n", pty.path().c_str());
    std::fflush(stdout);
    // Blocks until a stop signal, or until standard input closes under --stdin.
    serve(sigFd, watchStdin, control);
    // The FIFO is closed before returning; the pseudo-terminal goes away with pty.
    if (control.fd >= 0) close(control.fd);
    return 0;
}

// One queued action of the peripherals, in command-line order.
struct Scripted {
    // Kept in command-line order, since queueScript queues them in that order.
    enum Kind { Pin, PinCancel, Swipe, Qr } kind;
    // The PIN digits, the three comma-separated tracks or the QR text; empty for PinCancel.
    std::string value;
};

// "T1,T2,T3" -> the three tracks; false unless there are exactly three.
bool splitTracks(const std::string& text, std::string (&tracks)[3]) {
    // Walks the text with from: the first two tracks must each end at a comma, and the third must
    // contain none. "a,,c" gives "a", "" and "c"; "a,b" fails on the third track because no second
    // comma is found; "a,b,c,d" fails because the third track still holds a comma.
    std::size_t from = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t comma = text.find(',', from);
        // For i of 0 and 1 a comma is required, for i of 2 one is forbidden; any mismatch means
        // not exactly three tracks.
        if ((i < 2) != (comma != std::string::npos)) return false;
        tracks[i] = text.substr(from, i < 2 ? comma - from : std::string::npos);
        // On the third pass comma is npos and from wraps around, but the loop ends there, so from
        // is never read again.
        from = comma + 1;
    }
    return true;
}

// Stops at the first refused step; the steps queued before it stay queued, but the caller exits
// anyway. Exceptions other than std::invalid_argument reach main's catch and exit with 1.
bool queueScript(const std::vector<Scripted>& script, ykvr::PinPadModule& pinPad, ykvr::MagStripeModule& magStripe,
                 ykvr::QrModule* qr) {
    for (const auto& step : script) {
        try {
            switch (step.kind) {
            case Scripted::Pin: pinPad.type(step.value); break;
            case Scripted::PinCancel: pinPad.cancelNext(); break;
            case Scripted::Qr:
                // Only the YKDP path passes no QR module; main already refuses --qr for that
                // family, so this is a second guard.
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
            // The message starts with the step's value, which is empty for --pin-cancel.
            std::fprintf(stderr, "%s: %s\n", step.value.c_str(), e.what());
            return false;
        }
    }
    return true;
}

}  // namespace

// Parses every option first, then checks their combinations, and only then sets up signals and the
// reader of the chosen family.
int main(int argc, char** argv) {
    std::string serial, version, remark, memoryKind, lcdPng, scriptValue, fieldKind, controlPath, family = "ykrp";
    std::vector<Scripted> script;
    std::vector<AppCard> appCards;
    bool watchStdin = false, verbose = false, cards = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the option's value and advances i past it, so a value is
        // never read as an option; a missing value exits with 2.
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
        else if (a == "--field") value(fieldKind);
        else if (a == "--control") value(controlPath);
        else if (a == "--memory-card") value(memoryKind);
        else if (a == "--card") {
            // --card is resolved at once, so an unknown card name stops parsing before any later
            // option is looked at.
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
            // PINs, cancels, swipes and QR scans share one script, so their order on the command
            // line is the order of use.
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

    // Checked after parsing, so an unknown family is reported even if it came after other options.
    if (family != "ykrp" && family != "ykdp") {
        std::fprintf(stderr, "unknown family %s\n", family.c_str());
        usage(argv[0]);
        return 2;
    }
    const bool qrScripted =
        std::any_of(script.begin(), script.end(), [](const Scripted& s) { return s.kind == Scripted::Qr; });
    // The YKDP personality has no application cards and no QR module; all other options are
    // accepted for both families.
    if (family == "ykdp" && (!appCards.empty() || qrScripted)) {
        std::fprintf(stderr,
                     "--family ykdp takes only --serial, --hw-version, --remark, --cards, --memory-card, --field, "
                     "--control, --lcd-png, --pin, --pin-cancel, --swipe, --stdin and -v\n");
        return 2;
    }
    // --cards puts the sample Mifare card in; with only --control the field starts empty.
    ykvr::FieldCard fieldStart = cards ? ykvr::FieldCard::Mifare : ykvr::FieldCard::None;
    // The name is checked first, then whether the field exists: under --cards for either family,
    // or under --control for ykrp only. --family ykdp --control F --field cpu is therefore
    // refused, since serveYkdp sets the field only under --cards.
    if (!fieldKind.empty()) {
        const auto kind = ykvr::fieldCardNamed(fieldKind);
        if (!kind) {
            std::fprintf(stderr, "--field takes none, mifare or cpu, not %s\n", fieldKind.c_str());
            return 2;
        }
        if (!cards && !(family == "ykrp" && !controlPath.empty())) {
            std::fprintf(stderr, "--field needs --cards (or --control)\n");
            return 2;
        }
        fieldStart = *kind;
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
        // The optional memoryCard is compared with optionals, so std::find matches on the chip;
        // three of the eleven chips are refused for ykdp.
        if (family == "ykdp" && std::find(std::begin(ykdpChips), std::end(ykdpChips), memoryCard) == std::end(ykdpChips)) {
            std::fprintf(stderr, "--family ykdp: no memory card %s on a YKDP reader\n", memoryKind.c_str());
            return 2;
        }
    }

    // One flag per seat, to find two cards meant for the same seat.
    bool seatTaken[ykvr::CpuCardModule::kSeats] = {};
    for (const auto& c : appCards) {
        // Seat 0 is the contact slot, which a memory card would also occupy; e.g. --card bank16
        // --memory-card 4442 is refused.
        if (c.seat == 0 && memoryCard) {
            std::fprintf(stderr, "--memory-card and a --card for seat 0 both take the contact slot\n");
            return 2;
        }
        // --card ss2 --card bank16 both want seat 0 and stop here with "two cards for seat 0".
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
    // Blocked before any reader is made, so the device thread inherits the mask and the signals
    // reach only the signalfd.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int sigFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    // Without the descriptor there would be no way to stop serving, so the program exits with 1.
    if (sigFd < 0) {
        std::perror("signalfd");
        return 1;
    }

    // Any exception from setting up or serving the YKDP reader becomes exit 1; sigFd is closed on
    // every path.
    if (family == "ykdp") {
        int rc = 0;
        try {
            rc = serveYkdp(sigFd, watchStdin, verbose, cards, memoryCard, serial, version, remark, script, lcdPng,
                           fieldStart, controlPath);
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
        // Unlike the YKDP path, the remark is passed on without a length check here.
        if (!remark.empty()) dev.setRemark(remark);
        const bool controlled = !controlPath.empty();
        // Under --control an APDU to a card first waits out the hold of "delay".
        auto hold = std::make_shared<std::atomic<long>>(0);
        // Left empty unless -v, so holds are reported only in verbose mode.
        ykvr::HeldModule::Notice onHold;
        if (verbose) {
            onHold = [](const ykvr::Request& r, long ms) {
                std::fprintf(stderr, "holding %04X for %ld ms\n", r.code, ms);
            };
        }
        // Under --control every module is wrapped so that requests for which carriesApdu holds
        // wait out the hold; modules are added in the order of the calls below, which matters for
        // seat 1.
        auto install = [&](std::shared_ptr<ykvr::Module> m) {
            if (controlled) m = std::make_shared<ykvr::HeldModule>(std::move(m), hold, onHold, ykvr::carriesApdu);
            pty.reader().addModule(std::move(m));
        };
        // Each may stay null: seats without --cards, --card or --control, field without --cards or
        // --control, slot without --cards, --memory-card or --control.
        std::shared_ptr<ykvr::CpuCardModule> seats;
        std::shared_ptr<ykvr::ContactlessModule> field;
        std::shared_ptr<ykvr::MemoryCardModule> slot;
        // Dereferences field, which exists whenever this runs: at start under cards or controlled,
        // and from the control command only under --control.
        auto setField = [&field](ykvr::FieldCard kind) {
            switch (kind) {
            case ykvr::FieldCard::None: field->removeTypeA(); break;
            case ykvr::FieldCard::Mifare: field->placeMifare(sampleMifare()); break;
            case ykvr::FieldCard::Cpu: field->placeCpuCard(ykvr::TypeACpuCard{}); break;
            }
        };
        // --cards brings the sample seats and the identity-card module; otherwise seats start
        // empty when application cards or control commands need them.
        if (cards) {
            seats = std::make_shared<ykvr::CpuCardModule>();
            install(std::make_shared<ykvr::IdCardModule>());
        } else if (!appCards.empty() || controlled) {
            seats = ykvr::appcards::emptySeats();
        }
        if (cards || controlled) {
            field = std::make_shared<ykvr::ContactlessModule>();
            setField(fieldStart);
            install(field);
        }
        // After the field: a contact card put into seat 1 takes that seat over.
        if (seats) install(seats);
        // seats is never null here when appCards has entries, since they create empty seats above;
        // duplicate seats were refused earlier.
        for (auto& c : appCards) seats->insertCard(c.seat, std::move(c.card));
        if (cards || memoryCard || controlled) {
            // The contact slot's memory-card side; a memory card replaces the
            // CPU card in seat 0.
            slot = std::make_shared<ykvr::MemoryCardModule>(seats);
            if (memoryCard) slot->insert(*memoryCard);
            install(slot);
        }
        Control control;
        if (controlled) {
            // sigFd is closed here too, as the outer close is not reached on this return.
            if ((control.fd = openControl(controlPath)) < 0) {
                close(sigFd);
                return 1;
            }
            // What each seat held at start goes back in on "insert".
            std::vector<std::optional<ykvr::IsoCard>> startCards(ykvr::CpuCardModule::kSeats);
            // Copies each seat's card before serving; seats with no card get the sample user card
            // on "insert".
            for (unsigned seat = 0; seat < startCards.size(); ++seat)
                seats->configureCard(seat, [&](ykvr::IsoCard& c) { startCards[seat] = c; });
            ykvr::CardControl::Target t;
            t.seats = ykvr::CpuCardModule::kSeats;
            // The lambdas hold the shared pointers by value, keeping the modules alive for as long
            // as the commands exist. Removing the user seat empties the memory-card slot as well.
            t.remove = [seats, slot](unsigned seat) {
                seats->removeCard(seat);
                if (seat == ykvr::CpuCardModule::kUserSeat) slot->remove();
            };
            // As in the YKDP path, the user seat gets the memory card back when --memory-card was
            // given.
            t.insert = [seats, slot, startCards, memoryCard](unsigned seat) {
                if (seat == ykvr::CpuCardModule::kUserSeat && memoryCard) slot->insert(*memoryCard);
                else seats->insertCard(seat, startCards[seat] ? *startCards[seat] : ykvr::IsoCard::userCard());
            };
            t.field = setField;
            // Stores the hold in milliseconds; "delay 0" stores 0 and ends holding.
            t.delay = [hold](std::chrono::milliseconds ms) { hold->store(static_cast<long>(ms.count())); };
            control.commands.emplace(std::move(t));
            control.verbose = verbose;
        }
        auto& vr = pty.reader();
        // Queued after the modules are in place; a refused step exits with 2.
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
                // Statuses here are two bytes wide, printed as four hex digits, unlike the
                // one-byte YKDP status.
                if (c.status) std::snprintf(answer, sizeof answer, "status %04X", *c.status);
                std::fprintf(stderr, "%s%04X seq %02X data [%s] -> %s\n", c.enciphered ? "  enciphered " : "",
                             c.code, c.sequence, ykvr::hex(c.data).c_str(), answer);
                // On this family the prompt number is the only data byte of a successful voice
                // command.
                if (c.code == ykvr::code::kVoice && c.status == ykvr::status::kOk && c.data.size() == 1)
                    std::fprintf(stderr, "voice prompt %u\n", static_cast<unsigned>(c.data[0]));
                const std::uint64_t changes = vr.lcd().changeCount();
                // Printed, with the backlight state, only when the screen changed since the last
                // print.
                if (changes != *lcdShown) {
                    *lcdShown = changes;
                    std::fprintf(stderr, "display (backlight %s):\n%s", vr.lcd().backlightOn() ? "on" : "off",
                                 vr.lcd().textArt().c_str());
                }
            });
        }

        // The first line is the path alone, as in the YKDP path; the second shows how a host opens
        // it at 115200.
        std::printf("%s\n", pty.path().c_str());
        std::printf("open it with ykDevOpen(\"%s\", \"115200\", &h)\n", pty.path().c_str());
        std::fflush(stdout);
        serve(sigFd, watchStdin, control);
        if (control.fd >= 0) close(control.fd);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        close(sigFd);
        return 1;
    }
    close(sigFd);
    return 0;
}
