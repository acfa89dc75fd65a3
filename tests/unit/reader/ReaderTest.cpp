/*
 * Unit tests for the Reader base class. They check that every device operation a family leaves
 * alone returns a fixed code and writes to neither the port nor any output argument. They also
 * check that IsOpen, Execute and handle consult the port installed through impl().setPort, and
 * that the destructor closes that port before deleting it. Further cases cover appendDeviceKind,
 * the sector/block arithmetic of firstBlockOfSector and sectorOfBlock, and how SmartCardReset_HEX
 * turns a family's SmartCardReset answer into hex text. Small subclasses supply the behaviour each
 * test needs, and a shared Outputs object with preset values exposes any stray write.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "command/Command.h"
#include "reader/Reader.h"
#include "reader/ReaderImpl.h"
#include "support/ScriptedPort.h"

namespace yk::reader {
namespace {

// A reader family that overrides nothing: every operation is the base's.
class BareReader : public Reader {
public:
    using Reader::Reader;
};

// Output arguments, preset so a default that wrote anything would show.
struct Outputs {
    // Read-only input text handed to every operation that takes a string argument; being const, no
    // call can change it, so it needs no check afterwards.
    const std::string inText = "00A4040000";
    // Read-only byte input shared by every operation that takes a Bytes argument, including
    // QRCodeCommandC17E, which receives it for both of its inputs.
    const Bytes inBytes{0x00, 0xA4, 0x04, 0x00};
    // Each output below starts with a distinct non-default value, so a default that cleared,
    // resized or assigned it would differ from a freshly built Outputs at the end of the test.
    std::string text = "keep";
    // Three separate byte buffers let calls with up to three byte outputs, such as ReadMagCard and
    // IDCardReadFingerprint, pass distinct objects, so a write to any one of them is caught.
    Bytes bytes{0xEE};
    Bytes bytes2{0xEF};
    Bytes bytes3{0xF0};
    // Shared int output for status and counter queries like GetCardStatus and GetErrorCounter4442.
    int value = 77;
    // Single-byte output used by Select, OpenCard_EXT and the MemoryQuery operations.
    std::uint8_t byteValue = 78;
    // 16-bit output used by Request and OpenCard_EXT.
    std::uint16_t word = 79;
    // 32-bit output used only by MifareReadVal.
    std::uint32_t dword = 80;
};

// One row of the defaults table: a label for failure messages, the code the base class must
// return, and a callable that invokes one operation on any Reader with arguments taken from
// Outputs.
struct DefaultCase {
    // Only printed when an expectation fails. The table's numbers run from 2 to 202 and skip 4.
    int slot;
    const char* name;
    // Either kOffered or kSupported. The table fixes which operations answer which code.
    int expected;
    // std::function lets rows with different argument lists share one vector. Each lambda forwards
    // constant 1s for scalar inputs and Outputs members for everything else.
    std::function<int(Reader&, Outputs&)> call;
};

// Code the table expects from the general device, keypad, contact, contactless and memory-card
// operations that the base class does not implement.
constexpr int kOffered = -4;
// Code the table expects from the IDModule, IDCard, QRCode, card-type detection and probe
// operations.
constexpr int kSupported = -23;

// Builds the table once as a function-local static, so the two calls in the defaults test share
// the same 200 rows instead of rebuilding them.
const std::vector<DefaultCase>& defaultCases() {
    // The order follows the slot labels, but each row runs independently against the same reader,
    // so reordering changes only the order of failure messages.
    static const std::vector<DefaultCase> cases = {
        {2, "Open", kOffered, [](Reader& r, Outputs&) { return r.Open(); }},
        {3, "Close", kOffered, [](Reader& r, Outputs&) { return r.Close(); }},
        {5, "DevRFControl", kOffered, [](Reader& r, Outputs&) { return r.DevRFControl(1); }},
        {6, "VoiceControl", kOffered, [](Reader& r, Outputs&) { return r.VoiceControl(1); }},
        {7, "LcdDispInfo", kOffered, [](Reader& r, Outputs& f) { return r.LcdDispInfo(1, 1, f.inText); }},
        {8, "LcdDispFixedInfo", kOffered, [](Reader& r, Outputs&) { return r.LcdDispFixedInfo(1, 1, 1); }},
        {9, "LcdClear", kOffered, [](Reader& r, Outputs&) { return r.LcdClear(1); }},
        {10, "LcdCtlBackLight", kOffered, [](Reader& r, Outputs&) { return r.LcdCtlBackLight(1); }},
        {11, "DevGetHardwareVer", kOffered, [](Reader& r, Outputs& f) { return r.DevGetHardwareVer(f.text); }},
        {12, "DevGetRemark", kOffered, [](Reader& r, Outputs& f) { return r.DevGetRemark(f.text); }},
        {13, "DevGetSerialNumber", kOffered, [](Reader& r, Outputs& f) { return r.DevGetSerialNumber(f.text); }},
        {14, "DevSetBaud", kOffered, [](Reader& r, Outputs&) { return r.DevSetBaud(1); }},
        {15, "KeyPadDownLoadMasterKey", kOffered, [](Reader& r, Outputs& f) { return r.KeyPadDownLoadMasterKey(1, f.inText); }},
        {16, "KeyPadDownLoadMasterKeyAsc", kOffered, [](Reader& r, Outputs& f) { return r.KeyPadDownLoadMasterKeyAsc(1, f.inBytes); }},
        {17, "KeyPadDownLoadWorkKey", kOffered, [](Reader& r, Outputs& f) { return r.KeyPadDownLoadWorkKey(1, 1, f.inText); }},
        {18, "KeyPadDownLoadWorkKeyAsc", kOffered, [](Reader& r, Outputs& f) { return r.KeyPadDownLoadWorkKeyAsc(1, 1, f.inBytes); }},
        {19, "KeyPadActiveKey", kOffered, [](Reader& r, Outputs&) { return r.KeyPadActiveKey(1, 1); }},
        {20, "PassGetInput", kOffered, [](Reader& r, Outputs& f) { return r.PassGetInput(1, 1, 1, 1, f.inText, f.bytes); }},
        {21, "PassGetInputExt", kOffered, [](Reader& r, Outputs& f) { return r.PassGetInputExt(1, 1, 1, 1, f.text); }},
        {22, "PassIn", kOffered, [](Reader& r, Outputs& f) { return r.PassIn(1, 1, 1, 1, f.inText); }},
        {23, "PassGet", kOffered, [](Reader& r, Outputs& f) { return r.PassGet(1, f.text); }},
        {24, "PassCancel", kOffered, [](Reader& r, Outputs&) { return r.PassCancel(1); }},
        {25, "PassGetInputText", kOffered, [](Reader& r, Outputs& f) { return r.PassGetInputText(1, 1, 1, f.inText, f.bytes); }},
        {26, "GetCardStatus", kOffered, [](Reader& r, Outputs& f) { return r.GetCardStatus(1, f.value); }},
        {27, "DevBeep", kOffered, [](Reader& r, Outputs&) { return r.DevBeep(1, 1, 1); }},
        {28, "DevLed", kOffered, [](Reader& r, Outputs&) { return r.DevLed(1, 1, 1, 1); }},
        {29, "DevReadConfig", kOffered, [](Reader& r, Outputs& f) { return r.DevReadConfig(1, 1, f.bytes); }},
        {30, "DevWriteConfig", kOffered, [](Reader& r, Outputs& f) { return r.DevWriteConfig(1, f.inBytes); }},
        {31, "DevSetTransferMode", kOffered, [](Reader& r, Outputs&) { return r.DevSetTransferMode(1); }},
        {32, "ReadMagCard", kOffered, [](Reader& r, Outputs& f) { return r.ReadMagCard(1, f.bytes, f.bytes2, f.bytes3); }},
        {33, "DevCommand53", kOffered, [](Reader& r, Outputs& f) { return r.DevCommand53(1, f.inBytes); }},
        {34, "SmartCardReset", kOffered, [](Reader& r, Outputs& f) { return r.SmartCardReset(1, f.bytes, 1); }},
        {35, "SmartCardReset_HEX", kOffered, [](Reader& r, Outputs& f) { return r.SmartCardReset_HEX(1, f.text, 1); }},
        {36, "SmartCardReset_EXT", kOffered, [](Reader& r, Outputs& f) { return r.SmartCardReset_EXT(1, f.bytes, 1); }},
        {37, "SmartCardReset_HEXEXT", kOffered, [](Reader& r, Outputs& f) { return r.SmartCardReset_HEXEXT(1, f.text, 1); }},
        {38, "SmartCardCommandTyped", kOffered, [](Reader& r, Outputs& f) { return r.SmartCardCommandTyped(1, 1, f.inBytes, f.bytes); }},
        {39, "SmartCardCommand", kOffered, [](Reader& r, Outputs& f) { return r.SmartCardCommand(1, f.inBytes, f.bytes); }},
        {40, "SmartCardCommand_HEX", kOffered, [](Reader& r, Outputs& f) { return r.SmartCardCommand_HEX(1, f.inText, f.text); }},
        {41, "SmartCardCommand_EXT", kOffered, [](Reader& r, Outputs& f) { return r.SmartCardCommand_EXT(1, f.inBytes, f.bytes); }},
        {42, "SmartCardCommand_HEXEXT", kOffered, [](Reader& r, Outputs& f) { return r.SmartCardCommand_HEXEXT(1, f.inText, f.text); }},
        {43, "SmartCardPowerDown", kOffered, [](Reader& r, Outputs&) { return r.SmartCardPowerDown(1); }},
        {44, "RequestTypeB", kOffered, [](Reader& r, Outputs& f) { return r.RequestTypeB(1, 1, 1, f.bytes); }},
        {45, "TypeBAttrib", kOffered, [](Reader& r, Outputs& f) { return r.TypeBAttrib(f.inBytes, f.bytes); }},
        {46, "HaltTypeB", kOffered, [](Reader& r, Outputs&) { return r.HaltTypeB(); }},
        {47, "OpenCardDecimal", kOffered, [](Reader& r, Outputs& f) { return r.OpenCardDecimal(1, f.bytes); }},
        {48, "OpenCard_EXT", kOffered, [](Reader& r, Outputs& f) { return r.OpenCard_EXT(1, f.bytes, f.word, f.byteValue); }},
        {49, "Halt", kOffered, [](Reader& r, Outputs&) { return r.Halt(); }},
        {50, "Request", kOffered, [](Reader& r, Outputs& f) { return r.Request(1, f.word); }},
        {51, "Anticoll", kOffered, [](Reader& r, Outputs& f) { return r.Anticoll(f.bytes); }},
        {52, "Select", kOffered, [](Reader& r, Outputs& f) { return r.Select(f.inBytes, f.byteValue); }},
        {53, "Rats", kOffered, [](Reader& r, Outputs& f) { return r.Rats(f.bytes); }},
        {54, "MifareAuth", kOffered, [](Reader& r, Outputs& f) { return r.MifareAuth(1, 1, f.inBytes); }},
        {55, "MifareAuthHex", kOffered, [](Reader& r, Outputs& f) { return r.MifareAuthHex(1, 1, f.inText); }},
        {56, "MifareRead", kOffered, [](Reader& r, Outputs& f) { return r.MifareRead(1, f.bytes); }},
        {57, "MifareWrite", kOffered, [](Reader& r, Outputs& f) { return r.MifareWrite(1, f.inBytes); }},
        {58, "MifareInitVal", kOffered, [](Reader& r, Outputs&) { return r.MifareInitVal(1, 1u); }},
        {59, "MifareReadVal", kOffered, [](Reader& r, Outputs& f) { return r.MifareReadVal(1, f.dword); }},
        {60, "MifareIncrement", kOffered, [](Reader& r, Outputs&) { return r.MifareIncrement(1, 1u); }},
        {61, "MifareDecrement", kOffered, [](Reader& r, Outputs&) { return r.MifareDecrement(1, 1u); }},
        {62, "MifareRestore", kOffered, [](Reader& r, Outputs&) { return r.MifareRestore(1); }},
        {63, "MifareTransfer", kOffered, [](Reader& r, Outputs&) { return r.MifareTransfer(1); }},
        {64, "MifareLoadKey", kOffered, [](Reader& r, Outputs& f) { return r.MifareLoadKey(1, 1, f.inBytes); }},
        {65, "MifareAuthLoadedKey", kOffered, [](Reader& r, Outputs&) { return r.MifareAuthLoadedKey(1, 1); }},
        {66, "MifareLoadKeyHex", kOffered, [](Reader& r, Outputs& f) { return r.MifareLoadKeyHex(1, 1, f.inText); }},
        {67, "RfCommandC160", kOffered, [](Reader& r, Outputs& f) { return r.RfCommandC160(f.bytes); }},
        {68, "RfCommandC161", kOffered, [](Reader& r, Outputs&) { return r.RfCommandC161(1); }},
        {69, "RfReadC162", kOffered, [](Reader& r, Outputs& f) { return r.RfReadC162(1, f.bytes); }},
        {70, "RfReadC163", kOffered, [](Reader& r, Outputs& f) { return r.RfReadC163(1, 1, f.bytes); }},
        {71, "RfWriteC164", kOffered, [](Reader& r, Outputs& f) { return r.RfWriteC164(1, f.inBytes); }},
        {72, "IDModuleFlagC165", kSupported, [](Reader& r, Outputs&) { return r.IDModuleFlagC165(); }},
        {73, "IDModuleFlagC166", kSupported, [](Reader& r, Outputs&) { return r.IDModuleFlagC166(); }},
        {74, "IDModuleReadC167", kSupported, [](Reader& r, Outputs& f) { return r.IDModuleReadC167(f.bytes); }},
        {75, "IDCardRequest", kSupported, [](Reader& r, Outputs&) { return r.IDCardRequest(); }},
        {76, "IDCardSelect", kSupported, [](Reader& r, Outputs&) { return r.IDCardSelect(); }},
        {77, "IDCardRead", kSupported, [](Reader& r, Outputs& f) { return r.IDCardRead(f.bytes, f.bytes2); }},
        {78, "IDCardReadFingerprint", kSupported, [](Reader& r, Outputs& f) { return r.IDCardReadFingerprint(f.bytes, f.bytes2, f.bytes3); }},
        {79, "IDModuleReadC16C", kSupported, [](Reader& r, Outputs& f) { return r.IDModuleReadC16C(f.bytes); }},
        {80, "IDModuleCommandC16D", kSupported, [](Reader& r, Outputs&) { return r.IDModuleCommandC16D(); }},
        {81, "QRCodeOprate", kSupported, [](Reader& r, Outputs& f) { return r.QRCodeOprate(1, f.bytes); }},
        {82, "QRCodeShow", kSupported, [](Reader& r, Outputs& f) { return r.QRCodeShow(1, 1, f.inBytes); }},
        {83, "QRCodeEndTrans", kSupported, [](Reader& r, Outputs&) { return r.QRCodeEndTrans(); }},
        {84, "QRCodeSendTrans", kSupported, [](Reader& r, Outputs& f) { return r.QRCodeSendTrans(1, 1, f.inBytes); }},
        {85, "QRCodeSetVoctips", kSupported, [](Reader& r, Outputs&) { return r.QRCodeSetVoctips(1); }},
        {86, "QRCodeSetLed", kSupported, [](Reader& r, Outputs&) { return r.QRCodeSetLed(1); }},
        {87, "QRCodeSetDMable", kSupported, [](Reader& r, Outputs&) { return r.QRCodeSetDMable(1); }},
        {88, "QRCodeSetBarCode", kSupported, [](Reader& r, Outputs&) { return r.QRCodeSetBarCode(1); }},
        {89, "QRCodeSetQRable", kSupported, [](Reader& r, Outputs&) { return r.QRCodeSetQRable(1); }},
        {90, "QRCodeSendVoctips", kSupported, [](Reader& r, Outputs&) { return r.QRCodeSendVoctips(1); }},
        {91, "QRCodeCommandC180", kSupported, [](Reader& r, Outputs&) { return r.QRCodeCommandC180(); }},
        {92, "QRCodeCommandC17E", kSupported, [](Reader& r, Outputs& f) { return r.QRCodeCommandC17E(f.inBytes, f.inBytes); }},
        {93, "QRCodeCommandC17A", kSupported, [](Reader& r, Outputs& f) { return r.QRCodeCommandC17A(f.inBytes); }},
        {94, "QRCodeReadC17B", kSupported, [](Reader& r, Outputs& f) { return r.QRCodeReadC17B(f.bytes); }},
        {95, "QRCodeCommandC17C", kSupported, [](Reader& r, Outputs&) { return r.QRCodeCommandC17C(1); }},
        {96, "QRCodeReadC17D", kSupported, [](Reader& r, Outputs& f) { return r.QRCodeReadC17D(f.bytes); }},
        {97, "CheckCardType", kSupported, [](Reader& r, Outputs&) { return r.CheckCardType(); }},
        {98, "DevCommandC03F", kSupported, [](Reader& r, Outputs&) { return r.DevCommandC03F(1); }},
        {99, "DetectCardType", kSupported, [](Reader& r, Outputs&) { return r.DetectCardType(); }},
        {100, "ProbeC095", kSupported, [](Reader& r, Outputs&) { return r.ProbeC095(); }},
        {101, "CardProbe101", kSupported, [](Reader& r, Outputs&) { return r.CardProbe101(); }},
        {102, "CardProbe102", kSupported, [](Reader& r, Outputs&) { return r.CardProbe102(); }},
        {103, "Probe102", kSupported, [](Reader& r, Outputs&) { return r.Probe102(); }},
        {104, "Probe1604", kSupported, [](Reader& r, Outputs&) { return r.Probe1604(); }},
        {105, "CardProbe105", kSupported, [](Reader& r, Outputs&) { return r.CardProbe105(); }},
        {106, "ProbeC087", kSupported, [](Reader& r, Outputs&) { return r.ProbeC087(); }},
        {107, "Probe4428", kSupported, [](Reader& r, Outputs&) { return r.Probe4428(); }},
        {108, "Probe4442", kSupported, [](Reader& r, Outputs&) { return r.Probe4442(); }},
        {109, "CardProbe109", kSupported, [](Reader& r, Outputs&) { return r.CardProbe109(); }},
        {110, "CardProbe110", kSupported, [](Reader& r, Outputs&) { return r.CardProbe110(); }},
        {111, "CardProbe111", kSupported, [](Reader& r, Outputs&) { return r.CardProbe111(); }},
        {112, "CardProbe112", kSupported, [](Reader& r, Outputs&) { return r.CardProbe112(); }},
        {113, "CardProbe113", kSupported, [](Reader& r, Outputs&) { return r.CardProbe113(); }},
        {114, "Is24CXXClass5", kSupported, [](Reader& r, Outputs&) { return r.Is24CXXClass5(); }},
        {115, "Is24CXXClass4", kSupported, [](Reader& r, Outputs&) { return r.Is24CXXClass4(); }},
        {116, "Is24CXXClass3", kSupported, [](Reader& r, Outputs&) { return r.Is24CXXClass3(); }},
        {117, "Is24CXXClass2", kSupported, [](Reader& r, Outputs&) { return r.Is24CXXClass2(); }},
        {118, "Is24CXXClass1", kSupported, [](Reader& r, Outputs&) { return r.Is24CXXClass1(); }},
        {119, "CardProbe119", kSupported, [](Reader& r, Outputs&) { return r.CardProbe119(); }},
        {120, "CardProbe120", kSupported, [](Reader& r, Outputs&) { return r.CardProbe120(); }},
        {121, "Probe24CXX", kSupported, [](Reader& r, Outputs&) { return r.Probe24CXX(); }},
        {122, "CardProbe122", kSupported, [](Reader& r, Outputs&) { return r.CardProbe122(); }},
        {123, "Read4442", kOffered, [](Reader& r, Outputs& f) { return r.Read4442(1, 1, f.bytes); }},
        {124, "Write4442", kOffered, [](Reader& r, Outputs& f) { return r.Write4442(1, f.inBytes); }},
        {125, "PRead4442", kOffered, [](Reader& r, Outputs& f) { return r.PRead4442(1, 1, f.bytes); }},
        {126, "PWrite4442", kOffered, [](Reader& r, Outputs& f) { return r.PWrite4442(1, f.inBytes); }},
        {127, "VerifyPassword4442", kOffered, [](Reader& r, Outputs& f) { return r.VerifyPassword4442(f.inBytes); }},
        {128, "ReadPassword4442", kOffered, [](Reader& r, Outputs& f) { return r.ReadPassword4442(f.bytes); }},
        {129, "ChangePassword4442", kOffered, [](Reader& r, Outputs& f) { return r.ChangePassword4442(f.inBytes); }},
        {130, "GetErrorCounter4442", kOffered, [](Reader& r, Outputs& f) { return r.GetErrorCounter4442(f.value); }},
        {131, "Read4428", kOffered, [](Reader& r, Outputs& f) { return r.Read4428(1, 1, f.bytes); }},
        {132, "Write4428", kOffered, [](Reader& r, Outputs& f) { return r.Write4428(1, f.inBytes); }},
        {133, "PReadData4428", kOffered, [](Reader& r, Outputs& f) { return r.PReadData4428(1, 1, f.bytes); }},
        {134, "PWrite4428", kOffered, [](Reader& r, Outputs& f) { return r.PWrite4428(1, f.inBytes); }},
        {135, "PWriteData4428", kOffered, [](Reader& r, Outputs& f) { return r.PWriteData4428(1, f.inBytes); }},
        {136, "VerifyPassword4428", kOffered, [](Reader& r, Outputs& f) { return r.VerifyPassword4428(f.inBytes); }},
        {137, "ReadPassword4428", kOffered, [](Reader& r, Outputs& f) { return r.ReadPassword4428(f.bytes); }},
        {138, "ChangePassword4428", kOffered, [](Reader& r, Outputs& f) { return r.ChangePassword4428(f.inBytes); }},
        {139, "GetErrorCounter4428", kOffered, [](Reader& r, Outputs& f) { return r.GetErrorCounter4428(f.value); }},
        {140, "Read24CXX", kOffered, [](Reader& r, Outputs& f) { return r.Read24CXX(1, 1, f.bytes, 1); }},
        {141, "Write24CXX", kOffered, [](Reader& r, Outputs& f) { return r.Write24CXX(1, f.inBytes, 1); }},
        {142, "Read24CXXTyped", kOffered, [](Reader& r, Outputs& f) { return r.Read24CXXTyped(1, 1, f.bytes, 1); }},
        {143, "Write24CXXTyped", kOffered, [](Reader& r, Outputs& f) { return r.Write24CXXTyped(1, f.inBytes, 1); }},
        {144, "Read102", kOffered, [](Reader& r, Outputs& f) { return r.Read102(1, 1, f.bytes); }},
        {145, "Write102", kOffered, [](Reader& r, Outputs& f) { return r.Write102(1, f.inBytes); }},
        {146, "Erase102", kOffered, [](Reader& r, Outputs&) { return r.Erase102(1, 1); }},
        {147, "ReadPassword102", kOffered, [](Reader& r, Outputs& f) { return r.ReadPassword102(1, f.bytes); }},
        {148, "VerifyPassword102", kOffered, [](Reader& r, Outputs& f) { return r.VerifyPassword102(1, f.inBytes); }},
        {149, "ChangePassword102", kOffered, [](Reader& r, Outputs& f) { return r.ChangePassword102(1, f.inBytes); }},
        {150, "GetEraseCounter102", kOffered, [](Reader& r, Outputs& f) { return r.GetEraseCounter102(f.value); }},
        {151, "GetErrorCounter102", kOffered, [](Reader& r, Outputs& f) { return r.GetErrorCounter102(f.value); }},
        {152, "ReadZone102", kOffered, [](Reader& r, Outputs& f) { return r.ReadZone102(1, 1, 1, f.bytes); }},
        {153, "WriteZone102", kOffered, [](Reader& r, Outputs& f) { return r.WriteZone102(1, 1, f.inBytes); }},
        {154, "Command102C079", kOffered, [](Reader& r, Outputs&) { return r.Command102C079(1); }},
        {155, "Command102C07A", kOffered, [](Reader& r, Outputs&) { return r.Command102C07A(1); }},
        {156, "Command102C07B", kOffered, [](Reader& r, Outputs&) { return r.Command102C07B(1); }},
        {157, "Command102C07C", kOffered, [](Reader& r, Outputs&) { return r.Command102C07C(1); }},
        {158, "MemoryReadC080", kOffered, [](Reader& r, Outputs& f) { return r.MemoryReadC080(1, 1, f.bytes); }},
        {159, "MemoryWriteC081", kOffered, [](Reader& r, Outputs& f) { return r.MemoryWriteC081(1, f.inBytes); }},
        {160, "MemoryReadC082", kOffered, [](Reader& r, Outputs& f) { return r.MemoryReadC082(1, 1, f.bytes); }},
        {161, "MemoryWriteC083", kOffered, [](Reader& r, Outputs& f) { return r.MemoryWriteC083(1, f.inBytes); }},
        {162, "MemoryQueryC084", kOffered, [](Reader& r, Outputs& f) { return r.MemoryQueryC084(f.byteValue); }},
        {163, "MemoryCommandC085", kOffered, [](Reader& r, Outputs&) { return r.MemoryCommandC085(); }},
        {164, "MemoryWriteC086", kOffered, [](Reader& r, Outputs& f) { return r.MemoryWriteC086(1, 1, f.inBytes); }},
        {165, "MemoryCommandC08C", kOffered, [](Reader& r, Outputs&) { return r.MemoryCommandC08C(1); }},
        {166, "MemoryReadC087", kOffered, [](Reader& r, Outputs& f) { return r.MemoryReadC087(f.bytes); }},
        {167, "MemoryQueryC088", kOffered, [](Reader& r, Outputs& f) { return r.MemoryQueryC088(1, 1, f.byteValue); }},
        {168, "MemoryCommandC089", kOffered, [](Reader& r, Outputs&) { return r.MemoryCommandC089(1, 1); }},
        {169, "MemoryQueryC08A", kOffered, [](Reader& r, Outputs& f) { return r.MemoryQueryC08A(1, f.byteValue); }},
        {170, "MemoryWriteC08B", kOffered, [](Reader& r, Outputs& f) { return r.MemoryWriteC08B(1, 1, f.inBytes); }},
        {171, "MemoryReadC090", kOffered, [](Reader& r, Outputs& f) { return r.MemoryReadC090(1, 1, 1, f.bytes); }},
        {172, "MemoryWriteC091", kOffered, [](Reader& r, Outputs& f) { return r.MemoryWriteC091(1, 1, f.inBytes); }},
        {173, "MemoryQueryC092", kOffered, [](Reader& r, Outputs& f) { return r.MemoryQueryC092(f.byteValue); }},
        {174, "MemoryCommandC093", kOffered, [](Reader& r, Outputs&) { return r.MemoryCommandC093(1); }},
        {175, "MemoryWriteC094", kOffered, [](Reader& r, Outputs& f) { return r.MemoryWriteC094(1, 1, f.inBytes); }},
        {176, "MemoryReadC095", kOffered, [](Reader& r, Outputs& f) { return r.MemoryReadC095(f.bytes); }},
        {177, "MemoryQueryC096", kOffered, [](Reader& r, Outputs& f) { return r.MemoryQueryC096(1, 1, f.byteValue); }},
        {178, "MemoryCommandC097", kOffered, [](Reader& r, Outputs&) { return r.MemoryCommandC097(1, 1); }},
        {179, "MemoryQueryC098", kOffered, [](Reader& r, Outputs& f) { return r.MemoryQueryC098(1, f.byteValue); }},
        {180, "MemoryWriteC099", kOffered, [](Reader& r, Outputs& f) { return r.MemoryWriteC099(1, 1, f.inBytes); }},
        {181, "Read1604Raw", kOffered, [](Reader& r, Outputs& f) { return r.Read1604Raw(1, 1, f.bytes); }},
        {182, "Write1604Raw", kOffered, [](Reader& r, Outputs& f) { return r.Write1604Raw(1, f.inBytes); }},
        {183, "Erase1604", kOffered, [](Reader& r, Outputs&) { return r.Erase1604(1, 1); }},
        {184, "ReadPassword1604", kOffered, [](Reader& r, Outputs& f) { return r.ReadPassword1604(1, 1, f.bytes); }},
        {185, "VerifyPassword1604", kOffered, [](Reader& r, Outputs& f) { return r.VerifyPassword1604(1, 1, f.inBytes); }},
        {186, "ChangePassword1604", kOffered, [](Reader& r, Outputs& f) { return r.ChangePassword1604(1, 1, f.inBytes); }},
        {187, "GetErrorCounter1604", kOffered, [](Reader& r, Outputs& f) { return r.GetErrorCounter1604(1, 1, f.value); }},
        {188, "Read1604", kOffered, [](Reader& r, Outputs& f) { return r.Read1604(1, 1, 1, f.bytes); }},
        {189, "Write1604", kOffered, [](Reader& r, Outputs& f) { return r.Write1604(1, 1, f.inBytes); }},
        {190, "FakeFuse1604", kOffered, [](Reader& r, Outputs&) { return r.FakeFuse1604(1); }},
        {191, "Personalize1604", kOffered, [](Reader& r, Outputs&) { return r.Personalize1604(); }},
        {192, "ClearRead1604", kOffered, [](Reader& r, Outputs&) { return r.ClearRead1604(1); }},
        {193, "ClearProtect1604", kOffered, [](Reader& r, Outputs&) { return r.ClearProtect1604(1); }},
        {194, "DevGetInfoHex", kOffered, [](Reader& r, Outputs& f) { return r.DevGetInfoHex(f.text); }},
        {195, "DevWriteSerialNumber", kOffered, [](Reader& r, Outputs& f) { return r.DevWriteSerialNumber(f.inText); }},
        {196, "DevWriteRemark", kOffered, [](Reader& r, Outputs& f) { return r.DevWriteRemark(f.inText); }},
        {197, "DevCommandC14E", kOffered, [](Reader& r, Outputs&) { return r.DevCommandC14E(); }},
        {198, "DevCommand1B", kOffered, [](Reader& r, Outputs&) { return r.DevCommand1B(1); }},
        {199, "DevGetExchangeKey", kOffered, [](Reader& r, Outputs& f) { return r.DevGetExchangeKey(f.bytes); }},
        {200, "QueryDeviceConfig", kOffered, [](Reader& r, Outputs& f) { return r.QueryDeviceConfig(f.bytes); }},
        {201, "DevWriteSecureBlock", kOffered, [](Reader& r, Outputs& f) { return r.DevWriteSecureBlock(f.inBytes); }},
        {202, "DevGetInfo86", kOffered, [](Reader& r, Outputs& f) { return r.DevGetInfo86(f.bytes); }},
    };
    // Returned by const reference; the static lives until program exit, so the reference stays
    // valid for every caller.
    return cases;
}

// A port is installed so that a default reaching it could be seen. All 200 calls share one
// Outputs, so a single write anywhere shows in the comparisons at the end.
TEST(ReaderDefaults, EveryOperationAnswersItsDefaultAndTouchesNothing) {
    // BareReader overrides nothing, so each call in the table runs the base-class body.
    BareReader reader;
    auto port = std::make_unique<test::ScriptedPort>();
    // The raw pointer is taken before the move so the test can still inspect the port afterwards.
    // It relies on the reader keeping the port alive for the rest of the test.
    test::ScriptedPort* scripted = port.get();
    reader.impl().setPort(std::move(port));
    // Built once and reused by every row, so effects from earlier calls would accumulate and still
    // show after the loop.
    Outputs out;

    // Uses EXPECT rather than ASSERT, so one wrong default does not hide the others. Every failing
    // slot is reported with its label.
    for (const DefaultCase& c : defaultCases()) {
        // For example, the row for slot 26 calls GetCardStatus(1, out.value) and must get kOffered
        // while out.value stays 77.
        EXPECT_EQ(c.call(reader, out), c.expected) << "slot " << c.slot << " " << c.name;
    }

    // Slots 2..203 minus IsOpen and Execute, which ask the owner.
    EXPECT_EQ(defaultCases().size(), 200u);
    // No bytes were sent, and the port was never opened or asked to begin, so the defaults return
    // before any port traffic.
    EXPECT_TRUE(scripted->writes().empty());
    EXPECT_EQ(scripted->count("open"), 0);
    EXPECT_EQ(scripted->count("begin"), 0);
    // A freshly built Outputs holds the preset values, so each comparison below proves the
    // matching field was left exactly as it started.
    const Outputs untouched;
    EXPECT_EQ(out.text, untouched.text);
    EXPECT_EQ(out.bytes, untouched.bytes);
    EXPECT_EQ(out.bytes2, untouched.bytes2);
    EXPECT_EQ(out.bytes3, untouched.bytes3);
    EXPECT_EQ(out.value, untouched.value);
    EXPECT_EQ(out.byteValue, untouched.byteValue);
    EXPECT_EQ(out.word, untouched.word);
    EXPECT_EQ(out.dword, untouched.dword);
}

// Shows that IsOpen, Execute and handle read the installed port on each call and fall back to
// fixed codes when no port has been set.
TEST(ReaderOwner, IsOpenAndExecuteAskTheOwner) {
    BareReader reader;
    // With no port installed, IsOpen returns -3 rather than 0, so callers can tell a missing port
    // from a closed one.
    EXPECT_EQ(reader.IsOpen(), -3);
    // The command only has to exist. Execute must return -3 before using it, because no port has
    // been set.
    command::Command probe(0x0097);
    EXPECT_EQ(reader.Execute(probe), -3);
    // handle returns -1 while no port is installed.
    EXPECT_EQ(reader.handle(), -1);

    auto port = std::make_unique<test::ScriptedPort>();
    test::ScriptedPort* scripted = port.get();
    // The handle is set before the port is handed over, so the later check shows handle passes
    // through the port's value.
    scripted->setHandle(42);
    reader.impl().setPort(std::move(port));
    // A port that is present but not open makes IsOpen return 0.
    EXPECT_EQ(reader.IsOpen(), 0);
    // The state changes through the retained pointer after the hand-over. IsOpen turning to 1
    // shows the reader asks the port each time instead of caching the answer.
    scripted->setOpen(true);
    EXPECT_EQ(reader.IsOpen(), 1);
    EXPECT_EQ(reader.handle(), 42);
}

// The two-argument constructor, inherited through BareReader, stores both strings, and portName
// and portParameters return them unchanged.
TEST(ReaderOwner, KeepsThePortTexts) {
    BareReader reader("COM1", "115200");
    EXPECT_EQ(reader.portName(), "COM1");
    EXPECT_EQ(reader.portParameters(), "115200");
}

// Records the close a reader's destructor makes before the port is deleted.
class ClosingPort : public test::ScriptedPort {
public:
    // The log is held by reference and is not owned, so the vector must outlive the port. The test
    // below declares it outside the reader's scope to meet that.
    explicit ClosingPort(std::vector<std::string>& log) : log_(log) {}
    // Marks the moment the port object is destroyed, which the test expects to be the last log
    // entry.
    ~ClosingPort() override { log_.push_back("deleted"); }
    // Logs first and then delegates, so the base port's own open state still changes as it
    // normally would.
    int close() override {
        log_.push_back("close");
        return ScriptedPort::close();
    }

private:
    // A reference member, which also makes ClosingPort non-assignable. The test never needs to
    // copy or assign it.
    std::vector<std::string>& log_;
};

// The port is opened before hand-over so that closing it at destruction is meaningful. The inner
// block ends the reader's life before the log is checked.
TEST(ReaderOwner, DestructorClosesThePortBeforeReleasingIt) {
    std::vector<std::string> log;
    {
        BareReader reader;
        auto port = std::make_unique<ClosingPort>(log);
        port->setOpen(true);
        reader.impl().setPort(std::move(port));
    }
    // ASSERT stops the test here, because front() and back() on an empty vector would be
    // undefined.
    ASSERT_FALSE(log.empty());
    // Only the first and last entries are checked, so extra entries in between, such as further
    // closes, are allowed as long as the order is close first and delete last.
    EXPECT_EQ(log.front(), "close");
    EXPECT_EQ(log.back(), "deleted");
}

// appendDeviceKind accepts only index 0. With a port it appends byte 10 of the port's
// configuration block to the caller's vector instead of replacing the vector.
TEST(ReaderDeviceKind, AppendsTheKindOfTheConfigurationBlockOnlyForIndexZero) {
    BareReader reader;
    // Starts non-empty so the test can tell appending from overwriting.
    Bytes kinds{0x01};
    // Index 0 without a port returns -3. Index 1 returns -8 even with no port, so a bad index is
    // rejected before the port is consulted.
    EXPECT_EQ(reader.appendDeviceKind(0, kinds), -3);  // no port yet
    EXPECT_EQ(reader.appendDeviceKind(1, kinds), -8);

    auto port = std::make_unique<test::ScriptedPort>();
    // Sixteen zero bytes with a marker at offset 10. Any other offset being read would append 0x00
    // instead of the marker.
    Bytes config(16, 0x00);
    config[10] = 0x5A;
    port->applyConfig(config);
    reader.impl().setPort(std::move(port));

    // Rejected indexes still return -8 once a port exists, for both 1 and -1.
    EXPECT_EQ(reader.appendDeviceKind(1, kinds), -8);
    EXPECT_EQ(reader.appendDeviceKind(-1, kinds), -8);
    // Failed calls leave the vector exactly as it was.
    EXPECT_EQ(kinds, (Bytes{0x01}));
    // Returns 0 on success. Worked example: kinds {0x01} plus config[10] 0x5A gives {0x01, 0x5A}.
    EXPECT_EQ(reader.appendDeviceKind(0, kinds), 0);
    EXPECT_EQ(kinds, (Bytes{0x01, 0x5A}));
}

// The expected values show two layouts. Sectors 0 to 31 hold 4 blocks each, so the first block is
// 4 times the sector. Sectors 32 to 39 hold 16 blocks each, starting at 128, so sector 33 gives
// 128 + 1*16 = 144 and sector 39 gives 240. Any sector outside 0 to 39, including negatives,
// returns -19.
TEST(ReaderMifareLayout, FirstBlockOfSector) {
    const struct { int sector; int block; } cases[] = {
        {0, 0}, {1, 4}, {15, 60}, {31, 124}, {32, 128}, {33, 144}, {39, 240},
        {40, -19}, {41, -19}, {-1, -19}, {-40, -19},
    };
    // Called as a static member, so no Reader instance or port is needed.
    for (const auto& c : cases) {
        EXPECT_EQ(Reader::firstBlockOfSector(c.sector), c.block) << "sector " << c.sector;
    }
}

// The inverse of the layout above. Blocks 0 to 127 map to block/4, so block 127 gives 31. Blocks
// 128 to 255 map to 32 + (block - 128)/16, so block 143 gives 32 and block 255 gives 39. Blocks
// below 0 or above 255 return -18.
TEST(ReaderMifareLayout, SectorOfBlock) {
    const struct { int block; int sector; } cases[] = {
        {0, 0}, {3, 0}, {4, 1}, {127, 31}, {128, 32}, {143, 32}, {144, 33}, {255, 39},
        {256, -18}, {-1, -18}, {100000, -18},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Reader::sectorOfBlock(c.block), c.sector) << "block " << c.block;
    }
}

// Checks both edges of every sector. The first block maps back to its own sector, and the block
// just before it belongs to the previous sector. This covers the switch from 4-block to 16-block
// sectors at block 128.
TEST(ReaderMifareLayout, SectorAndBlockRoundTrip) {
    // Loops over exactly the 40 sectors the layout accepts. Sector 40 would return -19, and first
    // - 1 would then no longer name a real block.
    for (int sector = 0; sector < 40; ++sector) {
        const int first = Reader::firstBlockOfSector(sector);
        EXPECT_EQ(Reader::sectorOfBlock(first), sector);
        // Sector 0 is skipped here because block -1 is out of range and returns -18, not a sector.
        if (sector > 0) {
            EXPECT_EQ(Reader::sectorOfBlock(first - 1), sector - 1);  // last block of the previous sector
        }
    }
}

// A family whose reset answers with a scripted result and answer to reset.
class ResettingReader : public Reader {
public:
    // Each instance answers every reset with the same scripted result and answer to reset, so one
    // test case maps to one reader.
    ResettingReader(int result, Bytes atr) : result_(result), atr_(std::move(atr)) {}
    // Records seat and then parameter in call order, so a wrapper that swapped or altered them
    // would fail the check on seen().
    int SmartCardReset(Byte seat, Bytes& atr, Byte parameter) override {
        seen_.push_back(seat);
        seen_.push_back(parameter);
        // Fills the answer even when the scripted result is an error. This lets the tests show
        // that the hex wrapper ignores the bytes when the result is negative.
        atr = atr_;
        return result_;
    }
    // Returned by reference to the recorded arguments, valid as long as the reader exists.
    const Bytes& seen() const { return seen_; }

private:
    int result_;
    Bytes atr_;
    Bytes seen_;
};

// With no family override, the base SmartCardReset is reached and its -4 is returned, and the text
// argument is left as it was.
TEST(ReaderResetHex, WithoutAFamilyResetAnswersNotOfferedAndKeepsTheText) {
    BareReader reader;
    std::string text = "unchanged";
    EXPECT_EQ(reader.SmartCardReset_HEX(0, text, 0), -4);
    EXPECT_EQ(text, "unchanged");
}

// Worked example: result 2 with answer {0x3B, 0x0A} returns 4, the length of the hex text "3B0A",
// rather than the family's result. Letters come out in upper case whatever case the byte literal
// was written in, as in "3BFF009C". An empty answer returns -8, and a negative result is passed
// straight through. In both of those cases the text is not touched.
TEST(ReaderResetHex, ConvertsTheFamilyResetAnswer) {
    const struct {
        int result;
        Bytes atr;
        int expected;
        const char* text;
    } cases[] = {
        {2, {0x3B, 0x0A}, 4, "3B0A"},
        {0, {0x3b, 0xFF, 0x00, 0x9c}, 8, "3BFF009C"},
        {0, {}, -8, "unchanged"},           // empty answer to reset
        {-24, {0x3B}, -24, "unchanged"},    // reset error passes through
    };
    // A new reader per case keeps the seen() log to one call, so the exact comparison with {3, 7}
    // holds.
    for (const auto& c : cases) {
        ResettingReader reader(c.result, c.atr);
        std::string text = "unchanged";
        // Seat 3 and parameter 7 are distinct values, so the wrapper must forward each one to the
        // family reset unchanged and in position.
        EXPECT_EQ(reader.SmartCardReset_HEX(3, text, 7), c.expected);
        // The text starts as "unchanged" in every case, so the failing cases prove the wrapper
        // leaves it alone rather than clearing it.
        EXPECT_EQ(text, c.text);
        // The family reset is called exactly once even when the wrapper then reports an error.
        EXPECT_EQ(reader.seen(), (Bytes{3, 7}));
    }
}

}  // namespace
}  // namespace yk::reader
