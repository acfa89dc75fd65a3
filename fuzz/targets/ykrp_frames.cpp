// YKRP answer frames and the enciphered envelope: a few exported calls with
// simple answers, in plain and enciphered transfer mode, so that the inputs
// spend their bytes on the framing (start and end bytes, length, check
// byte, sequence byte, status) and on the envelope's two legs (exchange key,
// enciphered answer) rather than on the answers' contents.
#include "common/Calls.h"

namespace yk::fuzz {

namespace {

int hardwareVersion(Context& c, const Call&) {
    return textCall("ykDevGetHardwareVer", roomFor(c, limit::kVersionText),
                    [&](char* text) { return ykDevGetHardwareVer(c.handle, text); });
}

// Always enciphered, whatever the transfer mode.
int remark(Context& c, const Call&) {
    return textCall("ykDevGetRemark", roomFor(c, limit::kRemarkText), [&](char* text) { return ykDevGetRemark(c.handle, text); });
}

int cardStatus(Context& c, const Call& call) {
    return valueCall<int>("ykGetCardStatus", [&](int* status) { return ykGetCardStatus(c.handle, call.a[0], status); });
}

int beep(Context& c, const Call& call) { return ykDevBeep(c.handle, call.a[0], call.a[1], call.a[2]); }

int mifareRead(Context& c, const Call& call) {
    return bytesCall("ykMifareRead", limit::kMifareBlock,
                     [&](unsigned char* data) { return ykMifareRead(c.handle, call.a[0], data); });
}

}  // namespace

const Target& ykrpFramesTarget() {
    static const Target target{
        "ykrp_frames",
        {
            {"ykDevSetTransferMode", setTransferMode},
            {"ykDevGetHardwareVer", hardwareVersion},
            {"ykDevGetRemark", remark},
            {"ykGetCardStatus", cardStatus},
            {"ykDevBeep", beep},
            {"ykMifareRead", mifareRead},
        },
        {
            {"plain", SimSetup::Device, kProbeFirst,
             {{"ykDevGetHardwareVer", {}}, {"ykGetCardStatus", {0}}, {"ykDevBeep", {1, 1, 1}}}},
            {"remark", SimSetup::Device, 0, {{"ykDevGetRemark", {}}, {"ykDevGetHardwareVer", {}}}},
            {"enciphered", SimSetup::Device, kEncipheredFromStart,
             {{"ykDevGetHardwareVer", {}}, {"ykGetCardStatus", {0}}, {"ykDevBeep", {1, 1, 1}}}},
            {"mode_switches", SimSetup::Device, kProbeFirst,
             {{"ykDevGetHardwareVer", {}},
              {"ykDevSetTransferMode", {1}},
              {"ykDevGetHardwareVer", {}},
              {"ykDevGetRemark", {}},
              {"ykDevSetTransferMode", {0}},
              {"ykDevGetRemark", {}}}},
            {"mifare_block", SimSetup::Cards, kEncipheredFromStart, {{"ykMifareRead", {0}}}},
            // The first request's answer arrives ahead of the second's.
            {"late_answer", SimSetup::DeviceLateAnswer, 0,
             {{"ykDevGetHardwareVer", {}}, {"ykDevGetHardwareVer", {}}, {"ykGetCardStatus", {0}}}},
        },
    };
    return target;
}

}  // namespace yk::fuzz
