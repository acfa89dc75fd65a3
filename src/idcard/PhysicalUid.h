#pragma once
#include <string>

#include "reader/Reader.h"

namespace yk::idcard {

// The physical identifier of the card on the contactless seat: the card is
// reset, asked for its identifier with a proprietary APDU and powered down
// again. When the card answers with a status word beginning with 90, found
// is set, uid holds the identifier as hex text and the result is its length
// (or the power-down's failure). Otherwise found stays false and the result
// is the exchange's: a negative code, or the length of the card's whole hex
// answer.
int readPhysicalUid(reader::Reader& reader, std::string& uid, bool& found);

}  // namespace yk::idcard
