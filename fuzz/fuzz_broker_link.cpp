// Reading of kestrivaneauth links from arbitrary text: every input ends in an enrolment, a
// sign-in or a refusal with one of the four link messages, and never in a crash or a throw.
#include "broker/BrokerLinks.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace kestrivane::broker;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const BrokerLink link = readBrokerLink(url);
    if (const auto* refusal = std::get_if<LinkRefusal>(&link)) {
        static const std::array<std::string_view, 4> messages{
            "This is not a Kestrivane Authenticator link.", "This Kestrivane link type is not supported.",
            "The device enrolment link is incomplete.", "The sign-in link is incomplete."};
        bool known = false;
        for (std::string_view message : messages)
            known = known || refusal->message == message;
        if (!known)
            std::abort();
    }
    return 0;
}
