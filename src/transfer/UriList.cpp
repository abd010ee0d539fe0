// A text of URIs, one a line: otpauth:// URIs and otpauth-migration:// transfer codes, as other
// authenticators export them and as QR codes carry them.
#include "transfer/UriList.h"

#include "otp/OTPAuthParser.h"
#include "otp/Text.h"
#include "transfer/Formats.h"
#include "transfer/Migration.h"

namespace kestrivane::transfer {

// Works on bytes, not characters, so each byte of a UTF-8 sequence is escaped on its own: "é" (C3
// A9) becomes "%C3%A9".
std::string percentEncoded(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        // char may be signed. Without the cast, a byte from 0x80 up would be negative and index
        // digits out of bounds.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += c;
        } else {
            encoded += '%';
            // High half first: a space, 0x20, gives "%20".
            encoded += digits[byte >> 4];
            encoded += digits[byte & 0x0f];
        }
    }
    return encoded;
}

std::string otpauthUri(const otp::AuthToken& token) {
    std::string uri = "otpauth://";
    uri += otp::rawValue(token.kind);
    uri += '/';
    // The colon between issuer and account is added unencoded, while one inside either text
    // becomes "%3A", so the label splits in one place only. Issuer "My Co" and account "a@b" give
    // "My%20Co:a%40b".
    if (!token.issuer.empty())
        uri += percentEncoded(token.issuer) + ":";
    uri += percentEncoded(token.account);
    uri += "?secret=" + token.secretBase32;
    if (!token.issuer.empty())
        uri += "&issuer=" + percentEncoded(token.issuer);
    uri += "&algorithm=";
    uri += otp::rawValue(token.algorithm);
    uri += "&digits=" + std::to_string(token.digits);
    if (token.kind == otp::AuthToken::Kind::hotp)
        uri += "&counter=" + std::to_string(token.counter);
    else
        uri += "&period=" + std::to_string(token.period);
    return uri;
}

std::string writeUriList(const std::vector<otp::AuthToken>& tokens) {
    std::string text;
    for (const auto& token : tokens)
        text += otpauthUri(token) + "\n";
    return text;
}

namespace formats {

// Consumes text from the front, a line at a time. A line that cannot be read is refused under its
// own number and reading goes on with the next.
ImportBatch readUriList(std::string_view text, otp::UnixTime now) {
    BatchCollector collector("otpauth URIs", now);
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        // Counted before blank and # lines are skipped, so the numbers in refusals match those of
        // a text editor.
        ++lineNumber;
        // The last line may lack a line feed: find then gives npos and the minimum turns it into
        // the end of the text.
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = otp::trimWhitespaceAndNewlines(text.substr(0, end));
        // Steps over the line feed as well, clamped for a last line without one: for "ab", end is
        // 2 and 2 characters are removed, not 3. The view in line stays valid, since only the
        // bounds of text move.
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.empty() || line.front() == '#')
            continue;
        if (isMigrationUri(line)) {
            try {
                ImportBatch codes = readMigrationUri(line, now);
                for (auto& refusal : codes.refusals) {
                    refusal.reason =
                        "entry " + std::to_string(refusal.entry) + " of the transfer code: " + refusal.reason;
                    refusal.entry = lineNumber;
                }
                collector.append(std::move(codes));
            } catch (const TransferError& failure) {
                // A transfer code that is invalid as a whole costs its own line, not the import.
                collector.refuse(lineNumber, "", failure.description());
            }
            continue;
        }
        collector.entry(lineNumber, [&](EntryFields& fields) {
            otp::AuthToken parsed;
            try {
                parsed = otp::OTPAuthParser::parse(line, now);
            } catch (const otp::OTPAuthParserError& failure) {
                // Turns the parser's error into the exception that refuses a single entry.
                throw EntryRefused(failure.description());
            }
            // The parsed token is taken apart into fields again so that it passes through the same
            // collector as the entries of other formats.
            fields.type = otp::rawValue(parsed.kind);
            fields.issuer = parsed.issuer;
            fields.account = parsed.account;
            fields.secretBase32 = parsed.secretBase32;
            fields.algorithm = otp::rawValue(parsed.algorithm);
            fields.digits = parsed.digits;
            fields.period = parsed.period;
            fields.counter = parsed.counter;
        });
    }
    return collector.take();
}

} // namespace formats

} // namespace kestrivane::transfer
