#pragma once
#include <string>

#include "idcard/IdRecord.h"
#include "util/Bytes.h"

namespace yk::idcard {

// The decoded fields of the last identity card read, process-wide for the
// whole life of the library. The query functions hand out pointers into it;
// a pointer stays valid until the next call that changes its field (a
// successful store, clear, or pic() for the photo field).
//
// Not locked: identity-card calls are made from one thread (or serialised
// by the caller).
class LastCardRecord {
public:
    static LastCardRecord& instance();

    // Decodes a text record into every field but the photo field. A record
    // that cannot be decoded (-63) leaves the store as it was.
    int store(const Bytes& record);
    // Empties every field except the type letter.
    void clear();

    const CardFields& fields() const { return fields_; }
    // The photo field: emptied and returned; the library keeps no photo.
    const char* pic();

private:
    CardFields fields_;
    std::string pic_;
};

}  // namespace yk::idcard
