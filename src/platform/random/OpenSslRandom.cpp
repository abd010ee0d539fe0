/*
 * Fills a SecureBytes of the requested size from OpenSSL and turns a refused request into a
 * RandomError.
 */
#include "platform/random/OpenSslRandom.h"

#include <climits>
#include <openssl/err.h>
#include <openssl/rand.h>

namespace kestrivane::platform {

SecureBytes OpenSslRandom::bytes(std::size_t count) {
    SecureBytes result(count);
    if (count == 0)
        return result;
    // RAND_bytes takes an int length, which a larger count would not fit.
    if (count > static_cast<std::size_t>(INT_MAX))
        throw RandomError(randomErrorDomain, -1, "The secure random source could not provide the bytes.");
    if (RAND_bytes(result.data(), static_cast<int>(count)) != 1) {
        const auto code = static_cast<std::int64_t>(ERR_get_error());
        // Drops errors still queued, so a later OpenSSL call on this thread does not report them.
        ERR_clear_error();
        throw RandomError(randomErrorDomain, code, "The secure random source could not provide the bytes.");
    }
    return result;
}

} // namespace kestrivane::platform
