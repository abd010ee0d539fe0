/*
 * Upper-cases, splits and validates UTF-8 text. Case mapping and cluster splitting convert it to
 * UTF-16 for ICU and convert the results back, with ICU failures thrown as exceptions. The
 * conversion replaces ill-formed bytes, so validity is tested on the original bytes instead.
 */
#include "otp/Unicode.h"

#include <memory>
#include <stdexcept>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace kestrivane::otp::unicode {

namespace {

constexpr UChar32 replacementCharacter = 0xFFFD;

// Warnings pass, as they must: ICU sets one when a result fills its buffer exactly and leaves no
// room for a terminating null, which is normal for the buffers here.
void check(UErrorCode status) {
    // ICU fails here only when it cannot allocate; the callers have no other failure to report.
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("ICU: ") + u_errorName(status));
}

std::u16string toUtf16(std::string_view text) {
    std::u16string out(text.size(), u'\0'); // never more UTF-16 units than UTF-8 bytes
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                         static_cast<int32_t>(text.size()), replacementCharacter, nullptr, &status);
    check(status);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string toUtf8(const UChar* text, int32_t length) {
    // A surrogate pair needs only 4 bytes for its two units, so the buffer cannot overflow.
    std::string out(static_cast<std::size_t>(length) * 3, '\0'); // at most 3 bytes per unit
    int32_t written = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, text, length,
                       replacementCharacter, nullptr, &status);
    check(status);
    out.resize(static_cast<std::size_t>(written));
    return out;
}

} // namespace

bool isAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

std::string toUpper(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    std::u16string source = toUtf16(text);
    // Full case mapping can grow the text (ß → SS, ΐ → three code points): ask ICU for the size.
    UErrorCode status = U_ZERO_ERROR;
    // With no buffer ICU only counts, and reports the overflow that is expected here: "straße" has
    // 6 units and needs 7. The empty locale name selects the root locale, so the result does not
    // depend on the machine's settings.
    int32_t needed =
        u_strToUpper(nullptr, 0, source.data(), static_cast<int32_t>(source.size()), "", &status);
    if (status != U_BUFFER_OVERFLOW_ERROR)
        check(status);
    std::u16string upper(static_cast<std::size_t>(needed), u'\0');
    // ICU functions return at once when given a failed status, so the overflow must be cleared
    // before the second call.
    status = U_ZERO_ERROR;
    u_strToUpper(upper.data(), needed, source.data(), static_cast<int32_t>(source.size()), "", &status);
    check(status);
    return toUtf8(upper.data(), needed);
}

std::vector<std::string> graphemeClusters(std::string_view text) {
    std::vector<std::string> clusters;
    if (text.empty())
        return clusters;
    std::u16string source = toUtf16(text);
    UErrorCode status = U_ZERO_ERROR;
    // The iterator reads the source string in place, so that string must outlive it and stay
    // unchanged.
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
        ubrk_open(UBRK_CHARACTER, "", source.data(), static_cast<int32_t>(source.size()), &status),
        &ubrk_close);
    check(status);
    int32_t start = ubrk_first(breaks.get());
    // Each pair of neighbouring boundaries encloses one cluster: "e" followed by U+0301 is two
    // units but one entry.
    for (int32_t end = ubrk_next(breaks.get()); end != UBRK_DONE; start = end, end = ubrk_next(breaks.get()))
        clusters.push_back(toUtf8(source.data() + start, end - start));
    return clusters;
}

bool isValidUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // Truncated and overlong sequences and encoded surrogates all give a negative value. An
        // empty string counts as valid.
        if (c < 0)
            return false;
    }
    return true;
}

} // namespace kestrivane::otp::unicode
