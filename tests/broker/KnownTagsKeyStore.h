#pragma once

#include "platform/hardwarekeys/HardwareKeyStore.h"

#include <set>

namespace kestrivane::testsupport {

// A hardware key store that only remembers which tags have a key, for tests of the choices made
// above it (whether a key is found); its "signature" is a fixed marker, not a real one.
class KnownTagsKeyStore final : public platform::HardwareKeyStore {
public:
    static inline const Bytes marker{0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01};

    Bytes create(std::span<const std::uint8_t> tag) override {
        tags_.insert(Bytes(tag.begin(), tag.end()));
        Bytes point(65, 0x11);
        point[0] = 0x04;
        return point;
    }
    bool find(std::span<const std::uint8_t> tag) override {
        return tags_.count(Bytes(tag.begin(), tag.end())) > 0;
    }
    void remove(std::span<const std::uint8_t> tag) override { tags_.erase(Bytes(tag.begin(), tag.end())); }
    Bytes sign(std::span<const std::uint8_t> tag, std::span<const std::uint8_t>) override {
        if (!find(tag))
            throw platform::HardwareKeyError(platform::hardwareKeyErrorDomain, 1, "No key for the tag.");
        ++signatures;
        return marker;
    }
    std::string backendName() const override { return "known tags"; }

    int signatures = 0;

private:
    std::set<Bytes> tags_;
};

} // namespace kestrivane::testsupport
