#pragma once

#include "platform/hardwarekeys/HardwareKeyStore.h"

namespace kestrivane::platform {

// The store of a device without hardware-backed keys: it holds no keys and cannot make one, so
// enrolment falls back to the legacy key.
class UnavailableHardwareKeyStore final : public HardwareKeyStore {
public:
    Bytes create(std::span<const std::uint8_t> tag) override;           // always throws
    bool find(std::span<const std::uint8_t>) override { return false; } // there are no keys
    void remove(std::span<const std::uint8_t>) override {}              // nothing to remove
    Bytes sign(std::span<const std::uint8_t> tag, std::span<const std::uint8_t> message) override; // throws
    std::string backendName() const override { return "none"; }
    bool configured() const override { return false; }
};

} // namespace kestrivane::platform
