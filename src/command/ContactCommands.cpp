/*
 * Builds the contact card-seat commands, whose code joins a seat-derived high byte with a function
 * low byte, plus one extra memory-card command.
 */
#include "command/BuilderSupport.h"
#include "command/Builders.h"

namespace yk::reader::command {

using detail::make;
using detail::withByte;
using detail::withBytes;

int seatCode(int seat, int function) {
    // Seats outside 0..5 fall back to seat 0, so seatCode(2, SeatApdu) is 0xC231 and seatCode(9,
    // SeatReset) is 0xC030.
    const int high = (seat >= 0 && seat <= 5) ? code::SeatBase + seat : code::SeatBase;
    return (high << 8) | (function & 0xFF);
}

CommandPtr buildSmartCardReset_EXT(int seat, int parameter) {
    return withByte(seatCode(seat, code::SeatReset), parameter);
}

CommandPtr buildSmartCardCommandTyped(int seat, const Bytes& apdu) {
    return withBytes(seatCode(seat, code::SeatApdu), apdu);
}

CommandPtr buildSmartCardPowerDown(int seat) { return make(seatCode(seat, code::SeatPowerDown)); }

CommandPtr buildDevCommandC03F(int p1) { return withByte(code::DevCommandC03F, p1); }

}  // namespace yk::reader::command
