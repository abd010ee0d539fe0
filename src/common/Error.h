#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kestrivane {

// Every failure of this system is an exception derived from Error. Its description() is the
// fixed, user-facing message of the failure; stores show it and screens print it unchanged.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& description) : std::runtime_error(description) {}
    std::string description() const { return what(); }
};

// An error of an owner's enumeration of cases, each with one fixed message. The owner declares
// the enumeration before its error class and derives from this with it:
//   enum class OTPErrorCase { ... };
//   class OTPError : public CaseError<OTPErrorCase> { ... static std::string message(Case); };
template <typename CaseType>
class CaseError : public Error {
public:
    using Case = CaseType;
    Case errorCase() const { return case_; }

protected:
    CaseError(Case errorCase, const std::string& message) : Error(message), case_(errorCase) {}

private:
    Case case_;
};

// A failure reported by a platform service (keychain, key store, network), carrying the
// platform's domain and numeric code next to its description.
class PlatformError : public Error {
public:
    PlatformError(std::string domain, std::int64_t code, const std::string& description)
        : Error(description), domain_(std::move(domain)), code_(code) {}
    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }

private:
    std::string domain_;
    std::int64_t code_;
};

} // namespace kestrivane
