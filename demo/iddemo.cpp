// iddemo: opens the first USB reader and reads identity cards in an endless
// loop, printing each card's fields. Name, address and department are
// printed as the library returns them: hex text of the card's characters.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "ykReader.h"

namespace {

constexpr useconds_t kPassPauseUs = 200000;
constexpr size_t kMessageBufferSize = 2048;
constexpr int kEnglish = 1;

void ZeroMemory(void* buffer, size_t length) { memset(buffer, 0, length); }

// Prints the English message for a result code.
void printError(int code) {
    static char buffer[kMessageBufferSize];
    ZeroMemory(buffer, sizeof buffer);
    getErrDescription(code, kEnglish, buffer);
    puts(buffer);
}

// Ends the program after a failed start, as the console version does.
int giveUp(int code) {
    printError(code);
    const int ignored = system("pause");
    (void)ignored;
    return 0;
}

// One pass: find, select and read the card, then print its fields.
void readCard() {
    ykIDCardClearData();
    int rc = ykIDCardRequest();
    if (rc < 0) {
        puts("读取二代证寻卡失败");
        printError(rc);
        return;
    }
    ykIDCardSelect();
    rc = ykIDCardRead();
    if (rc < 0) {
        puts("读取二代证失败");
        printError(rc);
        return;
    }
    puts("读取二代证成功!");
    puts("读取照片成功!");
    const std::string name = ykIDCardQueryName();
    const std::string sex = ykIDCardQuerySex();
    const std::string nation = ykIDCardQueryNation();
    const std::string birth = ykIDCardQueryBirth();
    const std::string address = ykIDCardQueryAddress();
    const std::string number = ykIDCardQueryNumber();
    const std::string department = ykIDCardQueryDepartment();
    const std::string expireDay = ykIDCardQueryExpireDay();
    puts("读二代证成功，返回值如下：");
    printf("姓名: %s\n", name.c_str());
    printf("性别: %s\n", sex.c_str());
    printf("民族: %s\n", nation.c_str());
    printf("生日: %s\n", birth.c_str());
    printf("住址: %s\n", address.c_str());
    printf("身份证号: %s\n", number.c_str());
    printf("签发机关: %s\n", department.c_str());
    printf("有效期: %s\n", expireDay.c_str());
}

}  // namespace

int main() {
    uint64_t handle = 0;
    int rc = ykDevOpen("USB", "", &handle);
    if (rc < 0) {
        return giveUp(rc);
    }
    puts("设备连接成功!");
    rc = ykIDCardOpen();
    if (rc < 0) {
        return giveUp(rc);
    }
    puts("打开二代证成功!");
    for (;;) {
        readCard();
        usleep(kPassPauseUs);
    }
}
