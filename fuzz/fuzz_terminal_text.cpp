// The escaping of outside text for a terminal on arbitrary bytes: what it gives is well-formed
// UTF-8 without a single character that could act on the terminal, escaping it again changes
// nothing, and text that needed no escaping comes back unchanged. In JSON notation, applied to a
// JSON text, it leaves the same JSON value. The UTF-8 is read back with ICU's decoder, not with
// the escaping's own.
#include "common/TerminalText.h"

#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using kestrivane::isHiddenOnTerminal;
using kestrivane::terminalSafe;

namespace {

// Whether the text is well-formed UTF-8 and holds no character that terminalSafe() escapes.
bool isSafe(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || isHiddenOnTerminal(static_cast<char32_t>(c)))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string shown = terminalSafe(text);
    if (!isSafe(shown))
        std::abort();
    if (terminalSafe(shown) != shown)
        std::abort();
    if (isSafe(text) && shown != text)
        std::abort();
    // Every escape is six visible characters for at most three bytes, and every replacement three
    // bytes for one: nothing is dropped on the way.
    if (shown.size() < size)
        std::abort();

    const nlohmann::json value = nlohmann::json::array({std::string(text)});
    const std::string json = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string escaped = terminalSafe(json, kestrivane::EscapeNotation::json);
    if (!isSafe(escaped) || nlohmann::json::parse(escaped) != nlohmann::json::parse(json))
        std::abort();
    return 0;
}
