#include "api/ReaderRegistry.h"

#include <algorithm>

#include "api/DeviceState.h"
#include "api/ReaderFactory.h"
#include "util/ErrorCodes.h"

namespace yk::api {

namespace {

// Created while the library is loaded, destroyed when it is unloaded;
// destruction deletes every reader still open, which closes its port.
ReaderRegistry gRegistry;
LastOpen gLastOpen;

}  // namespace

ReaderRegistry::ReaderRegistry() = default;
ReaderRegistry::~ReaderRegistry() = default;

ReaderRegistry& ReaderRegistry::instance() { return gRegistry; }

LastOpen& lastOpen() { return gLastOpen; }

// Holds the lock of one port name; the entry lives while anyone uses it.
class ReaderRegistry::PortNameGuard {
public:
    PortNameGuard(ReaderRegistry& registry, const std::string& name) : registry_(registry) {
        {
            std::lock_guard<std::mutex> lock(registry_.mutex_);
            entry_ = registry_.nameLocks_.try_emplace(name).first;
            ++entry_->second.users;
        }
        entry_->second.mutex.lock();
    }
    ~PortNameGuard() {
        entry_->second.mutex.unlock();
        std::lock_guard<std::mutex> lock(registry_.mutex_);
        if (--entry_->second.users == 0) {
            registry_.nameLocks_.erase(entry_);
        }
    }
    PortNameGuard(const PortNameGuard&) = delete;
    PortNameGuard& operator=(const PortNameGuard&) = delete;

private:
    ReaderRegistry& registry_;
    std::map<std::string, NameLock>::iterator entry_;
};

int ReaderRegistry::open(const std::string& portName, const std::string& portParameters,
                         ReaderPtr& opened) {
    PortNameGuard nameGuard(*this, portName);
    std::unique_ptr<reader::Reader> created;
    const int rc = createReader(portName, portParameters, created);
    if (rc < 0 || !created) {
        return rc < 0 ? rc : err::NOT_CONNECTED;
    }
    opened = ReaderPtr(std::move(created));
    std::lock_guard<std::mutex> lock(mutex_);
    readers_.push_back(opened);
    return rc;
}

void ReaderRegistry::adopt(ReaderPtr reader) {
    std::lock_guard<std::mutex> lock(mutex_);
    readers_.push_back(std::move(reader));
}

ReaderRegistry::ReaderPtr ReaderRegistry::findLocked(std::int64_t handle) {
    // A port that is not open reports -1; that value names no reader.
    if (handle < 0) {
        return nullptr;
    }
    for (const ReaderPtr& reader : readers_) {
        if (reader->handle() == handle) {
            return reader;
        }
    }
    return nullptr;
}

ReaderRegistry::ReaderPtr ReaderRegistry::find(std::int64_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return findLocked(handle);
}

bool ReaderRegistry::registered(const ReaderPtr& reader) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(readers_.begin(), readers_.end(), reader) != readers_.end();
}

int ReaderRegistry::close(std::int64_t handle) {
    ReaderPtr reader = find(handle);
    if (!reader) {
        return err::NOT_CONNECTED;
    }
    PortNameGuard nameGuard(*this, reader->impl().portName());
    // Another close of the same handle may have finished meanwhile.
    if (!registered(reader)) {
        return err::NOT_CONNECTED;
    }
    const int rc = reader->Close();
    if (rc == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        readers_.remove(reader);
    }
    return rc;
}

int openDevice(const char* portName, const char* portParameters, std::uint64_t* handle) {
    LastOpen& last = lastOpen();
    last.handle = -1;
    // Without somewhere to put the handle, an opened reader could never be
    // closed: refuse before anything is opened.
    if (portName == nullptr || handle == nullptr) {
        return err::PARAMETER;
    }
    ReaderRegistry::ReaderPtr reader;
    const int rc = ReaderRegistry::instance().open(
        portName, portParameters != nullptr ? portParameters : "", reader);
    if (rc < 0) {
        remarkCache().clear();
        return rc;
    }
    const std::int64_t opened = reader->handle();
    last.handle = opened;
    reader::ReaderImpl& owner = reader->impl();
    if (const auto* port = owner.port()) {
        last.familyNumber = port->familyNumber();
        if (owner.probed()) {
            last.deviceKind = port->deviceKind();
        }
    }
    *handle = static_cast<std::uint64_t>(opened);
    return 0;
}

}  // namespace yk::api
