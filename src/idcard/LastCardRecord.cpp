#include "idcard/LastCardRecord.h"

namespace yk::idcard {

LastCardRecord& LastCardRecord::instance() {
    static LastCardRecord record;
    return record;
}

int LastCardRecord::store(const Bytes& record) {
    return decodeRecord(record, fields_);
}

void LastCardRecord::clear() {
    // clear() keeps each string's storage, so pointers handed out earlier
    // now read as empty texts instead of dangling.
    for (std::string* field : {&fields_.name, &fields_.sex, &fields_.nation, &fields_.birth,
                               &fields_.address, &fields_.number, &fields_.department,
                               &fields_.expireDay, &fields_.passNumber, &fields_.policeNumber}) {
        field->clear();
    }
    pic_.clear();
}

const char* LastCardRecord::pic() {
    pic_.clear();
    return pic_.c_str();
}

}  // namespace yk::idcard
