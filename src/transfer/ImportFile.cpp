/*
 * Recognises an import file by its content and hands it to the matching reader. The single
 * detection routine checks the size, looks at the first meaningful character and parses JSON where
 * it finds any; readImportFile reuses that parsed tree instead of parsing again. Refused entries
 * travel inside the returned batch, while trouble with the file as a whole is thrown. Loading from
 * disk is a separate step that applies the same size limit.
 */
#include "transfer/ImportFile.h"

#include "transfer/Formats.h"
#include "transfer/Migration.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrivane::transfer {

namespace {

using json::Json;

// Only moves the start of the view, so the result still points into the caller's buffer. The byte
// order mark is looked for once, before any white space.
std::string_view withoutLeadingSpace(std::string_view file) {
    if (file.starts_with("\xEF\xBB\xBF")) // a byte order mark some editors write
        file.remove_prefix(3);
    while (!file.empty() &&
           (file.front() == ' ' || file.front() == '\t' || file.front() == '\r' || file.front() == '\n'))
        file.remove_prefix(1);
    return file;
}

// The prefix must be given in lower case, since only the text is folded.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// The format, and the parsed JSON for the formats that are JSON.
ImportFormat detect(std::string_view file, Json& parsed) {
    // Checked before parsing, so that an oversized file never costs a JSON tree.
    if (file.size() > maxImportBytes)
        throw TransferError(TransferError::Case::tooLarge);
    const std::string_view text = withoutLeadingSpace(file);
    if (text.empty())
        throw TransferError(TransferError::Case::unrecognisedFormat, "it is empty");
    if (text.front() == '{' || text.front() == '[') {
        // An opening bracket or brace commits to JSON: if parsing fails, the file is reported as
        // damaged and no other format is tried.
        parsed = json::parse(text, "the file");
        if (parsed.is_array())
            return ImportFormat::andOtpPlain;
        // The tests run in this order and the first match wins.
        if (formats::looksLikeAegis(parsed))
            return formats::isEncryptedAegis(parsed) ? ImportFormat::aegisEncrypted
                                                     : ImportFormat::aegisPlain;
        if (formats::looksLikeTwoFas(parsed))
            return formats::isEncryptedTwoFas(parsed) ? ImportFormat::twoFasEncrypted
                                                      : ImportFormat::twoFasPlain;
        if (formats::looksLikeFreeOtpPlus(parsed))
            return ImportFormat::freeOtpPlus;
        throw TransferError(
            TransferError::Case::unrecognisedFormat,
            "it is JSON, but not an Aegis vault, a 2FAS backup, an andOTP backup or a FreeOTP+ backup");
    }
    if (startsWithNoCase(text, "otpauth://") || startsWithNoCase(text, "otpauth-migration:") ||
        text.front() == '#')
        return ImportFormat::otpauthUris;
    // Gets the whole file rather than the stripped text, because its header fields sit at fixed
    // offsets from the very first byte. This test comes last since it has only a length and a
    // number range to go by.
    if (formats::looksLikeEncryptedAndOtp(file))
        return ImportFormat::andOtpEncrypted;
    throw TransferError(TransferError::Case::unrecognisedFormat);
}

} // namespace

// Does the full detection, JSON parsing included, and drops the tree, so it can also throw for
// damaged or oversized files.
ImportFormat detectFormat(std::string_view file) {
    Json parsed;
    return detect(file, parsed);
}

bool isEncrypted(ImportFormat format) {
    return format == ImportFormat::aegisEncrypted || format == ImportFormat::twoFasEncrypted ||
           format == ImportFormat::andOtpEncrypted;
}

const char* formatName(ImportFormat format) {
    switch (format) {
    case ImportFormat::otpauthUris:
        return "otpauth URIs";
    case ImportFormat::aegisPlain:
        return "Aegis vault (plain)";
    case ImportFormat::aegisEncrypted:
        return "Aegis vault (encrypted)";
    case ImportFormat::twoFasPlain:
        return "2FAS backup (plain)";
    case ImportFormat::twoFasEncrypted:
        return "2FAS backup (encrypted)";
    case ImportFormat::andOtpPlain:
        return "andOTP backup (plain)";
    case ImportFormat::andOtpEncrypted:
        return "andOTP backup (encrypted)";
    case ImportFormat::freeOtpPlus:
        return "FreeOTP+ backup";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

// The password source is passed on without being called here; plain andOTP, FreeOTP+ and URI
// readers do not receive it at all.
ImportBatch readImportFile(std::string_view file, const PasswordSource& password, otp::UnixTime now) {
    Json parsed;
    const ImportFormat format = detect(file, parsed);
    ImportBatch batch;
    switch (format) {
    case ImportFormat::otpauthUris:
        // Without a byte order mark, which would stick to the first URI; the lines keep their numbers.
        batch = formats::readUriList(file.starts_with("\xEF\xBB\xBF") ? file.substr(3) : file, now);
        break;
    case ImportFormat::aegisPlain:
    case ImportFormat::aegisEncrypted:
        batch = formats::readAegis(parsed, password, now);
        break;
    case ImportFormat::twoFasPlain:
    case ImportFormat::twoFasEncrypted:
        batch = formats::readTwoFas(parsed, password, now);
        break;
    case ImportFormat::andOtpPlain:
        batch = formats::readAndOtp(parsed, now, "andOTP backup (plain)");
        break;
    case ImportFormat::andOtpEncrypted:
        batch = formats::readAndOtpEncrypted(file, password, now);
        break;
    case ImportFormat::freeOtpPlus:
        batch = formats::readFreeOtpPlus(parsed, now);
        break;
    }
    // Replaces whatever format name the reader set, so the batch and formatName agree.
    batch.format = formatName(format);
    return batch;
}

std::string readFileToImport(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Error(path.string() + " cannot be opened: " + std::strerror(errno) + ".");
    struct stat status {};
    // An early way out for regular files. Pipes have no useful size and a file may still grow, so
    // the loop below enforces the limit as well.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::uint64_t>(status.st_size) > maxImportBytes) {
        ::close(fd);
        throw TransferError(TransferError::Case::tooLarge);
    }
    std::string content;
    char buffer[1 << 16];
    // A file of exactly the limit gets one more read to find its end. The content can exceed the
    // limit by at most one buffer, 65,536 bytes, before the loop stops.
    while (content.size() <= maxImportBytes) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Saved first, since close may overwrite errno.
            const int error = errno;
            ::close(fd);
            throw Error(path.string() + " cannot be read: " + std::strerror(error) + ".");
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (content.size() > maxImportBytes)
        throw TransferError(TransferError::Case::tooLarge);
    return content;
}

} // namespace kestrivane::transfer
