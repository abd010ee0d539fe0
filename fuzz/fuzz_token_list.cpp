// Decoding of the stored token list from arbitrary bytes: it gives tokens or TokenDecodingError,
// and whatever it reads is written back to a text that reads as the same tokens.
#include "otp/AuthToken.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace kestrivane::otp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<AuthToken> tokens;
    try {
        tokens = decodeTokenList(text);
    } catch (const TokenDecodingError&) {
        return 0;
    }
    const std::string written = encodeTokenList(tokens);
    if (decodeTokenList(written) != tokens || encodeTokenList(decodeTokenList(written)) != written)
        std::abort();
    return 0;
}
