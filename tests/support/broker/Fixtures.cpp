#include "broker/Fixtures.h"

#include <cctype>

namespace kestrivane::testsupport {

Json challengeJson(const std::string& id, const std::string& digest,
                   const std::vector<std::string>& requestedScopes) {
    return Json{
        {"challenge_id", id},
        {"subject",
         {{"tenant_id", "tenant-1"}, {"company_id", "acme"}, {"account_id", "a-7"}, {"user_id", "alice"}}},
        {"context",
         {{"client_device", "Firefox on Linux"},
          {"workspace_id", "w-1"},
          {"workspace_label", "Finance"},
          {"origin", "https://portal.example"},
          {"ip", "203.0.113.7"},
          {"location", "Lyon"},
          {"requested_scopes", requestedScopes}}},
        {"expires_unix", 1893456000},
        {"display_digest", digest}};
}

std::string percentEncoded(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 15]);
        }
    }
    return out;
}

} // namespace kestrivane::testsupport
