#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "util/Bytes.h"

namespace yk::reader::command {

// One request to the reader and, after the exchange, its answer. The
// protocols turn it into a frame and store the answer data and the mapped
// device status back into it.
class Command {
public:
    explicit Command(int code);
    Command(int code, Bytes data);
    virtual ~Command();

    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    int code() const { return code_; }
    void setCode(int code) { code_ = code; }

    // 0 at creation; after an exchange whose device status was not 0, the
    // library code mapped from it. A negative status makes execute refuse
    // to send the command again.
    int status() const { return status_; }
    void setStatus(int status) { status_ = status; }

    const Bytes& data() const { return data_; }
    const Bytes& answer() const { return answer_; }
    void setAnswer(Bytes answer) { answer_ = std::move(answer); }

    // Data builders: multi-byte numbers go big-endian.
    Command& addByte(int value);
    Command& addU16(int value);
    Command& addU32(std::uint32_t value);
    Command& addBytes(const Bytes& bytes);
    Command& addBytes(const std::uint8_t* bytes, std::size_t count);
    Command& addText(const std::string& text);
    // One length byte (low 8 bits of the count), then the bytes.
    Command& addLengthPrefixed(const Bytes& bytes);
    Command& addLengthPrefixed(const std::string& text);

private:
    int code_;
    int status_ = 0;
    Bytes data_;
    Bytes answer_;
};

using CommandPtr = std::unique_ptr<Command>;

}  // namespace yk::reader::command
