#pragma once

#include "common/Error.h"

namespace kestrivane::crypto {

// A failure of the crypto library: a key it cannot import, or an operation it refused.
class CryptoError : public Error {
public:
    using Error::Error;
};

} // namespace kestrivane::crypto
