// The reader's peripherals: PIN pad keys and entry, LCD, voice and the
// magnetic-stripe head.
#include <algorithm>
#include <string>

#include "api/Export.h"
#include "api/Frame.h"
#include "util/Hex.h"

using yk::Bytes;
using yk::api::byteArg;
using yk::api::textIn;
using yk::api::textResult;
using yk::api::withBytesIn;
using yk::api::withReader;
using yk::reader::Reader;
namespace err = yk::err;
namespace limit = yk::api::limit;

namespace {

// The PIN pad functions always pass 0 as the mode.
constexpr Reader::Byte kMode = 0;

}  // namespace

YK_EXPORT int ykKeyPadDownLoadMasterKey(int64_t handle, int index, const char* keyHex) {
    return withReader(handle, [&](Reader& r) { return r.KeyPadDownLoadMasterKey(byteArg(index), textIn(keyHex)); });
}

// The Asc variant takes the key as raw bytes with an explicit length; withBytesIn turns the
// pointer and length into Bytes before the reader sees them.
YK_EXPORT int ykKeyPadDownLoadMasterKeyAsc(int64_t handle, int index, int length, const unsigned char* key) {
    return withReader(handle, [&](Reader& r) {
        return withBytesIn(key, length, [&](const Bytes& k) { return r.KeyPadDownLoadMasterKeyAsc(byteArg(index), k); });
    });
}

YK_EXPORT int ykKeyPadDownLoadWorkKey(int64_t handle, int index, const char* keyHex) {
    // The work-key calls pass a literal 0 ahead of the index, which the master-key calls do not
    // have.
    return withReader(handle, [&](Reader& r) { return r.KeyPadDownLoadWorkKey(0, byteArg(index), textIn(keyHex)); });
}

YK_EXPORT int ykKeyPadDownLoadWorkKeyAsc(int64_t handle, int index, int length, const unsigned char* key) {
    return withReader(handle, [&](Reader& r) {
        return withBytesIn(key, length, [&](const Bytes& k) { return r.KeyPadDownLoadWorkKeyAsc(0, byteArg(index), k); });
    });
}

YK_EXPORT int ykKeyPadActiveKey(int64_t handle, int masterIndex, int workIndex) {
    return withReader(handle, [&](Reader& r) { return r.KeyPadActiveKey(byteArg(masterIndex), byteArg(workIndex)); });
}

// seconds, p2 and p3 all go through byteArg before they reach the reader, as the other byte-sized
// arguments in these functions do.
YK_EXPORT int ykPassGetInput(int64_t handle, int seconds, int p2, int p3, const char* prompt, char* pinBlockHex) {
    return withReader(handle, [&](Reader& r) {
        // The output is checked before a person is asked for a PIN that
        // could not be handed out.
        if (pinBlockHex == nullptr) {
            return err::PARAMETER;
        }
        // The operation hands out the PIN-block bytes; the caller gets their
        // hex text once.
        return textResult(pinBlockHex, limit::kPinBlockText, [&](std::string& text) {
            // The block is hex-encoded only on success, so a failed entry leaves the text empty
            // and its code is passed back through textResult.
            Bytes block;
            const int rc = r.PassGetInput(kMode, byteArg(seconds), byteArg(p2), byteArg(p3), textIn(prompt), block);
            if (rc >= 0) {
                yk::util::hexEncode(block, text);
            }
            return rc;
        });
    });
}

YK_EXPORT int ykPassGetInputExt(int64_t handle, int seconds, int p2, int p3, char* pin) {
    return withReader(handle, [&](Reader& r) {
        if (pin == nullptr) {
            return err::PARAMETER;
        }
        // Unlike ykPassGetInput, the reader's PIN text is handed out as it is, with no hex
        // encoding, bounded by kPinText.
        return textResult(pin, limit::kPinText, [&](std::string& text) {
            return r.PassGetInputExt(kMode, byteArg(seconds), byteArg(p2), byteArg(p3), text);
        });
    });
}

YK_EXPORT int ykPassIn(int64_t handle, int p2, int p3, const char* text) {
    // Mode 0, and 1 as the first entry value.
    return withReader(handle, [&](Reader& r) { return r.PassIn(kMode, 1, byteArg(p2), byteArg(p3), textIn(text)); });
}

YK_EXPORT int ykPassGet(int64_t handle, char* pin) {
    return withReader(handle, [&](Reader& r) {
        if (pin == nullptr) {
            return err::PARAMETER;
        }
        // The text is handed out whatever the status: while the entry runs
        // it shows an asterisk per key pressed (-52).
        std::string text;
        const int rc = r.PassGet(kMode, text);
        // The copy is made before rc is judged, so the caller sees the text even when the status
        // is negative.
        const int copied = yk::api::textOut(text, pin, limit::kPassGetText);
        if (rc < 0) {
            return rc;
        }
        // copied may itself be negative when the text does not fit the limit.
        return copied;
    });
}

YK_EXPORT int ykPassCancel(int64_t handle) {
    // The cancel uses the same mode as the entry it ends.
    return withReader(handle, [&](Reader& r) { return r.PassCancel(kMode); });
}

YK_EXPORT int ykLcdDispInfo(int64_t handle, int row, int column, const char* message) {
    return withReader(handle, [&](Reader& r) { return r.LcdDispInfo(byteArg(row), byteArg(column), textIn(message)); });
}

// Here the message is a number narrowed to one byte, not text.
YK_EXPORT int ykLcdDispFixedInfo(int64_t handle, int row, int column, int message) {
    return withReader(handle, [&](Reader& r) {
        return r.LcdDispFixedInfo(byteArg(row), byteArg(column), byteArg(message));
    });
}

YK_EXPORT int ykLcdClear(int64_t handle, int value) {
    return withReader(handle, [&](Reader& r) { return r.LcdClear(byteArg(value)); });
}

YK_EXPORT int ykLcdCtlBackLight(int64_t handle, int value) {
    return withReader(handle, [&](Reader& r) { return r.LcdCtlBackLight(byteArg(value)); });
}

YK_EXPORT int ykVoiceControl(int64_t handle, int value) {
    return withReader(handle, [&](Reader& r) { return r.VoiceControl(byteArg(value)); });
}

YK_EXPORT int ykReadMagCard(int64_t handle, int seconds, char* tracks) {
    return withReader(handle, [&](Reader& r) {
        if (tracks == nullptr) {
            return err::PARAMETER;
        }
        // There is one buffer per track, filled in order for tracks 1 to 3.
        Bytes track[3];
        const int rc = r.ReadMagCard(byteArg(seconds), track[0], track[1], track[2]);
        if (rc < 0) {
            return rc;
        }
        // The tracks are characters; a zero byte in one would end the
        // caller's text early and hide what follows.
        for (const Bytes& t : track) {
            // All three tracks are checked before any text is built, so on MAG_DATA the caller's
            // buffer is left untouched.
            if (std::find(t.begin(), t.end(), 0) != t.end()) {
                return err::MAG_DATA;
            }
        }
        std::string text;
        // For example, the tracks "123", "" and "9" become
        // "<TRACK1>123</TRACK1><TRACK2></TRACK2><TRACK3>9</TRACK3>"; an empty track still gets its
        // tags.
        for (int i = 0; i < 3; ++i) {
            const std::string n = std::to_string(i + 1);
            text += "<TRACK" + n + ">";
            text.append(track[i].begin(), track[i].end());
            text += "</TRACK" + n + ">";
        }
        const int copied = yk::api::textOut(text, tracks, limit::kMagCardText);
        // On success the reader's own status is returned, not the length copied.
        return copied < 0 ? copied : rc;
    });
}
