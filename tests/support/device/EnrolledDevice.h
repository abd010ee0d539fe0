#pragma once

#include "broker/BrokerAuthenticationStore.h"
#include "broker/TestBroker.h"
#include "platform/hardwarekeys/HardwareKeyStore.h"
#include "platform/http/NetworkHttpClient.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "platform/random/OpenSslRandom.h"
#include "platform/settings/MemorySettings.h"
#include "softhsm/SoftHsmToken.h"

#include <memory>
#include <optional>
#include <string>

namespace kestrivane::testsupport {

// One device wired to real backends: HTTPS through Qt to the test broker, the legacy key or a
// P-256 key on a fresh SoftHSM2 token; only the keychain and the settings live in memory. It is
// enrolled as an enrolment leaves a device, on both sides: the broker knows its public key under
// tenant "tenant-1", and the settings name the broker, the tenant, the device and its key.
struct EnrolledDevice {
    // `tokenLabel` names the SoftHSM2 token of a hardware key; none keeps SoftHsmToken's own.
    EnrolledDevice(TestBroker& broker, bool hardwareKey, std::string deviceId,
                   std::optional<std::string> tokenLabel = std::nullopt);
    // The store goes first, then the key store, then its token: one token at a time per process.
    ~EnrolledDevice();
    EnrolledDevice(const EnrolledDevice&) = delete;
    EnrolledDevice& operator=(const EnrolledDevice&) = delete;

    std::string deviceId;
    platform::MemoryKeychain keychain;
    platform::MemorySettings settings;
    platform::OpenSslRandom random;
    std::unique_ptr<SoftHsmToken> token;
    std::unique_ptr<platform::HardwareKeyStore> hardware;
    std::unique_ptr<platform::NetworkHttpClient> http;
    std::unique_ptr<broker::BrokerAuthenticationStore> store;
};

} // namespace kestrivane::testsupport
