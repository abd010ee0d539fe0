#pragma once

#include <cstdint>
#include <vector>

namespace kestrivane::crypto {

using Bytes = std::vector<std::uint8_t>;

} // namespace kestrivane::crypto
