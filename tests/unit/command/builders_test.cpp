/*
 * Checks every command builder byte for byte: each table row builds a command and gives the code
 * and data it must carry. The rows cover device, keypad, display, card-seat, memory-card,
 * contactless, identity-module and QR-code commands. They include edge cases for truncated length
 * fields, seats out of range and values wider than their field. The one test walks the table and
 * also requires each new command to have status 0 and no answer.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "command/Builders.h"

namespace yk::reader::command {
namespace {

// One table row: a label for failure messages, the builder call held back in a lambda, and the
// code and data expected.
struct BuilderCase {
    const char* name;
    // Held back so that each command is built inside the test loop, where a null result is caught.
    std::function<CommandPtr()> build;
    // The full 16-bit code; card-seat commands put 0xC0 plus the seat in the high byte, e.g.
    // 0xC530 for seat 5.
    int code;
    // The exact data expected, compared as a whole, so both byte order and length count.
    Bytes data;
};

// Returns count consecutive bytes starting at first, e.g. range(0x50, 3) gives 50 51 52; values
// past 0xFF wrap through the uint8_t cast.
Bytes range(std::uint8_t first, std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// Takes head by value, so the caller's bytes stay as they were; concat({0x03, 0x06}, kKey) gives
// 03 06 A0 A1 A2 A3 A4 A5.
Bytes concat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Six bytes long, so where a key layout has a length byte in front of the key it is 0x06.
const Bytes kKey{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
// Sent unchanged as the data of the typed card commands.
const Bytes kApdu{0x00, 0x84, 0x00, 0x00, 0x08};

// Multi-byte fields are big-endian: buildDevSetBaud(115200) gives 00 01 C2 00 and
// buildRead24CXX(0x07FF, 1) gives 07 FF 00 01. The Mifare value is the exception and goes out
// little-endian, so 0x01020304 is sent as 04 03 02 01. One-byte fields keep the low 8 bits: a beep
// of 300 gives 0x2C, -1 gives 0xFF, and 0x102 and 0x1FF give 0x02 and 0xFF.
std::vector<BuilderCase> cases() {
    // Length rules differ: buildWrite4442 and buildMemoryWriteC081 write 300 as the 16-bit 01 2C,
    // while buildPassIn and buildQRCodeCommandC17E give 300 bytes the single byte 2C, and C17E
    // counts both of its parts together (200 + 100). buildDevLed packs four flags into one byte
    // with the first flag as bit 3, so 1,0,1,1 gives 0x0B. Seats 0 to 5 go into the high byte of
    // the code, while 6, 7, 9, 261 and -1 all fall back to 0xC0. buildPassGetInputExt(1, 2, 3)
    // sends its third argument first.
    return {
        // Device, keypad, display and configuration.
        {"DevGetHardwareVer", [] { return buildDevGetHardwareVer(); }, 0x0001, {}},
        {"DevBeep low bytes", [] { return buildDevBeep(300, 2, -1); }, 0x0002, {0x2C, 0x02, 0xFF}},
        {"DevLed 1,0,1,1", [] { return buildDevLed(1, 0, 1, 1); }, 0x0003, {0x0B}},
        {"DevLed all on", [] { return buildDevLed(1, 1, 1, 1); }, 0x0003, {0x0F}},
        {"DevGetRemark read", [] { return buildDevGetRemark(0); }, 0x0004, {0x00}},
        {"DevGetRemark write", [] { return buildDevGetRemark(1, "hi"); }, 0x0004, {0x01, 0x02, 'h', 'i'}},
        {"DevReadConfig", [] { return buildDevReadConfig(0x1234, 0x0400); }, 0x0005, {0x12, 0x34, 0x04, 0x00}},
        {"DevWriteConfig", [] { return buildDevWriteConfig(0x0102, {0xAA, 0xBB}); }, 0x0006,
         {0x01, 0x02, 0x00, 0x02, 0xAA, 0xBB}},
        {"PassGetInputExt third first", [] { return buildPassGetInputExt(1, 2, 3); }, 0x000B, {0x03, 0x01, 0x02}},
        {"PassGetInputExt0017", [] { return buildPassGetInputExt0017(0x10, 0x20, 0x30); }, 0x0017,
         {0x30, 0x10, 0x20}},
        {"PassIn", [] { return buildPassIn(1, 2, 3, "xy"); }, 0x000C, {0x01, 0x02, 0x03, 0x02, 'x', 'y'}},
        {"PassGetInput", [] { return buildPassGetInput(0x11, 0x22, 0x33, "AB"); }, 0x0015,
         {0x33, 0x11, 0x22, 0x02, 'A', 'B'}},
        {"PassGetInput0016", [] { return buildPassGetInput0016(1, 2, 3, ""); }, 0x0016, {0x03, 0x01, 0x02, 0x00}},
        {"PassGetInputText", [] { return buildPassGetInputText(4, 5, 6, "P"); }, 0x001C, {0x06, 0x04, 0x05, 0x01, 'P'}},
        {"PassCancel001A", [] { return buildPassCancel001A(); }, 0x001A, {}},
        {"LcdDispInfo", [] { return buildLcdDispInfo(1, 2, {0xAA, 0x55}); }, 0x0011, {0x01, 0x02, 0xAA, 0x55}},
        {"DevWriteSerialNumber", [] { return buildDevWriteSerialNumber("0123"); }, 0x0051, {'0', '1', '2', '3'}},
        {"DevSetBaud 115200", [] { return buildDevSetBaud(115200); }, 0x0090, {0x00, 0x01, 0xC2, 0x00}},
        {"KeyPadDownLoadMasterKeyAsc", [] { return buildKeyPadDownLoadMasterKeyAsc(3, kKey); }, 0x0095,
         concat({0x03, 0x06}, kKey)},
        {"KeyPadDownLoadWorkKeyAsc", [] { return buildKeyPadDownLoadWorkKeyAsc(1, 2, kKey); }, 0x0096,
         concat({0x01, 0x02, 0x06}, kKey)},
        {"QueryDeviceConfig", [] { return buildQueryDeviceConfig(); }, 0x0097, {}},
        {"DevWriteSecureBlock", [] { return buildDevWriteSecureBlock(range(0, 16)); }, 0x0098, range(0, 16)},
        {"0064 envelope", [] { return build0064({0xDE, 0xAD}); }, 0x0064, {0xDE, 0xAD}},
        {"DevCommand1B", [] { return buildDevCommand1B(0x102); }, 0x001B, {0x02}},
        // A fixed 0x01, the value, then the data behind its one-byte length.
        {"DevCommand53", [] { return buildDevCommand53(0x42, {0x10, 0x20, 0x30}); }, 0x0053,
         {0x01, 0x42, 0x03, 0x10, 0x20, 0x30}},
        {"DevCommand53 no data", [] { return buildDevCommand53(0, {}); }, 0x0053, {0x01, 0x00, 0x00}},
        // A 300-byte text is announced by the low 8 bits of its length.
        {"PassIn 300-byte text", [] { return buildPassIn(7, 8, 9, std::string(300, 'Z')); }, 0x000C,
         concat({0x07, 0x08, 0x09, 0x2C}, Bytes(300, 'Z'))},

        // Card seats: 0xC0 + seat for seats 0..5, 0xC0 for anything else.
        {"SmartCardReset_EXT seat 1", [] { return buildSmartCardReset_EXT(1, 0); }, 0xC130, {0x00}},
        {"SmartCardReset_EXT seat 5", [] { return buildSmartCardReset_EXT(5, 0x81); }, 0xC530, {0x81}},
        {"SmartCardReset_EXT seat 6", [] { return buildSmartCardReset_EXT(6, 0); }, 0xC030, {0x00}},
        {"SmartCardReset_EXT seat 9", [] { return buildSmartCardReset_EXT(9, 0); }, 0xC030, {0x00}},
        {"SmartCardReset_EXT seat 261", [] { return buildSmartCardReset_EXT(261, 0); }, 0xC030, {0x00}},
        {"SmartCardReset_EXT seat 4", [] { return buildSmartCardReset_EXT(4, 1); }, 0xC430, {0x01}},
        {"SmartCardPowerDown seat 0", [] { return buildSmartCardPowerDown(0); }, 0xC032, {}},
        {"SmartCardReset_EXT seat -1", [] { return buildSmartCardReset_EXT(-1, 0); }, 0xC030, {0x00}},
        {"SmartCardCommandTyped seat 3", [] { return buildSmartCardCommandTyped(3, kApdu); }, 0xC331, kApdu},
        {"SmartCardCommandTyped seat 7", [] { return buildSmartCardCommandTyped(7, kApdu); }, 0xC031, kApdu},
        {"SmartCardPowerDown seat 2", [] { return buildSmartCardPowerDown(2); }, 0xC232, {}},

        // Memory cards.
        {"Read4442", [] { return buildRead4442(0x0020, 32); }, 0xC040, {0x00, 0x20, 0x00, 0x20}},
        {"Write4428", [] { return buildWrite4428(0x0102, {1, 2, 3}); }, 0xC051, {0x01, 0x02, 0x00, 0x03, 1, 2, 3}},
        {"Write4442 300 bytes", [] { return buildWrite4442(0, Bytes(300, 0x11)); }, 0xC041,
         concat({0x00, 0x00, 0x01, 0x2C}, Bytes(300, 0x11))},
        {"VerifyPassword4442", [] { return buildVerifyPassword4442({0xFF, 0xFF, 0xFF}); }, 0xC045, {0xFF, 0xFF, 0xFF}},
        {"GetErrorCounter4428", [] { return buildGetErrorCounter4428(); }, 0xC058, {}},
        {"Read24CXX", [] { return buildRead24CXX(0x07FF, 1); }, 0xC060, {0x07, 0xFF, 0x00, 0x01}},
        {"Read24CXXTyped", [] { return buildRead24CXXTyped(0x0FFF, 16, 5); }, 0xC062, {0x05, 0x0F, 0xFF, 0x00, 0x10}},
        {"Write24CXXTyped", [] { return buildWrite24CXXTyped(0x0010, {0xAA}, 11); }, 0xC063,
         {0x0B, 0x00, 0x10, 0x00, 0x01, 0xAA}},
        {"Erase102", [] { return buildErase102(10, 2); }, 0xC072, {0x00, 0x0A, 0x00, 0x02}},
        {"VerifySecurityCode102", [] { return buildVerifySecurityCode102(1, {0x0A, 0x0B}); }, 0xC074,
         {0x01, 0x0A, 0x0B}},
        {"WriteBlock102 p4 zero", [] { return buildWriteBlock102(1, 2, 3, 0, {0xAA}); }, 0xC078,
         {0x01, 0x02, 0x03, 0xAA}},
        {"WriteBlock102 p4 set", [] { return buildWriteBlock102(1, 2, 3, 4, {0xAA}); }, 0xC078,
         {0x01, 0x02, 0x03, 0x04, 0xAA}},
        {"Command102C07C", [] { return buildCommand102C07C(2); }, 0xC07C, {0x02}},
        {"Read1604Raw", [] { return buildRead1604Raw(0x0100, 2); }, 0xC0A0, {0x01, 0x00, 0x00, 0x02}},
        {"Write1604Raw", [] { return buildWrite1604Raw(0x07FF, {0x5A}); }, 0xC0A1, {0x07, 0xFF, 0x00, 0x01, 0x5A}},
        // Generic memory-card commands and the 1604-type zone, password and
        // fuse commands: one case per layout.
        {"MemoryReadC080 p1, address16", [] { return buildMemoryReadC080(0x81, 0x1234); }, 0xC080, {0x81, 0x12, 0x34}},
        {"MemoryWriteC081 p1, n16, bytes", [] { return buildMemoryWriteC081(2, Bytes(300, 0x33)); }, 0xC081,
         concat({0x02, 0x01, 0x2C}, Bytes(300, 0x33))},
        {"MemoryReadC082 p1, p2", [] { return buildMemoryReadC082(0x10, 0x20); }, 0xC082, {0x10, 0x20}},
        {"MemoryWriteC083 p1, n, bytes", [] { return buildMemoryWriteC083(4, {0xAA, 0xBB}); }, 0xC083,
         {0x04, 0x02, 0xAA, 0xBB}},
        {"MemoryQueryC084 none", [] { return buildMemoryQueryC084(); }, 0xC084, {}},
        {"MemoryWriteC08B p1, p2, bytes", [] { return buildMemoryWriteC08B(1, 2, {0xCC}); }, 0xC08B, {0x01, 0x02, 0xCC}},
        {"MemoryCommandC08C p1", [] { return buildMemoryCommandC08C(0x1FF); }, 0xC08C, {0xFF}},
        {"MemoryReadC090 p1, p2, p3", [] { return buildMemoryReadC090(7, 8, 9); }, 0xC090, {0x07, 0x08, 0x09}},
        {"MemoryWriteC091 p1, p2, n, bytes", [] { return buildMemoryWriteC091(1, 2, range(0x50, 3)); }, 0xC091,
         concat({0x01, 0x02, 0x03}, range(0x50, 3))},
        {"MemoryWriteC091 no data", [] { return buildMemoryWriteC091(1, 2, {}); }, 0xC091, {0x01, 0x02, 0x00}},
        {"MemoryQueryC096 p1, p2", [] { return buildMemoryQueryC096(3, 4); }, 0xC096, {0x03, 0x04}},
        {"VerifyPassword1604 p1, p2, bytes", [] { return buildVerifyPassword1604(1, 2, {0xF0, 0xF1}); }, 0xC0A4,
         {0x01, 0x02, 0xF0, 0xF1}},
        {"GetErrorCounter1604 p1, p2", [] { return buildGetErrorCounter1604(3, 1); }, 0xC0A6, {0x03, 0x01}},
        // The zone byte follows the address and length fields, before the data.
        {"Read1604 zone last", [] { return buildRead1604(2, 0x07F0, 0x10); }, 0xC0A7, {0x07, 0xF0, 0x00, 0x10, 0x02}},
        {"Write1604 zone before data", [] { return buildWrite1604(4, 0x0100, {0xDE, 0xAD}); }, 0xC0A8,
         {0x01, 0x00, 0x00, 0x02, 0x04, 0xDE, 0xAD}},
        {"FakeFuse1604 p1", [] { return buildFakeFuse1604(1); }, 0xC0A9, {0x01}},
        {"Personalize1604 none", [] { return buildPersonalize1604(); }, 0xC0AA, {}},
        {"ClearProtect1604 p1", [] { return buildClearProtect1604(3); }, 0xC0AC, {0x03}},

        // Contactless.
        {"RequestTypeB", [] { return buildRequestTypeB(1, 2, 3); }, 0xC13B, {0x01, 0x02, 0x03}},
        {"Select", [] { return buildSelect({0x12, 0x34, 0x56, 0x78}); }, 0xC143, {0x12, 0x34, 0x56, 0x78}},
        {"MifareWrite", [] { return buildMifareWrite(4, range(0x40, 16)); }, 0xC147, concat({0x04}, range(0x40, 16))},
        {"MifareIncrement", [] { return buildMifareIncrement(4, 0x01020304u); }, 0xC148,
         {0x04, 0x04, 0x03, 0x02, 0x01}},
        {"MifareDecrement", [] { return buildMifareDecrement(5, 0xFFFFFFFEu); }, 0xC149,
         {0x05, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"MifareAuth", [] { return buildMifareAuth(1, 176, kKey); }, 0xC15F, concat({0x01, 0xB0}, kKey)},
        {"MifareLoadKey", [] { return buildMifareLoadKey(0, 35, kKey); }, 0xC151, concat({0x00, 0x23}, kKey)},
        {"RfReadC163", [] { return buildRfReadC163(7, 8); }, 0xC163, {0x07, 0x08}},
        {"DevCommandC14E", [] { return buildDevCommandC14E(); }, 0xC14E, {}},

        // Identity module: the code alone.
        {"IDCardRead", [] { return buildIDCardRead(); }, 0xC16A, {}},
        {"IDCardReadFingerprint", [] { return buildIDCardReadFingerprint(); }, 0xC16B, {}},
        {"IDModuleCommandC16D", [] { return buildIDModuleCommandC16D(); }, 0xC16D, {}},

        // QR-code module.
        {"QRCodeOprate", [] { return buildQRCodeOprate(255); }, 0xC170, {0xFF}},
        {"QRCodeShow", [] { return buildQRCodeShow(1, 0x0203, {0xAA}); }, 0xC171, {0x01, 0x02, 0x03, 0xAA}},
        {"QRCodeSendTrans", [] { return buildQRCodeSendTrans(1, 2, {0xAA}); }, 0xC173, {0x01, 0x02, 0xAA}},
        {"QRCodeCommandC17A", [] { return buildQRCodeCommandC17A({1, 2, 3}); }, 0xC17A, {0x03, 1, 2, 3}},
        {"QRCodeCommandC17E", [] { return buildQRCodeCommandC17E({1, 2}, {3, 4, 5}); }, 0xC17E, {0x05, 1, 2, 3, 4, 5}},
        {"QRCodeCommandC17E 300 bytes", [] { return buildQRCodeCommandC17E(Bytes(200, 1), Bytes(100, 2)); }, 0xC17E,
         concat(concat({0x2C}, Bytes(200, 1)), Bytes(100, 2))},
        {"QRCodeCommandC180", [] { return buildQRCodeCommandC180(); }, 0xC180, {}},
    };
}

// Walks the whole table; each EXPECT streams the row's label, so one run names every builder that
// does not match.
TEST(CommandBuilders, LayOutCodeAndDataByteForByte) {
    for (const BuilderCase& c : cases()) {
        // Each lambda runs here, so every row gets a new command.
        CommandPtr command = c.build();
        // A null command stops the whole test, since the lines below would dereference it.
        ASSERT_NE(command, nullptr) << c.name;
        EXPECT_EQ(command->code(), c.code) << c.name;
        // The data must match exactly: buildWriteBlock102 leaves out its fourth argument when it
        // is 0 (01 02 03 AA) and keeps it when it is 4.
        EXPECT_EQ(command->data(), c.data) << c.name;
        // A command that has not been executed has status 0 and an empty answer, the starting
        // state CommandTest also checks before execute.
        EXPECT_EQ(command->status(), 0) << c.name;
        EXPECT_TRUE(command->answer().empty()) << c.name;
    }
}

}  // namespace
}  // namespace yk::reader::command
