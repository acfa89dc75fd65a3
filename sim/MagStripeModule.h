#pragma once
// The magnetic-stripe head: 0x000F (one byte, the seconds to wait) answers
// the next queued swipe. The answer is always 229 bytes: the three track
// lengths, then track 1 at offset 3 (room for 79 bytes), track 2 at 82
// (40 bytes) and track 3 at 122 (107 bytes), zero-filled. Nothing queued:
// status::kTimeOut.

#include <cstdint>
#include <deque>
#include <string>

#include "Module.h"

namespace ykvr {

namespace code {
constexpr std::uint16_t kReadMagStripe = 0x000F;
}  // namespace code

class MagStripeModule : public HandlerModule {
public:
    static constexpr std::size_t kAnswerSize = 229;
    static constexpr std::size_t kTrack1Max = 79, kTrack2Max = 40, kTrack3Max = 107;
    static constexpr std::size_t kTrack1At = 3, kTrack2At = 82, kTrack3At = 122;

    MagStripeModule();

    // A card swiped through the head; an empty track is one the card does
    // not carry. Tracks longer than the head's room throw std::invalid_argument.
    void queueSwipe(const Bytes& track1, const Bytes& track2, const Bytes& track3);
    void queueSwipe(const std::string& track1, const std::string& track2, const std::string& track3);
    // A swipe the head cannot read: status::kMagStripeError.
    void queueBadSwipe();
    // This answer data exactly as given (status OK), e.g. a malformed 228 bytes.
    void queueRawAnswer(Bytes answer);
    std::size_t pendingSwipes() const;
    void clearSwipes();

    // The 229-byte answer for these tracks (throws as queueSwipe).
    static Bytes encodeSwipe(const Bytes& track1, const Bytes& track2, const Bytes& track3);

private:
    std::deque<Response> queue_;
};

}  // namespace ykvr
