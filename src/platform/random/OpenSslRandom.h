#pragma once

#include "platform/random/RandomSource.h"

namespace kestrivane::platform {

// Bytes from OpenSSL's RAND_bytes (the process-wide DRBG seeded from the kernel).
class OpenSslRandom final : public RandomSource {
public:
    SecureBytes bytes(std::size_t count) override;
};

} // namespace kestrivane::platform
