/*
 * Maps result codes to fixed Chinese and English messages. A table checked at compile time to be
 * in descending order is binary-searched by find, and the public methods only pick a column or
 * fall back to the unknown texts. Each text is returned as a new std::string, so the caller owns
 * its copy.
 */
#include "reader/ErrorDescription.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace yk::reader {

namespace {

// One table row; both texts are string literals with static storage.
struct Message {
    int code;
    const char* chinese;
    const char* english;
};

// The trailing blanks of many Chinese texts are part of the message: they
// line the texts up on fixed-width displays and callers compare them as they
// are. The table is ordered by descending code.
constexpr Message kMessages[] = {
    {0, "操作成功          ", "Operation is successful."},
    {-1, "初始化通信端口失败", "Failed to initialize communications port."},
    {-2, "关闭通信端口失败  ", "Failed to close communication ports."},
    {-3, "指定的端口未打开  ", "The specified port is not open."},
    {-4, "设备未连接        ", "The device is not connected."},
    {-5, "端口通讯发生错误  ", "Port communication error."},
    {-6, "无响应            ", "Module not responding."},
    {-7, "设置端口属性失败  ", "Failed to set the port properties."},
    {-8, "参数错误          ", "Parameter error."},
    {-9, "通讯模式错误，暂时只支持COM/USB口通讯", "Communication mode error"},
    {-10, "不支持的串口波特率", "Does not support the serial port baud rate."},
    {-11, "无效的句柄        ", "Invalid handle."},
    {-12, "数据长度错误      ", "Data length error."},
    {-13, "加解密失败        ", "Encryption or decryption failed"},
    {-14, "非法的密码类型    ", "Password type is illegal."},
    {-15, "不支持的卡座编号  ", "Does not support the Card seat number."},
    {-16, "不支持的卡片类型  ", "Unsupported card type."},
    {-17, "寻卡模式不合法    ", "Find card mode is not legitimate."},
    {-18, "块号不合法        ", "Block numbers are not legitimate"},
    {-19, "扇区号不合法      ", "Sector numbers are not legitimate"},
    {-20, "非值存储区域      ", "Is not Value storage area."},
    {-21, "地址越界          ", "Address out of range."},
    {-22, "缓冲区溢出        ", "Buffer overflow."},
    {-23, "命令不支持        ", "Command is not supported."},
    {-24, "CPU卡复位出错        ", "Smart card reset error."},
    {-25, "CPU卡APDU失败        ", "Sends commands to the smart card failure."},
    {-26, "未检测到卡片         ", "Card not detected."},
    {-27, "卡座有卡未上电       ", "Card is not powered on."},
    {-28, "无卡                 ", "No card."},
    {-29, "验证失败             ", "Validation failed."},
    {-30, "卡片尚未被认证       ", "Card has not yet been certified."},
    {-31, "值溢出错误           ", "Values overflow error "},
    {-32, "调用restore函数出错  ", "Call the restore function error."},
    {-33, "调用transfer函数出错 ", "Call the transfer function error."},
    {-34, "调用read函数出错     ", "Call the read function error."},
    {-35, "调用write函数出错    ", "Call the write function error."},
    {-36, "调用increment函数出错", "Call the increment function error."},
    {-37, "调用decrement函数出错", "Call the decrement function error."},
    {-38, "调用LOADKEY函数出错  ", "Call the LOADKEY function error."},
    {-39, "防冲突失败           ", "Card anti-collision failure."},
    {-40, "选卡失败             ", "Select card failure."},
    {-41, "存储卡错误计数等于0  ", "Memory card error count is equal to 0."},
    {-42, "存储卡密码错误       ", "Memory card password error"},
    {-43, "存储卡读失败         ", "Failed to read the memory card."},
    {-44, "存储卡写失败         ", "Failed to write the memory card."},
    {-45, "存储卡地址溢出       ", "Memory card address out of range"},
    {-46, "非GB2312字符         ", "Not GB2312 character."},
    {-47, "主机不支持GB2312编码 ", "Hosts are not GB2312 encoding."},
    {-48, "显示的信息太长       ", "Display message is too long"},
    {-49, "用户取消密码输入                     ", "User cancel password entry"},
    {-50, "用户密码输入操作超时                 ", "User password enter the operation timed out."},
    {-51, "未处于密码输入状态                   ", "Is not in the password State."},
    {-52, "输入密码还未完成，返回按键个数、*号串", "Enter the password has not been completed."},
    {-53, "写配置信息失败", "Failed to write configuration information."},
    {-54, "读卡器未知错误", "Unknown error card reader."},
    {-55, "通讯数据格式错误", "Communication data format error."},
    {-56, "操作超时", "Operation timed out."},
    {-57, "值操作失败", "Value operation failed."},
    {-58, "缺少密钥", "Missing keys."},
    {-59, "磁条卡数据错误", "Magnetic stripe card data errors."},
    {-60, "通信协议不支持", "Communication protocol is not supported."},
    {-62, "未找到该属性ID", "The Property ID was not found."},
    {-64, "卡片无响应", "Card no response."},
    {-65, "卡片类型错误", "Card type error."},
    {-66, "加载动态库失败.", "To load dynamic libraries fail."},
    {-67, "获取身份证图片失败.", "Failed to get id card image."},
    {-68, "抛出异常.", "throw  exception."},
    {-69, "二维码出错.", "QRCode error."},
};

// Checks every neighbouring pair at compile time; an equal pair also fails, so a duplicate code
// cannot enter the table.
constexpr bool descending() {
    for (std::size_t i = 1; i < std::size(kMessages); ++i) {
        if (kMessages[i - 1].code <= kMessages[i].code) {
            return false;
        }
    }
    return true;
}
// An out-of-order row would make lower_bound in find miss codes without any error, so the build
// stops instead.
static_assert(descending(), "the lookup relies on descending codes");

constexpr const char* kUnknownChinese = "未知错误";
constexpr const char* kUnknownEnglish = "unknown";

// Because codes descend, the comparator m.code > c treats bigger codes as earlier, and lower_bound
// stops at the first row whose code is not above the sought one. For -61, absent between -60 and
// -62, it lands on -62, the codes differ and nullptr comes back; for 5 it lands on the row for 0
// and also gives nullptr.
const Message* find(int code) {
    const auto* end = std::end(kMessages);
    const auto* it = std::lower_bound(std::begin(kMessages), end, code,
                                      [](const Message& m, int c) { return m.code > c; });
    // it equals end only for codes below -69, the last row.
    return (it != end && it->code == code) ? it : nullptr;
}

}  // namespace

ErrorDescription::~ErrorDescription() = default;

// The table text keeps its padding blanks, and they are copied into the result unchanged.
std::string ErrorDescription::describeChinese(int code) {
    const Message* m = find(code);
    return m ? m->chinese : kUnknownChinese;
}

std::string ErrorDescription::describeEnglish(int code) {
    const Message* m = find(code);
    return m ? m->english : kUnknownEnglish;
}

// Only language 0 selects Chinese; 1, -1 and 2 all give English. out is overwritten in every case,
// and the result never signals an unknown code, which shows only in the fallback text.
int ErrorDescription::describeError(int code, int language, std::string& out) {
    out = language == 0 ? describeChinese(code) : describeEnglish(code);
    return 0;
}

}  // namespace yk::reader
