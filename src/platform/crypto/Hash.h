#pragma once

#include "platform/crypto/Bytes.h"

#include <cstdint>
#include <span>

namespace kestrivane::crypto {

// SHA-256 of the bytes: always 32 bytes.
Bytes sha256(std::span<const std::uint8_t> bytes);

} // namespace kestrivane::crypto
