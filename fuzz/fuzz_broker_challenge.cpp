// Decoding of the broker's challenge reply from arbitrary bytes: it gives the whole record or
// BrokerChallengeDecodingError, and a decoded record encodes to a text that decodes to itself.
#include "broker/BrokerChallenge.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace kestrivane::broker;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    BrokerChallenge challenge;
    try {
        challenge = BrokerChallenge::decode(text);
    } catch (const BrokerChallengeDecodingError&) {
        return 0;
    }
    if (BrokerChallenge::decode(challenge.encode()) != challenge)
        std::abort();
    return 0;
}
