#pragma once

#include "broker/BrokerJson.h"
#include "common/Error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrivane::broker {

// A broker reply that is not a complete challenge record. The description names the first
// member that is missing or of the wrong type.
class BrokerChallengeDecodingError : public Error {
public:
    using Error::Error;
};

// One pending workspace sign-in as the broker describes it. A plain value: decoded whole or not
// at all, never changed afterwards. Identified by `id`.
struct BrokerChallenge {
    // Who is signing in.
    struct Subject {
        enum class CodingKeys { tenantId, companyId, accountId, userId };
        static std::string_view key(CodingKeys key);

        std::string tenantId;
        std::string companyId;
        std::string accountId;
        std::string userId;

        bool operator==(const Subject&) const = default;
    };

    // From where, and for what.
    struct Context {
        enum class CodingKeys {
            clientDevice,
            workspaceId,
            workspaceLabel,
            origin,
            ip,
            location,
            requestedScopes
        };
        static std::string_view key(CodingKeys key);

        std::string clientDevice;
        std::string workspaceId;
        std::string workspaceLabel;
        std::string origin;
        std::string ip;
        std::string location;
        std::vector<std::string> requestedScopes;

        bool operator==(const Context&) const = default;
    };

    enum class CodingKeys { id, subject, context, expiresUnix, displayDigest };
    static std::string_view key(CodingKeys key);

    std::string id;
    Subject subject;
    Context context;
    std::uint64_t expiresUnix = 0; // whole seconds since the Unix epoch
    std::string displayDigest;     // echoed, signed, in the decision

    // Reads the record from a JSON object, in member order; every member is required, texts must
    // be strings, "expires_unix" a whole number from 0 to 2^64-1, "requested_scopes" an array of
    // strings; members not named are ignored. Throws BrokerChallengeDecodingError.
    static BrokerChallenge fromJson(const ReplyJson& json);
    static BrokerChallenge fromJson(const Json& json);
    // The same from JSON text, read as a reply is (parseReply): text that is not JSON, names a
    // member twice or nests too deeply also throws BrokerChallengeDecodingError.
    static BrokerChallenge decode(std::string_view text);

    // Every field under its key, in declaration order.
    Json toJson() const;
    std::string encode() const; // compact JSON text

    // The whole record; identity alone is `id`.
    bool operator==(const BrokerChallenge&) const = default;
};

} // namespace kestrivane::broker
