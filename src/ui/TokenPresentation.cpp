#include "ui/TokenPresentation.h"

namespace kestrivane::ui {

namespace {
std::uint64_t computedCount = 0;
} // namespace

std::uint64_t TokenPresentation::computed() {
    return computedCount;
}

std::string groupedCode(const std::string& code) {
    if (code.size() != 6)
        return code;
    return code.substr(0, 3) + ' ' + code.substr(3);
}

TokenPresentation TokenPresentation::of(const otp::AuthToken& token, otp::UnixTime at) {
    ++computedCount;
    TokenPresentation p;
    try {
        p.code = otp::OTPGenerator::code(token, at);
    } catch (const std::exception&) {
        // The row shows the placeholder instead; the failure itself is not the row's to report.
        p.code = codePlaceholder;
        p.codeFailed = true;
    }
    p.displayCode = groupedCode(p.code);
    p.secondsRemaining = otp::OTPGenerator::secondsRemaining(token, at);
    p.urgent = token.kind == otp::AuthToken::Kind::totp && p.secondsRemaining <= urgentSeconds;
    return p;
}

} // namespace kestrivane::ui
