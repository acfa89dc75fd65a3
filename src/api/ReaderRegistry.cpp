#include "api/ReaderRegistry.h"

#include "util/ErrorCodes.h"
#include "reader/ReaderFactory.h"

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

int ReaderRegistry::open(const std::string& portName, const std::string& portParameters,
                         std::int64_t& handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::unique_ptr<reader::Reader> created;
    const int rc = reader::createReader(portName, portParameters, created);
    if (rc < 0 || !created) {
        return rc < 0 ? rc : err::NOT_CONNECTED;
    }
    handle = created->handle();
    readers_.push_back(ReaderPtr(std::move(created)));
    return rc;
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

int ReaderRegistry::close(std::int64_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    ReaderPtr reader = findLocked(handle);
    if (!reader) {
        return err::NOT_CONNECTED;
    }
    const int rc = reader->Close();
    if (rc == 0) {
        readers_.remove(reader);
    }
    return rc;
}

}  // namespace yk::api
