// ykvirtual: a virtual reader on a pseudo-terminal, for working without
// hardware. Prints the device path, then serves until SIGINT/SIGTERM (or,
// with --stdin, until standard input closes).

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "ContactlessCard.h"
#include "CpuCard.h"
#include "IdCardModule.h"
#include "MemoryCard.h"
#include "MifareClassic.h"
#include "PtyReader.h"

namespace {

void usage(const char* self) {
    std::printf(
        "usage: %s [options]\n"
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
        "  --stdin           also stop when standard input closes\n"
        "  -v, --verbose     print every command received on standard error\n"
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

}  // namespace

int main(int argc, char** argv) {
    std::string serial, version, remark, memoryKind;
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
        if (a == "--serial") value(serial);
        else if (a == "--hw-version") value(version);
        else if (a == "--remark") value(remark);
        else if (a == "--stdin") watchStdin = true;
        else if (a == "--cards") cards = true;
        else if (a == "--memory-card") value(memoryKind);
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

    std::optional<ykvr::MemoryChip> memoryCard;
    if (!memoryKind.empty()) {
        memoryCard = memoryChip(memoryKind);
        if (!memoryCard) {
            std::fprintf(stderr, "unknown memory card %s\n", memoryKind.c_str());
            usage(argv[0]);
            return 2;
        }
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
            pty.reader().addModule(seats);
            auto field = std::make_shared<ykvr::ContactlessModule>();
            field->placeMifare(ykvr::MifareClassicCard(ykvr::MifareClassicCard::Layout::Classic1K,
                                                       ykvr::Bytes{0x12, 0x34, 0x56, 0x78}));
            pty.reader().addModule(field);
        }
        if (cards || memoryCard) {
            // The contact slot's memory-card side; a memory card replaces the
            // CPU card in seat 0.
            auto slot = std::make_shared<ykvr::MemoryCardModule>(seats);
            if (memoryCard) slot->insert(*memoryCard);
            pty.reader().addModule(slot);
        }
        if (verbose) {
            pty.reader().setObserver([](const ykvr::LoggedCommand& c) {
                char answer[32] = "no answer";
                if (c.status) std::snprintf(answer, sizeof answer, "status %04X", *c.status);
                std::fprintf(stderr, "%s%04X seq %02X data [%s] -> %s\n", c.enciphered ? "  enciphered " : "",
                             c.code, c.sequence, ykvr::hex(c.data).c_str(), answer);
            });
        }

        std::printf("%s\n", pty.path().c_str());
        std::printf("open it with ykDevOpen(\"%s\", \"115200\", &h)\n", pty.path().c_str());
        std::fflush(stdout);

        for (;;) {
            pollfd p[2] = {{sigFd, POLLIN, 0}, {watchStdin ? STDIN_FILENO : -1, POLLIN, 0}};
            if (poll(p, 2, -1) < 0) continue;
            if (p[0].revents & POLLIN) break;
            if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[256];
                if (read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        close(sigFd);
        return 1;
    }
    close(sigFd);
    return 0;
}
