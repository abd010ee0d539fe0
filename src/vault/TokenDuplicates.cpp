#include "vault/TokenDuplicates.h"

#include "otp/Base32.h"

#include <string.h>
#include <unordered_set>

namespace kestrivane::vault {

namespace {

void appendField(std::string& key, std::string_view field) {
    key += std::to_string(field.size());
    key += ':';
    key += field;
}

// Every field that makes two tokens the same, each prefixed by its length so that no two
// different tokens give the same key. It holds the secret: wiped by its owner.
std::string identityKey(const otp::AuthToken& token) {
    std::string key;
    key += otp::rawValue(token.kind);
    key += '/';
    key += otp::rawValue(token.algorithm);
    key += '/' + std::to_string(token.digits) + '/' + std::to_string(token.period) + '/';
    appendField(key, token.issuer);
    appendField(key, token.account);
    try {
        const SecureBytes secret = otp::Base32::decode(token.secretBase32);
        key += 'b';
        appendField(key, secret.view());
    } catch (const otp::Base32Error&) {
        // Not Base32, so it makes no code; only the same text is the same secret.
        key += 't';
        appendField(key, token.secretBase32);
    }
    return key;
}

struct WipedKeys {
    std::unordered_set<std::string> keys;
    ~WipedKeys() {
        for (const std::string& key : keys)
            explicit_bzero(const_cast<char*>(key.data()), key.size());
    }
};

} // namespace

bool isSameToken(const otp::AuthToken& a, const otp::AuthToken& b) {
    std::string keyA = identityKey(a), keyB = identityKey(b);
    const bool same = keyA == keyB;
    explicit_bzero(keyA.data(), keyA.size());
    explicit_bzero(keyB.data(), keyB.size());
    return same;
}

DuplicateSplit splitDuplicates(const std::vector<otp::AuthToken>& stored,
                               const std::vector<otp::AuthToken>& candidates) {
    WipedKeys seen;
    seen.keys.reserve(stored.size() + candidates.size());
    for (const auto& token : stored)
        seen.keys.insert(identityKey(token));
    DuplicateSplit split;
    for (const auto& token : candidates) {
        std::string key = identityKey(token);
        const bool isNew = seen.keys.insert(key).second;
        explicit_bzero(key.data(), key.size());
        (isNew ? split.fresh : split.alreadyStored).push_back(token);
    }
    return split;
}

} // namespace kestrivane::vault
