/*
 * Replays swipes the test side has queued: queueSwipe, queueBadSwipe and queueRawAnswer append
 * entries under the lock, and each 0x000F request takes the oldest one, so answers come out in the
 * order they were queued.
 */
#include "MagStripeModule.h"

#include <algorithm>
#include <stdexcept>

namespace ykvr {

MagStripeModule::MagStripeModule() {
    on(code::kReadMagStripe, [this](const Request& r) {
        // The single data byte is required but its value is not used: an empty queue answers at
        // once with a timeout instead of waiting.
        if (r.data.size() != 1) return Response::error(status::kParameterError);
        if (queue_.empty()) return Response::error(status::kTimeOut);
        Response a = std::move(queue_.front());
        queue_.pop_front();
        return a;
    });
}

// Tracks "ABC", "", "" give a[0] = 3, a[1] = 0, a[2] = 0 and bytes 3..5 = "ABC", with every other
// byte zero.
Bytes MagStripeModule::encodeSwipe(const Bytes& track1, const Bytes& track2, const Bytes& track3) {
    if (track1.size() > kTrack1Max || track2.size() > kTrack2Max || track3.size() > kTrack3Max)
        throw std::invalid_argument("swipe: track longer than the head reads (79, 40, 107 bytes)");
    Bytes a(kAnswerSize, 0);
    a[0] = static_cast<std::uint8_t>(track1.size());
    a[1] = static_cast<std::uint8_t>(track2.size());
    a[2] = static_cast<std::uint8_t>(track3.size());
    std::copy(track1.begin(), track1.end(), a.begin() + kTrack1At);
    std::copy(track2.begin(), track2.end(), a.begin() + kTrack2At);
    std::copy(track3.begin(), track3.end(), a.begin() + kTrack3At);
    return a;
}

void MagStripeModule::queueSwipe(const Bytes& track1, const Bytes& track2, const Bytes& track3) {
    // Encoding happens before the lock, so an over-long track throws and leaves the queue
    // untouched.
    Bytes a = encodeSwipe(track1, track2, track3);
    auto g = lock();
    queue_.push_back(Response::ok(std::move(a)));
}

void MagStripeModule::queueSwipe(const std::string& track1, const std::string& track2,
                                 const std::string& track3) {
    queueSwipe(Bytes(track1.begin(), track1.end()), Bytes(track2.begin(), track2.end()),
               Bytes(track3.begin(), track3.end()));
}

void MagStripeModule::queueBadSwipe() {
    auto g = lock();
    queue_.push_back(Response::error(status::kMagStripeError));
}

// No length check: the answer is queued exactly as given.
void MagStripeModule::queueRawAnswer(Bytes answer) {
    auto g = lock();
    queue_.push_back(Response::ok(std::move(answer)));
}

std::size_t MagStripeModule::pendingSwipes() const {
    auto g = lock();
    return queue_.size();
}

void MagStripeModule::clearSwipes() {
    auto g = lock();
    queue_.clear();
}

}  // namespace ykvr
