// Identity cards: the identity module's answers (find, select, read with
// its length-prefixed payload), the decoding of the text record into the
// card store, and every query of the store after each read.
#include <cstring>

#include "common/Calls.h"

namespace yk::fuzz {

namespace {

struct Query {
    const char* name;
    const char* (*get)();
    std::size_t longest;  // characters
};

// The longest text each field can hold: the widest of the three record
// layouts, in the field's form (hex: 2 characters per record byte; narrow:
// one character per 16-bit code unit), and the foreigner card's fixed
// department text.
const Query kQueries[] = {
    {"ykIDCardQueryName", ykIDCardQueryName, 240},
    {"ykIDCardQuerySex", ykIDCardQuerySex, 1},
    {"ykIDCardQueryNation", ykIDCardQueryNation, 3},
    {"ykIDCardQueryBirth", ykIDCardQueryBirth, 8},
    {"ykIDCardQueryAddress", ykIDCardQueryAddress, 140},
    {"ykIDCardQueryNumber", ykIDCardQueryNumber, 18},
    {"ykIDCardQueryDepartment", ykIDCardQueryDepartment, 60},
    {"ykIDCardQueryExpireDay", ykIDCardQueryExpireDay, 16},
    {"ykIDCardQueryPassNumber", ykIDCardQueryPassNumber, 36},
    {"ykIDCardQueryPoliceNumber", ykIDCardQueryPoliceNumber, 8},
    {"ykIDCardQueryCertType", ykIDCardQueryCertType, 1},
    {"ykIDCardQueryPic", ykIDCardQueryPic, 0},
};

// Every query answers a NUL-terminated text no longer than its field can
// be (AddressSanitizer checks that the text is readable up to its NUL).
void checkQueries() {
    for (const Query& q : kQueries) {
        const char* text = q.get();
        if (text == nullptr) {
            outputFault(q.name, "returned no text", 0, q.longest, 0);
        }
        const std::size_t length = std::strlen(text);
        if (length > q.longest) {
            outputFault(q.name, "returned a text longer than its field", length, q.longest, 0);
        }
    }
}

int request(Context&, const Call&) { return ykIDCardRequest(); }
int select(Context&, const Call&) { return ykIDCardSelect(); }

int read(Context&, const Call&) {
    const int rc = ykIDCardRead();
    checkQueries();
    return rc;
}

int clearData(Context&, const Call&) {
    const int rc = ykIDCardClearData();
    checkQueries();
    return rc;
}

int openClose(Context&, const Call& call) { return call.a[0] & 1 ? ykIDCardClose() : ykIDCardOpen(); }

// The entry points that are not offered ignore their arguments: the
// buffers they are given stay as they were.
int notOffered(Context&, const Call& call) {
    constexpr std::size_t kRoom = 256;
    OutBuffer samId(kRoom);
    OutBuffer message(kRoom);
    OutBuffer errorText(kRoom);
    const int results[] = {ykIDCardReadSamA(samId.text()), ykIDCardReadAppendMsg(message.text()),
                           ykIDCardGetErrorText(static_cast<int>(call.a[0]) - 128, errorText.text())};
    expectUntouchedFrom(samId, 0, "ykIDCardReadSamA", "wrote to a buffer it ignores", results[0]);
    expectUntouchedFrom(message, 0, "ykIDCardReadAppendMsg", "wrote to a buffer it ignores", results[1]);
    expectUntouchedFrom(errorText, 0, "ykIDCardGetErrorText", "wrote to a buffer it ignores", results[2]);
    return results[call.a[1] % 3];
}

int physicalUid(Context& c, const Call&) { return physicalUidCall(c); }

}  // namespace

const Target& idcardTarget() {
    static const Target target{
        "idcard",
        {
            {"ykIDCardRequest", request},
            {"ykIDCardSelect", select},
            {"ykIDCardRead", read},
            {"ykIDCardClearData", clearData},
            {"ykIDCardOpen/Close", openClose},
            {"notOffered", notOffered},
            {"ykIDCardPhysicalUid", physicalUid},
            {"ykDevSetTransferMode", setTransferMode},
        },
        {
            // The module presents its three sample cards in turn: a resident
            // card, a foreigner permanent-residence card, a residence permit.
            {"three_cards", SimSetup::Cards, kProbeFirst,
             {{"ykIDCardOpen/Close", {0}},
              {"ykIDCardRequest", {}},
              {"ykIDCardSelect", {}},
              {"ykIDCardRead", {}},
              {"ykIDCardClearData", {}},
              {"ykIDCardRequest", {}},
              {"ykIDCardSelect", {}},
              {"ykIDCardRead", {}},
              {"ykIDCardRequest", {}},
              {"ykIDCardSelect", {}},
              {"ykIDCardRead", {}},
              {"ykIDCardOpen/Close", {1}}}},
            {"enciphered", SimSetup::Cards, kEncipheredFromStart,
             {{"ykIDCardRequest", {}}, {"ykIDCardSelect", {}}, {"ykIDCardRead", {}}}},
            {"no_module", SimSetup::Device, 0,
             {{"ykIDCardRequest", {}}, {"ykIDCardRead", {}}, {"notOffered", {0, 0}}}},
        },
    };
    return target;
}

}  // namespace yk::fuzz
