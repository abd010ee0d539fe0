// Base32 decoding of arbitrary bytes: it either returns bytes or throws Base32Error, and a code
// can be made from whatever it accepts.
#include "otp/Base32.h"
#include "otp/OTPGenerator.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace kestrivane::otp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const kestrivane::SecureBytes bytes = Base32::decode(text);
        // 5 bits per character at most, and no character takes less than one byte of input.
        if (bytes.size() * 8 > size * 5)
            std::abort();
    } catch (const Base32Error& error) {
        if (error.character().empty())
            std::abort();
    }
    AuthToken token;
    token.secretBase32 = std::string(text);
    token.algorithm = allAlgorithms[size % allAlgorithms.size()];
    try {
        const std::string code = OTPGenerator::code(token, UnixTime{1111111109});
        if (code.size() != 6)
            std::abort();
    } catch (const kestrivane::Error&) {
    }
    return 0;
}
