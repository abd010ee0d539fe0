/*
 * Answers requests from a first-in, first-out script, and from a running counter once the script
 * is empty; the always-fail switch overrides both and leaves the script unconsumed.
 */
#include "platform/random/ScriptedRandom.h"

#include <stdexcept>

namespace kestrivane::platform {

void ScriptedRandom::willReturn(std::vector<std::uint8_t> bytes) {
    script_.emplace_back(std::move(bytes));
}

void ScriptedRandom::willFail() {
    script_.emplace_back(std::nullopt);
}

SecureBytes ScriptedRandom::bytes(std::size_t count) {
    ++calls_;
    const auto fail = [] {
        return RandomError(randomErrorDomain, -1, "The secure random source could not provide the bytes.");
    };
    if (failAlways_)
        throw fail();
    if (!script_.empty()) {
        auto answer = std::move(script_.front());
        script_.pop_front();
        if (!answer)
            throw fail();
        if (answer->size() != count)
            throw std::logic_error("ScriptedRandom: scripted bytes do not match the count asked for");
        return SecureBytes(answer->data(), answer->size());
    }
    SecureBytes result(count);
    // next_ carries over between calls and wraps from 0xff to 0x00: requests for 2 and then 3
    // bytes give 00 01, then 02 03 04.
    for (std::size_t i = 0; i < count; ++i)
        result.data()[i] = next_++;
    return result;
}

} // namespace kestrivane::platform
