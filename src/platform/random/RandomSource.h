#pragma once

#include "common/Error.h"
#include "common/SecureBytes.h"

#include <cstddef>

namespace kestrivane::platform {

// The random source failed to deliver; nothing that needed the bytes may go ahead.
class RandomError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

inline constexpr const char* randomErrorDomain = "KestrivaneRandom";

// The system's cryptographically secure random source. Passed in to whatever needs randomness
// (nonces, keys), so that tests can script it, including its failure.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    // Exactly `count` random bytes, or throws RandomError.
    virtual SecureBytes bytes(std::size_t count) = 0;
};

} // namespace kestrivane::platform
