/*
 * Builds the byte strings, legacy key pair, keychain query and hardware-key tags that the
 * DeviceKeys tests share. The stored names are spelled out here instead of being taken from
 * DeviceKeys, so a name changed there makes lookups through these helpers miss.
 */
#pragma once

#include "broker/keys/DeviceKeys.h"
#include "platform/crypto/Base64.h"
#include "platform/keychain/Keychain.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrivane::broker::test {

inline Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes fromHex(std::string_view hex) {
    Bytes bytes;
    // Two digits make one byte, and a last unpaired digit is dropped: "abc" gives the single byte
    // 0xab. A pair that does not start with a hex digit generally makes std::stoi throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

inline SecureBytes secretOf(std::string_view hex) {
    const Bytes bytes = fromHex(hex);
    return SecureBytes(bytes.data(), bytes.size());
}

// RFC 8032 section 7.1, test 2: a legacy key whose public key is known independently.
inline constexpr std::string_view legacySecretHex =
    "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
inline constexpr std::string_view legacyPublicHex =
    "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";

inline platform::KeychainQuery legacyItemQuery() {
    return {platform::KeychainItemClass::genericPassword,
            std::string(KESTRIVANE_REVERSE_DOMAIN_PREFIX) + ".authenticator.broker",
            "broker-ed25519-private"};
}

inline Bytes tagFor(std::string_view deviceId) {
    return bytesOf(std::string(KESTRIVANE_REVERSE_DOMAIN_PREFIX) + ".authenticator.broker.p256." +
                   std::string(deviceId));
}

} // namespace kestrivane::broker::test
