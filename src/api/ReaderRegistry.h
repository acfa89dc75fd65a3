#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "reader/Reader.h"

namespace yk::api {

// The open readers of the process, in order of opening. A handle is the
// port's own identity (serial: file descriptor; USB: low 16 bits of the
// device handle's address); a lookup returns the first reader whose port
// reports it.
//
// Readers are shared: a lookup hands out a reference that keeps the reader
// alive, so closing a handle while another thread is still inside an
// operation on it cannot free the reader under that thread.
//
// The registry's own lock is held only to look a reader up, add or remove
// it: opening (with its probe) and closing (which waits for an exchange
// under way) run outside it, so a slow or silent device never holds up
// calls on other readers. Opens and closes of the same port name are
// serialised with each other by a lock of that name.
class ReaderRegistry {
public:
    using ReaderPtr = std::shared_ptr<reader::Reader>;

    ReaderRegistry();
    ~ReaderRegistry();

    // Creates, opens and probes a reader; on success registers it and
    // hands it out. Returns the factory's result unchanged.
    int open(const std::string& portName, const std::string& portParameters,
             ReaderPtr& opened);
    // Registers a reader that is already open (a harness that wires a reader
    // over a port of its own, as the tests and fuzz targets do).
    void adopt(ReaderPtr reader);
    // The reader carrying the handle, or null.
    ReaderPtr find(std::int64_t handle);
    // Closes the reader's port and unregisters it; -4 for an unknown
    // handle. A reader whose close failed stays registered.
    int close(std::int64_t handle);

    static ReaderRegistry& instance();

private:
    ReaderPtr findLocked(std::int64_t handle);
    bool registered(const ReaderPtr& reader);

    // One lock per port name in use by an open or close.
    struct NameLock {
        std::mutex mutex;
        int users = 0;
    };
    class PortNameGuard;

    std::mutex mutex_;  // guards readers_ and nameLocks_
    std::list<ReaderPtr> readers_;
    std::map<std::string, NameLock> nameLocks_;
};

// Values remembered from the last ykDevOpen, for the functions that take no
// handle. Plain process-wide values meant for single-reader callers; atomic
// so that concurrent callers at least never tear them.
struct LastOpen {
    std::atomic<std::int64_t> handle{-1};
    std::atomic<int> familyNumber{0};
    std::atomic<int> deviceKind{0};
};
LastOpen& lastOpen();

// The whole of ykDevOpen: opens and registers a reader, writes its handle
// and remembers it (with its family and device kind) as the current reader.
// The current handle is -1 from the start of the call until it succeeds.
int openDevice(const char* portName, const char* portParameters, std::uint64_t* handle);

}  // namespace yk::api
