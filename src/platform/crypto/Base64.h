#pragma once

#include "platform/crypto/Bytes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrivane::crypto {

// Standard Base64 (RFC 4648 section 4) with "=" fill and no line breaks.
std::string base64Encode(std::span<const std::uint8_t> bytes);

// Strict standard Base64: the length is a multiple of 4, only the standard alphabet, at most two
// "=" and only at the end; no white space. Anything else is refused (none). Empty text decodes
// to no bytes.
std::optional<Bytes> base64Decode(std::string_view text);

// base64url as every byte string is sent to the broker: standard Base64 with "+" written as "-",
// "/" as "_", and the "=" fill removed.
std::string base64urlEncode(std::span<const std::uint8_t> bytes);

// Reads URL-safe Base64 as received from the broker: "-" becomes "+", "_" becomes "/", "=" is
// appended up to a multiple of 4, then the text is decoded strictly as standard Base64.
std::optional<Bytes> base64urlDecode(std::string_view text);

} // namespace kestrivane::crypto
