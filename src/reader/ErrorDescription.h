#pragma once
#include <string>

namespace yk::reader {

// Turns a result code into its Chinese (UTF-8) or English message. Codes
// without a message of their own get "未知错误" / "unknown".
class ErrorDescription {
public:
    virtual ~ErrorDescription();

    static std::string describeChinese(int code);
    static std::string describeEnglish(int code);
    // Language 0 selects Chinese, any other value English. Always 0.
    static int describeError(int code, int language, std::string& out);
};

}  // namespace yk::reader
