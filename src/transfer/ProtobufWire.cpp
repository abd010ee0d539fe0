/*
 * Reads and writes protocol buffer fields one at a time. The reader consumes its view from the
 * front: a key gives the field number and wire type, and the type decides how the value is taken.
 * A malformed field ends the reading for good. The writer appends the same key and value forms to
 * a string.
 */
#include "transfer/ProtobufWire.h"

namespace kestrivane::transfer::protobuf {

std::optional<std::uint64_t> Reader::varint() {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < 10; ++i) {
        if (rest_.empty())
            return std::nullopt;
        const auto byte = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        // The tenth byte carries the 64th bit only; anything more would not fit.
        if (i == 9 && byte > 1)
            return std::nullopt;
        // Each byte adds seven bits, lowest first: ac 02 gives 44 + (2 << 7) = 300.
        value |= std::uint64_t{byte & 0x7fu} << (7 * i);
        if ((byte & 0x80) == 0)
            return value;
    }
    return std::nullopt;
}

// Dropping the rest as well as setting the flag makes every later next() return nothing.
std::optional<Field> Reader::fail() {
    failed_ = true;
    rest_ = {};
    return std::nullopt;
}

std::optional<Field> Reader::next() {
    if (failed_ || rest_.empty())
        return std::nullopt;
    const std::optional<std::uint64_t> key = varint();
    if (!key)
        return fail();
    const std::uint64_t number = *key >> 3;
    if (number == 0 || number > 0x1fffffff) // field numbers are 1 … 2^29 - 1
        return fail();
    Field field;
    field.number = static_cast<std::uint32_t>(number);
    switch (*key & 7) {
    case 0: {
        const std::optional<std::uint64_t> value = varint();
        if (!value)
            return fail();
        field.type = WireType::varint;
        field.value = *value;
        return field;
    }
    case 1:
    case 5: {
        const std::size_t width = (*key & 7) == 1 ? 8 : 4;
        if (rest_.size() < width)
            return fail();
        // Fixed values are little-endian, whatever the byte order of the machine.
        for (std::size_t i = 0; i < width; ++i)
            field.value |= std::uint64_t{static_cast<std::uint8_t>(rest_[i])} << (8 * i);
        rest_.remove_prefix(width);
        field.type = width == 8 ? WireType::fixed64 : WireType::fixed32;
        return field;
    }
    case 2: {
        const std::optional<std::uint64_t> length = varint();
        // The length is compared in 64 bits before it is narrowed to size_t, so the casts below
        // lose nothing.
        if (!length || *length > rest_.size())
            return fail();
        field.type = WireType::lengthDelimited;
        field.bytes = rest_.substr(0, static_cast<std::size_t>(*length));
        rest_.remove_prefix(static_cast<std::size_t>(*length));
        return field;
    }
    default: // groups, long deprecated, and the unassigned wire types 6 and 7
        return fail();
    }
}

void Writer::rawVarint(std::uint64_t value) {
    // 300 is written as ac 02, and 0 still takes one byte.
    while (value >= 0x80) {
        message_ += static_cast<char>((value & 0x7f) | 0x80);
        value >>= 7;
    }
    message_ += static_cast<char>(value);
}

void Writer::varint(std::uint32_t number, std::uint64_t value) {
    rawVarint(std::uint64_t{number} << 3);
    rawVarint(value);
}

void Writer::bytes(std::uint32_t number, std::string_view value) {
    // The low three bits of the key hold the wire type: field 1 with type 2 gives 0x0a.
    rawVarint((std::uint64_t{number} << 3) | 2);
    rawVarint(value.size());
    message_.append(value);
}

void Writer::bytes(std::uint32_t number, std::span<const std::uint8_t> value) {
    bytes(number, std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
}

} // namespace kestrivane::transfer::protobuf
