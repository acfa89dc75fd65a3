// Native half of the Java class com.ykcard.Reader (java/src/com/ykcard/Reader.java).
//
// Each Java_com_ykcard_Reader_<method> converts its Java arguments, calls the
// exported C function of the same name (include/ykReader.h) and hands the
// results back by storing them into fields of the calling Reader object,
// looked up by name and type signature; the method returns a status code.
//
// Conventions of every method:
// - Java text in: the UTF-16 characters become UTF-8. Where the C function
//   wants bytes, the text is hexadecimal: an odd number of characters is -8
//   before anything else happens, then it is decoded with HexToBin.
// - Text fields out: the library's GB2312 text becomes a new Java string;
//   byte results are stored as upper-case hexadecimal text.
// - Fields: "Ljava/lang/String;", "I" or "J" on the calling object. All the
//   fields a call stores are looked up (and their strings made) before the
//   first one is written, so a class that lacks one of them gets -62 with
//   every field as it was. The JVM's NoSuchFieldError is cleared: the Java
//   caller sees the code, not an exception. A successful store returns 0.
// - Byte-sized ints must be 0..255 (compared unsigned) and 32-bit values
//   carried in Java longs 0..0xFFFFFFFF; otherwise -8 before anything is
//   called.
// - A negative status of the C function is returned unchanged and no field
//   is written.
// - Every output buffer has the size include/ykReader.h gives as the C
//   function's maximum (api/OutputLimits.h holds the same numbers).
// - No C++ exception leaves a method (yk::api::guarded); a JVM out of memory
//   for a string is -22, the library's code for an allocation failure.
//
// The Java context (JNIEnv pointer and calling object). A JNIEnv pointer is
// valid only on the thread it was handed to, and a local reference such as
// the calling object only until its native call returns; a pair kept for
// the whole process would hand one thread's environment to another. So the
// pair is kept per thread (thread_local): ykSaveJniEnv and every native
// method record the calling thread's most recent pair, and ykSaveJniEnv
// returns the address of that thread's pair. The saved pair is informative
// only and never used to reach Java: each method works with the environment
// and object it was called with.
#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/Export.h"
#include "api/Guard.h"
#include "api/OutputLimits.h"
#include "util/Bytes.h"
#include "util/ErrorCodes.h"
#include "util/Hex.h"
#include "util/TextEncoding.h"

namespace err = yk::err;
namespace limit = yk::api::limit;

// The calling thread's Java context.
struct YkJniContext {
    JNIEnv* env;
    jobject object;
};

namespace {

thread_local YkJniContext callingThread{nullptr, nullptr};

YkJniContext* saveContext(JNIEnv* env, jobject object) noexcept {
    callingThread.env = env;
    callingThread.object = object;
    return &callingThread;
}

// Runs a method's body: records the context, and turns any C++ exception
// into a code.
template <typename Body>
jint bridged(JNIEnv* env, jobject self, Body&& body) noexcept {
    saveContext(env, self);
    return yk::api::guarded([&]() -> int { return body(); });
}

// --- Argument checks -----------------------------------------------------------

bool isByte(jint value) { return static_cast<std::uint32_t>(value) <= 0xFFu; }

template <typename... Ints>
bool areBytes(Ints... values) {
    return (isByte(values) && ...);
}

bool isUint32(jlong value) { return value >= 0 && value <= 0xFFFFFFFFLL; }

// --- JNI references ---------------------------------------------------------------

// Owns a JNI local reference.
class LocalRef {
public:
    LocalRef(JNIEnv* env, jobject ref) : env_(env), ref_(ref) {}
    LocalRef(LocalRef&& other) noexcept : env_(other.env_), ref_(std::exchange(other.ref_, nullptr)) {}
    LocalRef(const LocalRef&) = delete;
    LocalRef& operator=(const LocalRef&) = delete;
    LocalRef& operator=(LocalRef&&) = delete;
    ~LocalRef() {
        if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
    }
    jobject get() const { return ref_; }

private:
    JNIEnv* env_;
    jobject ref_;
};

// Pins a Java string's UTF-16 characters until the end of the scope.
class StringChars {
public:
    StringChars(JNIEnv* env, jstring text) : env_(env), text_(text), chars_(env->GetStringChars(text, nullptr)) {}
    StringChars(const StringChars&) = delete;
    StringChars& operator=(const StringChars&) = delete;
    ~StringChars() {
        if (chars_ != nullptr) env_->ReleaseStringChars(text_, chars_);
    }
    const jchar* get() const { return chars_; }

private:
    JNIEnv* env_;
    jstring text_;
    const jchar* chars_;
};

// --- Conversions -------------------------------------------------------------------

// UTF-8 form of a Java text. -8 for null or for a text that has no UTF-8
// form (an unpaired surrogate, a leading NUL), -22 when the JVM cannot hand
// out the characters.
int utf8Of(JNIEnv* env, jstring text, std::string& out) {
    if (text == nullptr) return err::PARAMETER;
    const jsize length = env->GetStringLength(text);
    StringChars chars(env, text);
    if (chars.get() == nullptr) {
        env->ExceptionClear();
        return err::BUFFER_OVERFLOW;
    }
    const std::u16string utf16(chars.get(), chars.get() + length);
    out = yk::util::utf16ToUtf8(utf16);
    return out.empty() && length > 0 ? err::PARAMETER : 0;
}

// The bytes a hexadecimal Java text stands for: -8 for an odd number of
// characters, else HexToBin's result (-12 empty text, -8 no hex digit).
int bytesOfHex(JNIEnv* env, jstring text, yk::Bytes& out) {
    if (text == nullptr) return err::PARAMETER;
    if (env->GetStringLength(text) % 2 != 0) return err::PARAMETER;
    std::string hex;
    if (const int rc = utf8Of(env, text, hex); rc < 0) return rc;
    // HexToBin writes at most half the characters (one byte more keeps
    // the pointer valid for an empty text, which it refuses with -12).
    yk::Bytes buffer(hex.size() / 2 + 1);
    const int rc = HexToBin(hex.c_str(), buffer.data(), 0);
    if (rc < 0) return rc;
    out.assign(buffer.begin(), buffer.begin() + rc);
    return 0;
}

// Upper-case hexadecimal text of count bytes.
std::string hexOf(const unsigned char* data, int count) {
    return count > 0 ? yk::util::hexEncode(yk::Bytes(data, data + count)) : std::string();
}

// UTF-16 of a UTF-8 text (the library's error messages).
std::u16string utf16OfUtf8(const std::string& utf8) {
    std::u16string out;
    for (const char32_t c : yk::util::utf8ToUtf32(utf8)) {
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            const char32_t v = c - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    return out;
}

jstring newJavaString(JNIEnv* env, const std::u16string& text) {
    return env->NewString(reinterpret_cast<const jchar*>(text.data()), static_cast<jsize>(text.size()));
}

// --- Field stores ---------------------------------------------------------------------

// The fields one call stores on the calling object, written together by
// apply(): every field is looked up and every string made first, so either
// all of them are written (0) or none (-62 a class or field not found, -22
// a string the JVM could not make).
class FieldStores {
public:
    FieldStores(JNIEnv* env, jobject object) : env_(env), object_(object) {}

    // A text of the library (GB2312).
    FieldStores& text(const char* name, const std::string& gb2312) {
        Store s{name, "Ljava/lang/String;"};
        s.text = yk::util::gb2312ToUtf16(gb2312);
        stores_.push_back(std::move(s));
        return *this;
    }
    // Bytes, stored as their upper-case hexadecimal text.
    FieldStores& hex(const char* name, const unsigned char* data, int count) {
        Store s{name, "Ljava/lang/String;"};
        const std::string h = hexOf(data, count);
        s.text.assign(h.begin(), h.end());
        stores_.push_back(std::move(s));
        return *this;
    }
    FieldStores& integer(const char* name, jint value) {
        Store s{name, "I"};
        s.intValue = value;
        stores_.push_back(std::move(s));
        return *this;
    }
    FieldStores& longValue(const char* name, jlong value) {
        Store s{name, "J"};
        s.longValue = value;
        stores_.push_back(std::move(s));
        return *this;
    }

    int apply() {
        if (object_ == nullptr) return err::PROPERTY_NOT_FOUND;
        const LocalRef cls(env_, env_->GetObjectClass(object_));
        if (cls.get() == nullptr) {
            env_->ExceptionClear();
            return err::PROPERTY_NOT_FOUND;
        }
        for (Store& s : stores_) {
            s.id = env_->GetFieldID(static_cast<jclass>(cls.get()), s.name, s.signature);
            if (s.id == nullptr) {
                env_->ExceptionClear();  // NoSuchFieldError
                return err::PROPERTY_NOT_FOUND;
            }
        }
        std::vector<LocalRef> strings;
        strings.reserve(stores_.size());
        for (Store& s : stores_) {
            if (s.signature[0] != 'L') continue;
            const jstring str = newJavaString(env_, s.text);
            if (str == nullptr) {
                env_->ExceptionClear();
                return err::BUFFER_OVERFLOW;
            }
            strings.emplace_back(env_, str);
            s.string = str;
        }
        for (const Store& s : stores_) {
            switch (s.signature[0]) {
            case 'L': env_->SetObjectField(object_, s.id, s.string); break;
            case 'I': env_->SetIntField(object_, s.id, s.intValue); break;
            default: env_->SetLongField(object_, s.id, s.longValue); break;
            }
        }
        return 0;
    }

private:
    struct Store {
        const char* name;
        const char* signature;
        std::u16string text{};
        jint intValue = 0;
        jlong longValue = 0;
        jfieldID id = nullptr;
        jstring string = nullptr;
    };

    JNIEnv* env_;
    jobject object_;
    std::vector<Store> stores_;
};

// Calls a C function with a text output of `size` characters; on success
// stores the text into the field and returns the store's status.
template <typename Call>
int textField(JNIEnv* env, jobject self, const char* field, std::size_t size, Call&& call) {
    std::vector<char> text(size, '\0');
    const int rc = call(text.data());
    if (rc < 0) return rc;
    text.back() = '\0';
    return FieldStores(env, self).text(field, text.data()).apply();
}

// The same for a byte output whose count the function returns; the field
// gets the bytes as hexadecimal text.
// The buffer is not cleared: only the bytes the function reports are read,
// and a large size asked for by the caller (a configuration read) costs no
// more than the pages the function fills.
template <typename Call>
int hexField(JNIEnv* env, jobject self, const char* field, std::size_t size, Call&& call) {
    const std::unique_ptr<unsigned char[]> bytes(new unsigned char[size]);
    const int rc = call(bytes.get());
    if (rc < 0) return rc;
    const std::size_t count = static_cast<std::size_t>(rc) < size ? static_cast<std::size_t>(rc) : size;
    return FieldStores(env, self).hex(field, bytes.get(), static_cast<int>(count)).apply();
}

// A Java text passed on to a C function as UTF-8 (call(const char*)).
template <typename Call>
int withText(JNIEnv* env, jstring text, Call&& call) {
    std::string utf8;
    if (const int rc = utf8Of(env, text, utf8); rc < 0) return rc;
    return call(utf8.c_str());
}

}  // namespace

// Records the calling thread's Java context; returns the address of the
// thread's pair (see the top of this file).
YK_EXPORT YkJniContext* ykSaveJniEnv(JNIEnv* env, jobject object) { return saveContext(env, object); }

// --- Device -----------------------------------------------------------------------------

YK_EXPORT jlong JNICALL Java_com_ykcard_Reader_ykDevOpen(JNIEnv* env, jobject self, jstring port,
                                                         jstring parameters) {
    std::uint64_t handle = 0;
    const jint rc = bridged(env, self, [&]() -> int {
        // A null port is the C function's own -8; null parameters are
        // allowed there (USB).
        std::string portText, parameterText;
        if (port != nullptr) {
            if (const int r = utf8Of(env, port, portText); r < 0) return r;
        }
        if (parameters != nullptr) {
            if (const int r = utf8Of(env, parameters, parameterText); r < 0) return r;
        }
        return ykDevOpen(port != nullptr ? portText.c_str() : nullptr,
                         parameters != nullptr ? parameterText.c_str() : nullptr, &handle);
    });
    return rc < 0 ? static_cast<jlong>(rc) : static_cast<jlong>(handle);
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykDevClose(JNIEnv* env, jobject self, jlong handle) {
    return bridged(env, self, [&] { return ykDevClose(handle); });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykDevGetHardwareVer(JNIEnv* env, jobject self, jlong handle) {
    return bridged(env, self, [&] {
        return textField(env, self, "strHardwardVer", limit::kVersionText,
                         [&](char* out) { return ykDevGetHardwareVer(handle, out); });
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykDevGetSerialNumber(JNIEnv* env, jobject self, jlong handle) {
    return bridged(env, self, [&] {
        return textField(env, self, "strSerialNumber", limit::kSerialNumberText,
                         [&](char* out) { return ykDevGetSerialNumber(handle, out); });
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykDevGetRemark(JNIEnv* env, jobject self, jlong handle) {
    return bridged(env, self, [&] {
        return textField(env, self, "strRemark", limit::kRemarkText,
                         [&](char* out) { return ykDevGetRemark(handle, out); });
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykDevBeep(JNIEnv* env, jobject self, jlong handle, jint p1, jint p2,
                                                        jint p3) {
    return bridged(env, self, [&] {
        if (!areBytes(p1, p2, p3)) return err::PARAMETER;
        return ykDevBeep(handle, p1, p2, p3);
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykDevLed(JNIEnv* env, jobject self, jlong handle, jint led1,
                                                       jint led2, jint led3, jint led4) {
    return bridged(env, self, [&] {
        if (!areBytes(led1, led2, led3, led4)) return err::PARAMETER;
        return ykDevLed(handle, led1, led2, led3, led4);
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykDevReadConfig(JNIEnv* env, jobject self, jlong handle,
                                                              jint offset, jint length) {
    return bridged(env, self, [&] {
        // The function writes at most `length` bytes. A length of 0 reads
        // nothing (an empty text), a negative one is the function's own
        // error; either gets a one-byte buffer that stays unused.
        const std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 1;
        return hexField(env, self, "strConfigData", size,
                        [&](unsigned char* out) { return ykDevReadConfig(handle, offset, length, out); });
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykDevWriteConfig(JNIEnv* env, jobject self, jlong handle,
                                                               jint offset, jstring dataHex) {
    return bridged(env, self, [&] {
        yk::Bytes data;
        if (const int rc = bytesOfHex(env, dataHex, data); rc < 0) return rc;
        return ykDevWriteConfig(handle, offset, static_cast<int>(data.size()), data.data());
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykDevSetBaud(JNIEnv* env, jobject self, jlong handle, jint rate) {
    return bridged(env, self, [&] { return ykDevSetBaud(handle, rate); });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykDevSetTransferMode(JNIEnv* env, jobject self, jlong handle,
                                                                   jint mode) {
    return bridged(env, self, [&] { return ykDevSetTransferMode(handle, mode); });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykDevRFControl(JNIEnv* env, jobject self, jlong handle, jint value) {
    return bridged(env, self, [&] { return ykDevRFControl(handle, value); });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykGetCardStatus(JNIEnv* env, jobject self, jlong handle, jint slot) {
    return bridged(env, self, [&] {
        int status = 0;
        const int rc = ykGetCardStatus(handle, slot, &status);
        if (rc < 0) return rc;
        return FieldStores(env, self).integer("iCardStatus", status).apply();
    });
}

// --- Processor cards -------------------------------------------------------------------

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykSmartCardResetHex(JNIEnv* env, jobject self, jlong handle,
                                                                  jint slot, jint option) {
    return bridged(env, self, [&] {
        if (!areBytes(slot, option)) return err::PARAMETER;
        unsigned char answer[limit::kResetAnswer] = {};
        const int rc = ykSmartCardReset_EXT(handle, slot, answer, option);
        if (rc < 0) return rc;
        // Card type, serial-number length n, n bytes, answer-to-reset
        // length L, L bytes. An answer shorter than its own lengths say is
        // a format error, and nothing is stored.
        const std::size_t count = static_cast<std::size_t>(rc);
        if (count < 3) return err::FRAME_FORMAT;
        const std::size_t serialLength = answer[1];
        if (3 + serialLength > count) return err::FRAME_FORMAT;
        const std::size_t atrLength = answer[2 + serialLength];
        if (3 + serialLength + atrLength > count) return err::FRAME_FORMAT;

        FieldStores stores(env, self);
        stores.integer("iCardType", answer[0]);
        if (serialLength > 0) stores.hex("strCardUid", answer + 2, static_cast<int>(serialLength));
        if (atrLength > 0) stores.hex("strAtr", answer + 3 + serialLength, static_cast<int>(atrLength));
        return stores.apply();
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykSmartCardPowerDown(JNIEnv* env, jobject self, jlong handle,
                                                                   jint slot) {
    return bridged(env, self, [&] { return ykSmartCardPowerDown(handle, slot); });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykSmartCardCommandHEX(JNIEnv* env, jobject self, jlong handle,
                                                                    jint slot, jstring commandHex) {
    return bridged(env, self, [&] {
        if (!isByte(slot)) return err::PARAMETER;
        return withText(env, commandHex, [&](const char* command) {
            return textField(env, self, "strApduResult", limit::hexText(limit::kApduAnswer), [&](char* out) {
                return ykSmartCardCommand_HEXEXT(handle, slot, command, out);
            });
        });
    });
}

// --- Contactless cards -----------------------------------------------------------------

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykOpenCard(JNIEnv* env, jobject self, jlong handle, jint mode) {
    return bridged(env, self, [&] {
        if (!isByte(mode)) return err::PARAMETER;
        unsigned char serial[limit::kUid] = {};
        const int rc = ykOpenCard(handle, mode, serial);
        if (rc < 0) return rc;
        const int count = rc < static_cast<int>(limit::kUid) ? rc : static_cast<int>(limit::kUid);
        return FieldStores(env, self)
            .hex("strCardUid", serial, count)
            .integer("iCardType", 0)
            .integer("iCardSak", 0)
            .apply();
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykHalt(JNIEnv* env, jobject self, jlong handle) {
    return bridged(env, self, [&] { return ykHalt(handle); });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykRequest(JNIEnv* env, jobject self, jlong handle, jint mode) {
    return bridged(env, self, [&] {
        std::uint16_t atqa = 0;
        const int rc = ykRequest(handle, mode, &atqa);
        if (rc < 0) return rc;
        return FieldStores(env, self).integer("iCardType", atqa).apply();
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykAnticoll(JNIEnv* env, jobject self, jlong handle) {
    return bridged(env, self, [&] {
        return hexField(env, self, "strCardUid", limit::kUid,
                        [&](unsigned char* out) { return ykAnticoll(handle, out); });
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykSelect(JNIEnv* env, jobject self, jlong handle, jstring serialHex) {
    return bridged(env, self, [&] {
        yk::Bytes serial;
        if (const int rc = bytesOfHex(env, serialHex, serial); rc < 0) return rc;
        std::uint8_t sak = 0;
        const int rc = ykSelect(handle, serial.data(), static_cast<int>(serial.size()), &sak);
        if (rc < 0) return rc;
        return FieldStores(env, self).integer("iCardSak", sak).apply();
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykRats(JNIEnv* env, jobject self, jlong handle) {
    return bridged(env, self, [&] {
        return hexField(env, self, "strAtr", limit::kAts, [&](unsigned char* out) { return ykRats(handle, out); });
    });
}

// --- Mifare Classic --------------------------------------------------------------------

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykMifareAuth(JNIEnv* env, jobject self, jlong handle, jint keyType,
                                                           jint sector, jstring keyHex) {
    return bridged(env, self, [&] {
        if (keyHex == nullptr || env->GetStringLength(keyHex) % 2 != 0) return err::PARAMETER;
        return withText(env, keyHex, [&](const char* key) { return ykMifareAuthHex(handle, keyType, sector, key); });
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykMifareBlockAbs(JNIEnv* env, jobject self, jlong /*handle*/,
                                                               jint sector) {
    return bridged(env, self, [&] { return ykMifareBlockAbs(sector); });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykMifareRead(JNIEnv* env, jobject self, jlong handle, jint block) {
    return bridged(env, self, [&] {
        return hexField(env, self, "strBlockData", limit::kMifareBlock,
                        [&](unsigned char* out) { return ykMifareRead(handle, block, out); });
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykMifareWrite(JNIEnv* env, jobject self, jlong handle, jint block,
                                                            jstring dataHex) {
    return bridged(env, self, [&] {
        yk::Bytes data;
        if (const int rc = bytesOfHex(env, dataHex, data); rc < 0) return rc;
        if (data.size() != limit::kMifareBlock) return err::PARAMETER;
        return ykMifareWrite(handle, block, data.data());
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykMifareInitVal(JNIEnv* env, jobject self, jlong handle, jint block,
                                                              jlong value) {
    return bridged(env, self, [&] {
        if (!isUint32(value)) return err::PARAMETER;
        return ykMifareInitVal(handle, block, static_cast<std::uint32_t>(value));
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykMifareIncrement(JNIEnv* env, jobject self, jlong handle,
                                                                jint block, jlong value) {
    return bridged(env, self, [&] {
        if (!isUint32(value)) return err::PARAMETER;
        return ykMifareIncrement(handle, block, static_cast<std::uint32_t>(value));
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykMifareDecrement(JNIEnv* env, jobject self, jlong handle,
                                                                jint block, jlong value) {
    return bridged(env, self, [&] {
        if (!isUint32(value)) return err::PARAMETER;
        return ykMifareDecrement(handle, block, static_cast<std::uint32_t>(value));
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykMifareReadVal(JNIEnv* env, jobject self, jlong handle,
                                                              jint block) {
    return bridged(env, self, [&] {
        std::uint32_t value = 0;
        const int rc = ykMifareReadVal(handle, block, &value);
        if (rc < 0) return rc;
        return FieldStores(env, self).longValue("lMifareVal", static_cast<jlong>(value)).apply();
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykMifareRestore(JNIEnv* env, jobject self, jlong handle,
                                                              jint block) {
    return bridged(env, self, [&] { return ykMifareRestore(handle, block); });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykMifareTransfer(JNIEnv* env, jobject self, jlong handle,
                                                               jint block) {
    return bridged(env, self, [&] { return ykMifareTransfer(handle, block); });
}

// --- PIN pad, display, voice, magnetic stripe -------------------------------------------

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykKeyPadDownLoadMasterKey(JNIEnv* env, jobject self, jlong handle,
                                                                        jint index, jstring keyHex) {
    return bridged(env, self, [&] {
        return withText(env, keyHex, [&](const char* key) { return ykKeyPadDownLoadMasterKey(handle, index, key); });
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykKeyPadDownLoadWorkkey(JNIEnv* env, jobject self, jlong handle,
                                                                      jint index, jstring keyHex) {
    return bridged(env, self, [&] {
        return withText(env, keyHex, [&](const char* key) { return ykKeyPadDownLoadWorkKey(handle, index, key); });
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykKeyPadActiveKey(JNIEnv* env, jobject self, jlong handle,
                                                                jint masterIndex, jint workIndex) {
    return bridged(env, self, [&] { return ykKeyPadActiveKey(handle, masterIndex, workIndex); });
}

// ykPassGetInputExt(long, int, int, int, String): the enciphered entry with a prompt.
YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykPassGetInputExt__JIIILjava_lang_String_2(
    JNIEnv* env, jobject self, jlong handle, jint seconds, jint p2, jint p3, jstring prompt) {
    return bridged(env, self, [&] {
        return withText(env, prompt, [&](const char* text) {
            return textField(env, self, "strPassword", limit::kPinBlockText,
                             [&](char* out) { return ykPassGetInput(handle, seconds, p2, p3, text, out); });
        });
    });
}

// ykPassGetInputExt(long, int, int, int): the entry in the clear.
YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykPassGetInputExt__JIII(JNIEnv* env, jobject self, jlong handle,
                                                                      jint seconds, jint p2, jint p3) {
    return bridged(env, self, [&] {
        return textField(env, self, "strPassword", limit::kPinText,
                         [&](char* out) { return ykPassGetInputExt(handle, seconds, p2, p3, out); });
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykPassIn(JNIEnv* env, jobject self, jlong handle, jint p2, jint p3,
                                                       jstring text) {
    return bridged(env, self, [&] {
        return withText(env, text, [&](const char* t) { return ykPassIn(handle, p2, p3, t); });
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykPassGet(JNIEnv* env, jobject self, jlong handle) {
    return bridged(env, self, [&] {
        return textField(env, self, "strPassword", limit::kPassGetText,
                         [&](char* out) { return ykPassGet(handle, out); });
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykPassCancel(JNIEnv* env, jobject self, jlong handle) {
    return bridged(env, self, [&] { return ykPassCancel(handle); });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykLcdDispInfo(JNIEnv* env, jobject self, jlong handle, jint row,
                                                            jint column, jstring message) {
    return bridged(env, self, [&] {
        return withText(env, message, [&](const char* text) { return ykLcdDispInfo(handle, row, column, text); });
    });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykLcdDispFixedInfo(JNIEnv* env, jobject self, jlong handle,
                                                                 jint row, jint column, jint message) {
    return bridged(env, self, [&] { return ykLcdDispFixedInfo(handle, row, column, message); });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykLcdClear(JNIEnv* env, jobject self, jlong handle, jint value) {
    return bridged(env, self, [&] { return ykLcdClear(handle, value); });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykLcdCtlBackLight(JNIEnv* env, jobject self, jlong handle,
                                                                jint value) {
    return bridged(env, self, [&] { return ykLcdCtlBackLight(handle, value); });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykVoiceControl(JNIEnv* env, jobject self, jlong handle, jint value) {
    return bridged(env, self, [&] { return ykVoiceControl(handle, value); });
}

YK_EXPORT jint JNICALL Java_com_ykcard_Reader_ykReadMagCard(JNIEnv* env, jobject self, jlong handle,
                                                            jint seconds) {
    return bridged(env, self, [&] {
        if (!isByte(seconds)) return err::PARAMETER;
        return textField(env, self, "strMagCard", limit::kMagCardText,
                         [&](char* out) { return ykReadMagCard(handle, seconds, out); });
    });
}

// --- Messages ----------------------------------------------------------------------------

// The message of a code as a Java string (null only when the JVM has no
// memory for it).
YK_EXPORT jstring JNICALL Java_com_ykcard_Reader_getErrDescription(JNIEnv* env, jobject self, jint code,
                                                                   jint language) {
    saveContext(env, self);
    try {
        std::vector<char> message(1024, '\0');
        getErrDescription(code, language, message.data());
        message.back() = '\0';
        const jstring text = newJavaString(env, utf16OfUtf8(message.data()));
        if (text == nullptr) env->ExceptionClear();
        return text;
    } catch (...) {
        return nullptr;
    }
}
