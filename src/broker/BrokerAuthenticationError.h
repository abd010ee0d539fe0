#pragma once

#include "common/Error.h"

#include <string>

namespace kestrivane::broker {

// The broker store's own failures around device attestation. Each case has one fixed message,
// the text that ends up in the store's `error`; two errors are equal when their cases are.
class BrokerAuthenticationError : public Error {
public:
    enum class Case { invalidAttestationChallenge, appAttestUnavailable };

    static BrokerAuthenticationError invalidAttestationChallenge() {
        return BrokerAuthenticationError(Case::invalidAttestationChallenge);
    }
    static BrokerAuthenticationError appAttestUnavailable() {
        return BrokerAuthenticationError(Case::appAttestUnavailable);
    }

    Case errorCase() const { return case_; }

    static std::string message(Case errorCase) {
        switch (errorCase) {
        case Case::invalidAttestationChallenge:
            return "The broker supplied an invalid device-attestation challenge.";
        case Case::appAttestUnavailable:
            return "Apple App Attest did not return a usable device attestation.";
        }
        return {};
    }

    friend bool operator==(const BrokerAuthenticationError& a, const BrokerAuthenticationError& b) {
        return a.case_ == b.case_;
    }

private:
    explicit BrokerAuthenticationError(Case errorCase) : Error(message(errorCase)), case_(errorCase) {}

    Case case_;
};

} // namespace kestrivane::broker
