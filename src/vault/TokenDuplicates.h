#pragma once

#include "otp/AuthToken.h"

#include <vector>

namespace kestrivane::vault {

// Whether two tokens stand for the same credential: the same secret bytes (however the Base32 is
// written), kind, algorithm, digits, period, issuer and account. Id, counter and creation time do
// not count: a token imported twice is the same token, whatever its counter has reached.
bool isSameToken(const otp::AuthToken& a, const otp::AuthToken& b);

struct DuplicateSplit {
    std::vector<otp::AuthToken> fresh;         // in the order given
    std::vector<otp::AuthToken> alreadyStored; // the same as a stored token or as an earlier candidate
};

// The candidates that are new to `stored`, and those that are not. Linear in both lists.
DuplicateSplit splitDuplicates(const std::vector<otp::AuthToken>& stored,
                               const std::vector<otp::AuthToken>& candidates);

} // namespace kestrivane::vault
