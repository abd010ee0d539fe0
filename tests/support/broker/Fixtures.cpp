/*
 * Builds a nested challenge record in which only the identifier, digest and scopes vary; once
 * given to TestBroker::addChallenge(), its "display_digest" is what an approval or denial must
 * repeat and the whole record is what an inspection returns.
 */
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

} // namespace kestrivane::testsupport
