#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrivane::transfer::protobuf {

// The protocol buffer wire format, as far as the transfer codes need it: varints, 64-bit and
// 32-bit fixed values and length-delimited fields. Groups (wire types 3 and 4) are not read.
enum class WireType : std::uint8_t { varint = 0, fixed64 = 1, lengthDelimited = 2, fixed32 = 5 };

// One field as it stands on the wire. `bytes` points into the message being read.
struct Field {
    std::uint32_t number = 0;
    WireType type = WireType::varint;
    std::uint64_t value = 0; // varint, fixed64 and fixed32
    std::string_view bytes;  // length-delimited
};

// Walks the fields of one message. Every length is checked against what is left, so a reader
// never looks past the end; a malformed message makes next() return nothing and sets failed().
class Reader {
public:
    explicit Reader(std::string_view message)
        : rest_(message) {}

    // The next field, or nothing at the end of the message or on the first malformed byte.
    std::optional<Field> next();
    bool failed() const { return failed_; }

private:
    std::optional<std::uint64_t> varint();
    std::optional<Field> fail();

    std::string_view rest_;
    bool failed_ = false;
};

// Appends fields to a message.
class Writer {
public:
    void varint(std::uint32_t number, std::uint64_t value);
    void bytes(std::uint32_t number, std::string_view value);
    void bytes(std::uint32_t number, std::span<const std::uint8_t> value);

    const std::string& message() const { return message_; }
    std::string& message() { return message_; }

private:
    void rawVarint(std::uint64_t value);
    std::string message_;
};

} // namespace kestrivane::transfer::protobuf
