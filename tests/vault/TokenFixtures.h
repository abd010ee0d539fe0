/*
 * Builders shared by the vault tests: a token, a list reduced to its issuers for short
 * comparisons, and the query that addresses a vault item.
 */
#pragma once

#include "otp/AuthToken.h"
#include "platform/keychain/Keychain.h"

#include <string>
#include <vector>

namespace kestrivane::vault::testing {

// A valid time-based token (RFC 6238's SHA-1 secret) with the given issuer.
inline otp::AuthToken tokenWithIssuer(std::string issuer, std::uint64_t counter = 0,
                                      otp::AuthToken::Kind kind = otp::AuthToken::Kind::totp) {
    otp::AuthToken token;
    // Each call draws a new id, so two tokens with equal issuers are still different tokens. A
    // test that needs two entries with one id copies a token instead.
    token.id = otp::Uuid::random();
    token.kind = kind;
    token.issuer = std::move(issuer);
    token.account = "someone@example.com";
    token.secretBase32 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
    token.counter = counter;
    token.createdAt = 787'000'000.5;
    return token;
}

inline std::vector<std::string> issuersOf(const std::vector<otp::AuthToken>& tokens) {
    std::vector<std::string> issuers;
    for (const auto& token : tokens)
        issuers.push_back(token.issuer);
    return issuers;
}

inline platform::KeychainQuery vaultItem(const std::string& service, const std::string& account = "vault") {
    return {platform::KeychainItemClass::genericPassword, service, account};
}

} // namespace kestrivane::vault::testing
