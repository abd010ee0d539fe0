#include "otp/Hmac.h"

#include "common/Error.h"

#include <cstring>
#include <openssl/evp.h>
#include <string.h>

namespace kestrivane::otp::detail {

namespace {

constexpr std::size_t maxBlockSize = 128;

[[noreturn]] void fail() {
    throw Error("The HMAC computation failed.");
}

// The digests and one context, per thread, for the life of the thread.
class Digests {
public:
    Digests()
        : sha1_(EVP_MD_fetch(nullptr, "SHA1", nullptr))
        , sha256_(EVP_MD_fetch(nullptr, "SHA256", nullptr))
        , sha512_(EVP_MD_fetch(nullptr, "SHA512", nullptr))
        , context_(EVP_MD_CTX_new()) {}
    ~Digests() {
        EVP_MD_CTX_free(context_);
        EVP_MD_free(sha512_);
        EVP_MD_free(sha256_);
        EVP_MD_free(sha1_);
    }
    Digests(const Digests&) = delete;
    Digests& operator=(const Digests&) = delete;

    const EVP_MD* digest(AuthToken::Algorithm algorithm) const {
        const EVP_MD* md = nullptr;
        switch (algorithm) {
        case AuthToken::Algorithm::sha1:
            md = sha1_;
            break;
        case AuthToken::Algorithm::sha256:
            md = sha256_;
            break;
        case AuthToken::Algorithm::sha512:
            md = sha512_;
            break;
        }
        if (md == nullptr)
            fail();
        return md;
    }
    EVP_MD_CTX* context() const {
        if (context_ == nullptr)
            fail();
        return context_;
    }

private:
    EVP_MD* sha1_;
    EVP_MD* sha256_;
    EVP_MD* sha512_;
    EVP_MD_CTX* context_;
};

Digests& threadDigests() {
    thread_local Digests digests;
    return digests;
}

// Wipes a key-derived buffer on every way out of the function.
template <std::size_t N> struct Wiped {
    std::array<std::uint8_t, N> bytes{};
    Wiped() = default;
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    ~Wiped() { explicit_bzero(bytes.data(), bytes.size()); }
};

void digestInto(EVP_MD_CTX* context, const EVP_MD* md, std::span<const std::uint8_t> first,
                std::span<const std::uint8_t> second, std::uint8_t* out) {
    unsigned int length = 0;
    if (EVP_DigestInit_ex2(context, md, nullptr) != 1 ||
        EVP_DigestUpdate(context, first.data(), first.size()) != 1 ||
        (!second.empty() && EVP_DigestUpdate(context, second.data(), second.size()) != 1) ||
        EVP_DigestFinal_ex(context, out, &length) != 1)
        fail();
}

} // namespace

std::size_t hmac(AuthToken::Algorithm algorithm, std::span<const std::uint8_t> key,
                 std::span<const std::uint8_t> message, std::span<std::uint8_t, maxMacSize> mac) {
    Digests& digests = threadDigests();
    const EVP_MD* md = digests.digest(algorithm);
    EVP_MD_CTX* context = digests.context();
    const auto blockSize = static_cast<std::size_t>(EVP_MD_get_block_size(md));
    const auto macSize = static_cast<std::size_t>(EVP_MD_get_size(md));
    if (blockSize > maxBlockSize || macSize > maxMacSize)
        fail();

    // K0: the key padded with zeros to the block size, or its digest when it is longer.
    Wiped<maxBlockSize> paddedKey;
    if (key.size() > blockSize)
        digestInto(context, md, key, {}, paddedKey.bytes.data());
    else if (!key.empty())
        std::memcpy(paddedKey.bytes.data(), key.data(), key.size());

    Wiped<maxBlockSize> pad;
    for (std::size_t i = 0; i < blockSize; ++i)
        pad.bytes[i] = paddedKey.bytes[i] ^ 0x36;
    Wiped<maxMacSize> inner;
    digestInto(context, md, std::span(pad.bytes).first(blockSize), message, inner.bytes.data());

    for (std::size_t i = 0; i < blockSize; ++i)
        pad.bytes[i] = paddedKey.bytes[i] ^ 0x5c;
    digestInto(context, md, std::span(pad.bytes).first(blockSize), std::span(inner.bytes).first(macSize),
               mac.data());
    return macSize;
}

} // namespace kestrivane::otp::detail
