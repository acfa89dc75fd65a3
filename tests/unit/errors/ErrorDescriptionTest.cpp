/*
 * Checks that every reader error code maps to its Chinese and English description through three
 * routes: ErrorDescription's per-language functions, its describeError call that writes into a
 * caller's string, and the exported getErrDescription that fills a caller's char buffer. kTable
 * holds the expected texts, and lookup finds a code's row by a linear scan. Any code without a row
 * must get the fallback texts. expectDescribed runs every route for one code. viaExport also
 * checks that the C buffer is terminated and that nothing past the terminator was written.
 */
#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "reader/ErrorDescription.h"
#include "ykReader.h"

using yk::reader::ErrorDescription;

namespace {

// One expected row. chineseBytes lets the first test check the literal itself with strlen, so a
// miscounted run of padding spaces shows up as a table error rather than a library mismatch.
struct Expected {
    int code;
    const char* chinese;
    std::size_t chineseBytes;  // length of the Chinese text in UTF-8 bytes
    const char* english;
};

// Codes run from 0 down to -69, with no rows for -61 and -63. Many Chinese texts end in padding
// spaces. The comparisons are exact, so that padding is part of the expected text.
const Expected kTable[] = {
    {0, "操作成功          ", 22, "Operation is successful."},
    {-1, "初始化通信端口失败", 27, "Failed to initialize communications port."},
    {-2, "关闭通信端口失败  ", 26, "Failed to close communication ports."},
    {-3, "指定的端口未打开  ", 26, "The specified port is not open."},
    {-4, "设备未连接        ", 23, "The device is not connected."},
    {-5, "端口通讯发生错误  ", 26, "Port communication error."},
    {-6, "无响应            ", 21, "Module not responding."},
    {-7, "设置端口属性失败  ", 26, "Failed to set the port properties."},
    {-8, "参数错误          ", 22, "Parameter error."},
    {-9, "通讯模式错误，暂时只支持COM/USB口通讯", 52, "Communication mode error"},
    {-10, "不支持的串口波特率", 27, "Does not support the serial port baud rate."},
    {-11, "无效的句柄        ", 23, "Invalid handle."},
    {-12, "数据长度错误      ", 24, "Data length error."},
    {-13, "加解密失败        ", 23, "Encryption or decryption failed"},
    {-14, "非法的密码类型    ", 25, "Password type is illegal."},
    {-15, "不支持的卡座编号  ", 26, "Does not support the Card seat number."},
    {-16, "不支持的卡片类型  ", 26, "Unsupported card type."},
    {-17, "寻卡模式不合法    ", 25, "Find card mode is not legitimate."},
    {-18, "块号不合法        ", 23, "Block numbers are not legitimate"},
    {-19, "扇区号不合法      ", 24, "Sector numbers are not legitimate"},
    {-20, "非值存储区域      ", 24, "Is not Value storage area."},
    {-21, "地址越界          ", 22, "Address out of range."},
    {-22, "缓冲区溢出        ", 23, "Buffer overflow."},
    {-23, "命令不支持        ", 23, "Command is not supported."},
    {-24, "CPU卡复位出错        ", 26, "Smart card reset error."},
    {-25, "CPU卡APDU失败        ", 24, "Sends commands to the smart card failure."},
    {-26, "未检测到卡片         ", 27, "Card not detected."},
    {-27, "卡座有卡未上电       ", 28, "Card is not powered on."},
    {-28, "无卡                 ", 23, "No card."},
    {-29, "验证失败             ", 25, "Validation failed."},
    {-30, "卡片尚未被认证       ", 28, "Card has not yet been certified."},
    {-31, "值溢出错误           ", 26, "Values overflow error "},
    {-32, "调用restore函数出错  ", 27, "Call the restore function error."},
    {-33, "调用transfer函数出错 ", 27, "Call the transfer function error."},
    {-34, "调用read函数出错     ", 27, "Call the read function error."},
    {-35, "调用write函数出错    ", 27, "Call the write function error."},
    {-36, "调用increment函数出错", 27, "Call the increment function error."},
    {-37, "调用decrement函数出错", 27, "Call the decrement function error."},
    {-38, "调用LOADKEY函数出错  ", 27, "Call the LOADKEY function error."},
    {-39, "防冲突失败           ", 26, "Card anti-collision failure."},
    {-40, "选卡失败             ", 25, "Select card failure."},
    {-41, "存储卡错误计数等于0  ", 30, "Memory card error count is equal to 0."},
    {-42, "存储卡密码错误       ", 28, "Memory card password error"},
    {-43, "存储卡读失败         ", 27, "Failed to read the memory card."},
    {-44, "存储卡写失败         ", 27, "Failed to write the memory card."},
    {-45, "存储卡地址溢出       ", 28, "Memory card address out of range"},
    {-46, "非GB2312字符         ", 24, "Not GB2312 character."},
    {-47, "主机不支持GB2312编码 ", 28, "Hosts are not GB2312 encoding."},
    {-48, "显示的信息太长       ", 28, "Display message is too long"},
    {-49, "用户取消密码输入                     ", 45, "User cancel password entry"},
    {-50, "用户密码输入操作超时                 ", 47, "User password enter the operation timed out."},
    {-51, "未处于密码输入状态                   ", 46, "Is not in the password State."},
    {-52, "输入密码还未完成，返回按键个数、*号串", 55, "Enter the password has not been completed."},
    {-53, "写配置信息失败", 21, "Failed to write configuration information."},
    {-54, "读卡器未知错误", 21, "Unknown error card reader."},
    {-55, "通讯数据格式错误", 24, "Communication data format error."},
    {-56, "操作超时", 12, "Operation timed out."},
    {-57, "值操作失败", 15, "Value operation failed."},
    {-58, "缺少密钥", 12, "Missing keys."},
    {-59, "磁条卡数据错误", 21, "Magnetic stripe card data errors."},
    {-60, "通信协议不支持", 21, "Communication protocol is not supported."},
    {-62, "未找到该属性ID", 20, "The Property ID was not found."},
    {-64, "卡片无响应", 15, "Card no response."},
    {-65, "卡片类型错误", 18, "Card type error."},
    {-66, "加载动态库失败.", 22, "To load dynamic libraries fail."},
    {-67, "获取身份证图片失败.", 28, "Failed to get id card image."},
    {-68, "抛出异常.", 13, "throw  exception."},
    {-69, "二维码出错.", 16, "QRCode error."},
};

// Expected for every code that has no row in kTable, in both the Chinese and the English routes.
const char* const kUnknownChinese = "未知错误";
const char* const kUnknownEnglish = "unknown";

// Returns the first row with that code, or nullptr. If a code were listed twice, the later row
// would never be used.
const Expected* lookup(int code) {
    for (const Expected& e : kTable) {
        if (e.code == code) {
            return &e;
        }
    }
    return nullptr;
}

// Fills the 128-byte buffer with 0xA5 first, so any byte the call writes beyond its text and
// terminator shows up as a change. strnlen caps the search at the buffer size. A missing
// terminator then yields 128 and fails EXPECT_LT instead of reading past the array.
std::string viaExport(int code, int language) {
    char buffer[128];
    std::memset(buffer, 0xA5, sizeof buffer);
    getErrDescription(code, language, buffer);
    const std::size_t length = ::strnlen(buffer, sizeof buffer);
    EXPECT_LT(length, sizeof buffer) << "no terminator";
    // The loop starts one past the terminator. For code -52 in Chinese (55 bytes), bytes 56 to 127
    // must still hold 0xA5.
    for (std::size_t i = length + 1; i < sizeof buffer; ++i) {
        EXPECT_EQ(static_cast<unsigned char>(buffer[i]), 0xA5) << "byte " << i << " overwritten";
    }
    return std::string(buffer, length);
}

// Starting from "previous" proves that describeError replaces the string rather than appending to
// it, and it must return 0 even for unknown codes.
void expectDescribed(int code, const std::string& chinese, const std::string& english) {
    SCOPED_TRACE("code " + std::to_string(code));
    EXPECT_EQ(ErrorDescription::describeChinese(code), chinese);
    EXPECT_EQ(ErrorDescription::describeEnglish(code), english);
    // Language 0 selects Chinese, while 1, 7 and -1 all expect English, so every non-zero value
    // counts as English. The export is only tried with 0 and 1.
    for (int language : {0, 1, 7, -1}) {
        std::string out = "previous";
        EXPECT_EQ(ErrorDescription::describeError(code, language, out), 0);
        EXPECT_EQ(out, language == 0 ? chinese : english) << "language " << language;
    }
    EXPECT_EQ(viaExport(code, 0), chinese);
    EXPECT_EQ(viaExport(code, 1), english);
}

}  // namespace

// Validates the test's own data before the library is compared against it.
TEST(ErrorDescription, ExpectedTableHasTheStatedChineseLengths) {
    for (const Expected& e : kTable) {
        EXPECT_EQ(std::strlen(e.chinese), e.chineseBytes) << "code " << e.code;
    }
}

// Covers the 70 codes from 0 to -69 inclusive. 68 of them have rows, and the two gaps must give
// the fallback.
TEST(ErrorDescription, EveryCodeOfTheRangeHasItsTextsOrTheFallback) {
    int described = 0;
    for (int code = 0; code >= -69; --code) {
        if (const Expected* e = lookup(code)) {
            expectDescribed(code, e->chinese, e->english);
            ++described;
        } else {
            expectDescribed(code, kUnknownChinese, kUnknownEnglish);
        }
    }
    EXPECT_EQ(described, 68);  // -61 and -63 have no text of their own
}

// Covers the two gaps inside the range, the first code past its end (-70), positive codes, and
// both int extremes.
TEST(ErrorDescription, CodesOutsideTheTableGetTheFallback) {
    for (int code : {-63, -61, -70, 5, 1, -1000, INT_MIN, INT_MAX}) {
        expectDescribed(code, kUnknownChinese, kUnknownEnglish);
    }
}

// -52 has the longest text, 55 bytes plus the terminator, so a 56-byte buffer holds it. Code 0
// shows that the padding is kept: four CJK characters are 12 UTF-8 bytes, plus 10 spaces makes the
// tabled 22.
TEST(ErrorDescription, LongestTextFitsA56ByteBuffer) {
    EXPECT_EQ(viaExport(-52, 0).size(), 55u);
    EXPECT_EQ(viaExport(0, 0), std::string("操作成功") + std::string(10, ' '));
}
