/*
 * Making a key and signing fail with one and the same error code and text, whatever the arguments,
 * so a caller meets the same HardwareKeyError whichever of the two it tries first.
 */
#include "platform/hardwarekeys/UnavailableHardwareKeyStore.h"

namespace kestrivane::platform {

namespace {
constexpr std::int64_t notConfigured = 1;
}

HardwareKeyStore::Bytes UnavailableHardwareKeyStore::create(std::span<const std::uint8_t>) {
    throw HardwareKeyError(hardwareKeyErrorDomain, notConfigured, "No hardware key store is configured.");
}

HardwareKeyStore::Bytes UnavailableHardwareKeyStore::sign(std::span<const std::uint8_t>,
                                                          std::span<const std::uint8_t>) {
    throw HardwareKeyError(hardwareKeyErrorDomain, notConfigured, "No hardware key store is configured.");
}

} // namespace kestrivane::platform
