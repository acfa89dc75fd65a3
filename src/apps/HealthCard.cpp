/*
 * Reads a fixed list of records from a card in slot 1 and joins them into one text, with '|' after
 * each field. After the reset it selects the master file, ignoring that status; then the directory
 * by name, which needs 90 00 or 61 xx; then EF05, which needs 90 00. Each record in kFields is
 * then read by number and written raw, raw with trailing zeros trimmed, or as hex, and the first
 * 16 ATR bytes close the text as hex. A transport failure returns its own code; a wrong status
 * word returns kWrongStatus at once.
 */
#include "apps/HealthCard.h"

#include <algorithm>

#include "apps/CardSlot.h"
#include "util/ErrorCodes.h"
#include "util/Hex.h"

namespace yk::apps {

namespace {

constexpr int kSlot = 1;
constexpr int kWrongStatus = err::QRCODE;
// The ATR is padded or cut to 16 bytes, which is 32 hex digits.
constexpr std::size_t kAtrDigits = 16;
// A READ RECORD with Le 00 gets at most 256 bytes and the status word.
constexpr std::size_t kRecordAnswerMax = 256 + 2;

const Bytes kSelectMF = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
const Bytes kSelectDirectory = {0x00, 0xA4, 0x04, 0x00, 0x0C, 0x57, 0x53, 0x2E, 0x53, 0x59,
                                0x53, 0x2E, 0x44, 0x44, 0x46, 0x30, 0x31};  // "WS.SYS.DDF01"
const Bytes kSelectEF05 = {0x00, 0xA4, 0x00, 0x00, 0x02, 0xEF, 0x05};

enum class Form { Raw, RawUnpadded, Hex };

struct Field {
    std::uint8_t record;
    Form form;
};

// Records in field order and how each is written.
constexpr Field kFields[] = {
    {1, Form::Raw}, {2, Form::Raw}, {3, Form::RawUnpadded}, {4, Form::Hex}, {6, Form::Hex},
    {8, Form::Raw}, {9, Form::Raw}, {10, Form::Raw},        {57, Form::Hex},
};

// Every field, including the last, is followed by '|'.
void appendField(std::string& text, const Bytes& data, Form form) {
    switch (form) {
        case Form::Raw:
            text.append(data.begin(), data.end());
            break;
        case Form::RawUnpadded: {
            // Text followed by zero padding: the text alone.
            const auto end = std::find_if(data.rbegin(), data.rend(), [](std::uint8_t b) { return b != 0; }).base();
            text.append(data.begin(), end);
            break;
        }
        case Form::Hex:
            text += util::hexEncode(data);
            break;
    }
    text += '|';
}

}  // namespace

int readHealthCard(std::int64_t handle, std::string& text) {
    CardSlot card(handle, kSlot);
    Bytes atr;
    if (const int rc = card.reset(atr); rc < 0) {
        return rc;
    }
    Bytes response;
    // The master file is selected for cards that need it; its status word
    // does not matter.
    if (const int rc = card.send(kSelectMF, response); rc < 0) {
        return rc;
    }
    if (const int rc = card.send(kSelectDirectory, response); rc < 0) {
        return rc;
    }
    if (!statusIs(response, 0x90, 0x00) && !firstStatusIs(response, 0x61)) {
        return kWrongStatus;
    }
    if (const int rc = card.send(kSelectEF05, response); rc < 0) {
        return rc;
    }
    if (!statusIs(response, 0x90, 0x00)) {
        return kWrongStatus;
    }
    for (const Field& field : kFields) {
        // Le 00 asks for the whole record, up to 256 bytes.
        const Bytes read = {0x00, 0xB2, field.record, 0x00, 0x00};
        if (const int rc = card.send(read, response); rc < 0) {
            return rc;
        }
        if (!statusIs(response, 0x90, 0x00)) {
            return kWrongStatus;
        }
        // An answer longer than a READ RECORD allows is refused as a frame error rather than cut
        // down.
        if (response.size() > kRecordAnswerMax) {
            return err::FRAME_FORMAT;
        }
        appendField(text, recordData(response), field.form);
    }
    Bytes atrDigits(kAtrDigits, 0);
    // A short ATR is padded with zero bytes, so a 10-byte ATR ends in twelve '0' digits.
    std::copy_n(atr.begin(), std::min(atr.size(), kAtrDigits), atrDigits.begin());
    appendField(text, atrDigits, Form::Hex);
    card.powerDown();
    // text is appended to, not cleared, so the count includes anything it held before the call,
    // plus every separator.
    return static_cast<int>(text.size());
}

}  // namespace yk::apps
