#pragma once

#include "platform/random/RandomSource.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace kestrivane::platform {

// A random source for tests. Each call takes the next scripted answer: given bytes (whose length
// must equal the count asked for) or a failure. With nothing scripted it counts upwards from the
// byte after the last one handed out (0x00, 0x01, ...), so results are repeatable but not equal.
class ScriptedRandom final : public RandomSource {
public:
    void willReturn(std::vector<std::uint8_t> bytes);
    void willFail();
    // Every call from now on fails (or, with false, follows the script again).
    void failAlways(bool fail = true) { failAlways_ = fail; }

    SecureBytes bytes(std::size_t count) override;

    std::size_t calls() const { return calls_; }

private:
    std::deque<std::optional<std::vector<std::uint8_t>>> script_;
    bool failAlways_ = false;
    std::uint8_t next_ = 0;
    std::size_t calls_ = 0;
};

} // namespace kestrivane::platform
