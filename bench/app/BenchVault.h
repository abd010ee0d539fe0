#pragma once

#include "otp/AuthToken.h"

#include <string>
#include <vector>

namespace kestrivane::bench {

// A vault of `count` time-based tokens with distinct issuers, a mix of 6 and 8 digits and of
// the three hashes, like a large real list.
inline std::vector<otp::AuthToken> benchTokens(int count) {
    static const char* const secrets[] = {"JBSWY3DPEHPK3PXP", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ",
                                          "KRSXG5CTMVRXEZLUKN2XAZLSKNSWG4TF"};
    std::vector<otp::AuthToken> tokens;
    tokens.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        otp::AuthToken t;
        t.id = otp::Uuid::random();
        t.issuer = "Service " + std::to_string(10000 + i);
        t.account = "user" + std::to_string(i) + "@example.com";
        t.secretBase32 = secrets[i % 3];
        t.algorithm = otp::allAlgorithms[static_cast<std::size_t>(i % 3)];
        t.digits = i % 4 == 0 ? 8 : 6;
        t.period = 30;
        t.createdAt = 788918400.0;
        tokens.push_back(std::move(t));
    }
    return tokens;
}

} // namespace kestrivane::bench
