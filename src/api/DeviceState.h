#pragma once
#include <mutex>
#include <string>

namespace yk::api {

// The remark most recently read with ykDevGetRemark, process-wide. Emptied
// when an open fails. Guarded so that concurrent callers never tear it.
class RemarkCache {
public:
    void set(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ = text;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.clear();
    }
    // The cached text; false when the cache is empty.
    bool get(std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        text = text_;
        return !text_.empty();
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

RemarkCache& remarkCache();

}  // namespace yk::api
