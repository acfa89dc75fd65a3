#pragma once
#include <cstddef>
#include <string>

#include "util/Bytes.h"

namespace yk::test {

// A pseudo-terminal pair for tests: the master side stays with the test (or
// with a device emulation), the slave path is opened by the code under test
// like any serial device. Every descriptor is closed by the destructor.
class PseudoTerminal {
public:
    // Opens a master and makes its slave available; throws std::runtime_error
    // when the system has no pseudo-terminals to give.
    PseudoTerminal();
    ~PseudoTerminal();

    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int master() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

    // Opens the slave side once more for the test itself (to read the line
    // settings back, or to keep the line up while the code under test closes
    // its own descriptor). Returns the descriptor, which this object owns.
    int openSlave();

    // Hangs up: the slave side sees end of line from now on.
    void closeMaster();

    // Writes every byte to the master side; false on failure.
    bool writeMaster(const Bytes& data);
    // Reads from the master side until n bytes have arrived or timeoutMs has
    // passed; returns what arrived (fewer than n bytes on timeout).
    Bytes readMaster(std::size_t n, int timeoutMs);

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace yk::test
