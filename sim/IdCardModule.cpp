/*
 * Simulates an identity card reading module: person records are encoded into fixed 256-byte text
 * records with an invented photo, and the handlers answer in the module's own framing. present
 * gates the request and select commands. read builds a length-prefixed payload from one document
 * and advances a round-robin index over the document list. The card state decides whether a card
 * answers at all, and the setters take the module lock to change documents or state between
 * requests.
 */
#include "IdCardModule.h"

#include <algorithm>

namespace ykvr {

namespace {

// Every record is 256 bytes, its type byte sits at offset 248, and every generated photo is 1024
// bytes.
constexpr std::size_t kRecordSize = 256;
constexpr std::size_t kTypeAt = 248;
constexpr std::size_t kPhotoSize = 1024;

// Writes text as 16-bit little-endian characters into [at, at + width),
// cut to the width; the rest of the field keeps its spaces.
void putField(Bytes& record, std::size_t at, std::size_t width, const std::u16string& text) {
    // width is in bytes and each character takes two, so a 30-byte field holds at most 15
    // characters. Longer text is cut; shorter text leaves the remaining slots as they were.
    const std::size_t chars = std::min(text.size(), width / 2);
    for (std::size_t i = 0; i < chars; ++i) {
        record[at + 2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
        record[at + 2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
    }
}

// Appends n as two big-endian bytes, keeping only its low 16 bits; e.g. 1024 gives 04 00.
void put16(Bytes& b, std::size_t n) {
    b.push_back(static_cast<std::uint8_t>(n >> 8));
    b.push_back(static_cast<std::uint8_t>(n & 0xFF));
}

// The module's own framing: preamble, length, three status bytes, payload,
// XOR check over everything after the preamble.
Bytes moduleFrame(std::uint8_t sw3, const Bytes& payload) {
    Bytes a{0xAA, 0xAA, 0xAA, 0x96, 0x69};
    // The length counts the three status bytes, the payload and the check byte, but not the
    // preamble or itself; an empty payload gives 00 04.
    put16(a, 3 + payload.size() + 1);
    a.insert(a.end(), {0x00, 0x00, sw3});
    a.insert(a.end(), payload.begin(), payload.end());
    std::uint8_t check = 0;
    // Starting at index 5 covers the length, status and payload bytes. For sw3 0x9F and no
    // payload: 00 ^ 04 ^ 00 ^ 00 ^ 9F = 9B.
    for (std::size_t i = 5; i < a.size(); ++i) check ^= a[i];
    a.push_back(check);
    return a;
}

}  // namespace

IdPerson sampleResident() {
    IdPerson p;
    p.type = ' ';
    p.name = u"\u5F20\u4E09";                                         // 张三
    p.sex = u"1";
    p.nation = u"01";
    p.birth = u"19900101";
    p.address = u"\u793A\u4F8B\u7701\u6837\u672C\u5E02\u6D4B\u8BD5\u8DEF1\u53F7";  // 示例省样本市测试路1号
    p.number = u"999999199001010016";
    p.department = u"\u6837\u672C\u5E02\u516C\u5B89\u5C40";          // 样本市公安局
    p.validity = u"2015010120350101";
    return p;
}

IdPerson sampleForeigner() {
    IdPerson p;
    p.type = 'I';
    p.name = u"ANNA SAMPLE";
    p.sex = u"2";
    p.nation = u"CAN";
    p.birth = u"19850315";
    p.number = u"CAN999850315021";
    p.validity = u"2020010120300101";
    p.localName = u"\u5B89\u5A1C";  // 安娜
    return p;
}

IdPerson samplePermit() {
    IdPerson p;
    p.type = 'J';
    p.name = u"\u674E\u56DB";  // 李四
    p.sex = u"1";
    p.birth = u"19920202";
    p.address = u"\u793A\u4F8B\u533A\u6837\u672C\u8857" u"8\u53F7";  // 示例区样本街8号
    p.number = u"999999199202020021";
    p.department = u"\u6837\u672C\u5E02\u516C\u5B89\u5C40";  // 样本市公安局
    p.validity = u"2019010120240101";
    p.passNumber = u"H99000001";
    p.policeNumber = u"07";
    return p;
}

Bytes encodeIdRecord(const IdPerson& p) {
    Bytes r(kRecordSize);
    // Each two-byte slot starts as a space, 20 00 in little-endian 16-bit form, so unwritten
    // fields and field tails read as spaces.
    for (std::size_t i = 0; i < r.size(); i += 2) {
        r[i] = 0x20;
        r[i + 1] = 0x00;
    }
    // Type 'I' has its own layout with a 120-byte name and a local-name field. Every other type
    // uses the second layout, where 'J' leaves the nation blank and adds pass and police numbers
    // at bytes 220 to 242.
    if (p.type == 'I') {
        putField(r, 0, 120, p.name);
        putField(r, 120, 2, p.sex);
        putField(r, 122, 30, p.number);
        putField(r, 152, 6, p.nation);
        putField(r, 158, 30, p.localName);
        putField(r, 188, 32, p.validity);
        putField(r, 220, 16, p.birth);
    } else {
        putField(r, 0, 30, p.name);
        putField(r, 30, 2, p.sex);
        if (p.type != 'J') putField(r, 32, 4, p.nation);
        putField(r, 36, 16, p.birth);
        putField(r, 52, 70, p.address);
        putField(r, 122, 36, p.number);
        putField(r, 158, 30, p.department);
        putField(r, 188, 32, p.validity);
        if (p.type == 'J') {
            putField(r, 220, 18, p.passNumber);
            putField(r, 238, 4, p.policeNumber);
        }
    }
    // Written after all fields, which end by byte 242, so no field can overwrite the type; the
    // byte after it is zeroed.
    r[kTypeAt] = static_cast<std::uint8_t>(p.type);
    r[kTypeAt + 1] = 0;
    return r;
}

IdDocument makeIdDocument(const IdPerson& person) {
    IdDocument d;
    d.text = encodeIdRecord(person);
    // Invented photo bytes, different per person.
    std::uint32_t x = 2166136261u;
    // Seeds a linear congruential stream with an FNV-1a hash of the encoded record, so equal
    // records give equal photos and different persons differ; each photo byte takes bits 16 to 23
    // of one step.
    for (std::uint8_t b : d.text) x = (x ^ b) * 16777619u;
    d.photo.resize(kPhotoSize);
    for (auto& b : d.photo) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return d;
}

std::vector<IdDocument> sampleDocuments() {
    return {makeIdDocument(sampleResident()), makeIdDocument(sampleForeigner()),
            makeIdDocument(samplePermit())};
}

// Answer frames for successful reads carry status byte 0x90.
Bytes IdCardModule::moduleAnswer(const Bytes& payload) { return moduleFrame(0x90, payload); }

IdCardModule::IdCardModule() : documents_(sampleDocuments()) {
    on(code::kIdRequest, [this](const Request& r) {
        Response a = present(r);
        // On success the data is replaced by an empty frame with status byte 0x9F; a failure
        // passes through unchanged.
        if (a.status == status::kOk) a.data = moduleFrame(0x9F, {});
        return a;
    });
    on(code::kIdSelect, [this](const Request& r) {
        Response a = present(r);
        if (a.status == status::kOk) a.data = moduleFrame(0x90, {0, 0, 0, 0, 0, 0, 0, 0});
        return a;
    });
    on(code::kIdRead, [this](const Request&) { return read(false); });
    on(code::kIdReadFingerprint, [this](const Request&) { return read(true); });
    on(code::kIdModuleFlagC165, [](const Request&) { return Response::ok({0x01}); });
    on(code::kIdModuleFlagC166, [](const Request&) { return Response::ok({0x01}); });
    // The module's own identifier: invented bytes.
    const Bytes moduleId{0x59, 0x4B, 0x49, 0x44, 0x00, 0x01, 0x20, 0x24, 0x00, 0x00, 0x00, 0x01};
    // Both commands answer the same identifier, which each handler holds as its own captured copy.
    on(code::kIdModuleReadC167, [moduleId](const Request&) { return Response::ok(moduleId); });
    on(code::kIdModuleReadC16C, [moduleId](const Request&) { return Response::ok(moduleId); });
    on(code::kIdModuleCommandC16D, [](const Request&) { return Response::ok(); });
}

Response IdCardModule::present(const Request&) {
    if (state_ == CardState::NoCard || documents_.empty()) return Response::error(status::kNoCard);
    return Response::ok();
}

Response IdCardModule::read(bool withFingerprint) {
    // An empty document list counts as no card and is checked before Unreadable, so an empty list
    // in the Unreadable state answers kNoCard.
    if (state_ == CardState::NoCard || documents_.empty()) return Response::error(status::kNoCard);
    if (state_ == CardState::Unreadable) return Response::error(status::kCardSilent);
    const IdDocument& d = documents_[next_ % documents_.size()];
    Bytes payload;
    // The payload holds the big-endian lengths of the text and photo (and of the fingerprint when
    // asked), then the data in that order; with the samples it starts 01 00 04 00.
    put16(payload, d.text.size());
    put16(payload, d.photo.size());
    if (withFingerprint) put16(payload, d.fingerprint.size());
    payload.insert(payload.end(), d.text.begin(), d.text.end());
    payload.insert(payload.end(), d.photo.begin(), d.photo.end());
    if (withFingerprint) payload.insert(payload.end(), d.fingerprint.begin(), d.fingerprint.end());
    // Only successful reads advance the rotation and the counter. With the three samples, reads
    // return the resident, the foreigner and the permit, then the resident again.
    next_ = (next_ + 1) % documents_.size();
    ++reads_;
    return Response::ok(moduleAnswer(payload));
}

void IdCardModule::setDocuments(std::vector<IdDocument> documents) {
    auto guard = lock();
    documents_ = std::move(documents);
    // Restarting at 0 makes the next read return the first document of the new list.
    next_ = 0;
}

void IdCardModule::setState(CardState state) {
    auto guard = lock();
    state_ = state;
}

IdCardModule::CardState IdCardModule::state() const {
    auto guard = lock();
    return state_;
}

std::size_t IdCardModule::reads() const {
    auto guard = lock();
    return reads_;
}

}  // namespace ykvr
