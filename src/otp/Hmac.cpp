// The digest functions used here are deprecated in OpenSSL 3 in favour of EVP, which is too slow
// to start and to call for one short HMAC (see Hmac.h); they remain part of OpenSSL 3's API and run
// the same optimised code.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "otp/Hmac.h"

#include <cstring>
#include <openssl/sha.h>
#include <string.h>

namespace kestrivane::otp::detail {

namespace {

// Wipes a key-derived value on every way out of the function.
template <typename T> struct Wiped {
    T value{};
    Wiped() = default;
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    ~Wiped() { explicit_bzero(&value, sizeof value); }
};

struct Sha1 {
    using Context = SHA_CTX;
    static constexpr std::size_t blockSize = SHA_CBLOCK;
    static constexpr std::size_t size = SHA_DIGEST_LENGTH;
    static void init(Context* c) { SHA1_Init(c); }
    static void update(Context* c, const void* data, std::size_t length) { SHA1_Update(c, data, length); }
    static void final(std::uint8_t* out, Context* c) { SHA1_Final(out, c); }
};

struct Sha256 {
    using Context = SHA256_CTX;
    static constexpr std::size_t blockSize = SHA256_CBLOCK;
    static constexpr std::size_t size = SHA256_DIGEST_LENGTH;
    static void init(Context* c) { SHA256_Init(c); }
    static void update(Context* c, const void* data, std::size_t length) { SHA256_Update(c, data, length); }
    static void final(std::uint8_t* out, Context* c) { SHA256_Final(out, c); }
};

struct Sha512 {
    using Context = SHA512_CTX;
    static constexpr std::size_t blockSize = SHA512_CBLOCK;
    static constexpr std::size_t size = SHA512_DIGEST_LENGTH;
    static void init(Context* c) { SHA512_Init(c); }
    static void update(Context* c, const void* data, std::size_t length) { SHA512_Update(c, data, length); }
    static void final(std::uint8_t* out, Context* c) { SHA512_Final(out, c); }
};

// RFC 2104: H((K0 ^ opad) || H((K0 ^ ipad) || message)), K0 being the key padded with zeros to
// the block size, or its digest (padded) when it is longer than a block.
template <typename Hash>
std::size_t compute(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                    std::uint8_t* mac) {
    static_assert(Hash::size <= maxMacSize);
    Wiped<typename Hash::Context> context;
    Wiped<std::array<std::uint8_t, Hash::blockSize>> paddedKey;
    if (key.size() > Hash::blockSize) {
        Hash::init(&context.value);
        Hash::update(&context.value, key.data(), key.size());
        Hash::final(paddedKey.value.data(), &context.value);
    } else if (!key.empty()) {
        std::memcpy(paddedKey.value.data(), key.data(), key.size());
    }

    Wiped<std::array<std::uint8_t, Hash::blockSize>> pad;
    for (std::size_t i = 0; i < Hash::blockSize; ++i)
        pad.value[i] = paddedKey.value[i] ^ 0x36;
    Wiped<std::array<std::uint8_t, Hash::size>> inner;
    Hash::init(&context.value);
    Hash::update(&context.value, pad.value.data(), pad.value.size());
    Hash::update(&context.value, message.data(), message.size());
    Hash::final(inner.value.data(), &context.value);

    for (std::size_t i = 0; i < Hash::blockSize; ++i)
        pad.value[i] = paddedKey.value[i] ^ 0x5c;
    Hash::init(&context.value);
    Hash::update(&context.value, pad.value.data(), pad.value.size());
    Hash::update(&context.value, inner.value.data(), inner.value.size());
    Hash::final(mac, &context.value);
    return Hash::size;
}

} // namespace

std::size_t hmac(AuthToken::Algorithm algorithm, std::span<const std::uint8_t> key,
                 std::span<const std::uint8_t> message, std::span<std::uint8_t, maxMacSize> mac) {
    switch (algorithm) {
    case AuthToken::Algorithm::sha1:
        return compute<Sha1>(key, message, mac.data());
    case AuthToken::Algorithm::sha256:
        return compute<Sha256>(key, message, mac.data());
    case AuthToken::Algorithm::sha512:
        return compute<Sha512>(key, message, mac.data());
    }
    return compute<Sha1>(key, message, mac.data());
}

} // namespace kestrivane::otp::detail
