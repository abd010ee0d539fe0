#pragma once

#include "common/SecureBytes.h"
#include "otp/OTPGenerator.h"
#include "transfer/ImportBatch.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kestrivane::transfer {

// Gives the password of an encrypted file; asked at most once per file, and only for a file
// that is encrypted. Throws when there is none (TransferError::passwordNeeded, or the caller's own
// error).
using PasswordSource = std::function<SecureBytes()>;

// The files an import reads, told apart by their content, never by their name.
enum class ImportFormat {
    otpauthUris,     // text: otpauth:// and otpauth-migration:// URIs, one a line
    aegisPlain,      // Aegis vault JSON with an unencrypted "db"
    aegisEncrypted,  // Aegis vault JSON with password slots
    twoFasPlain,     // 2FAS backup (.2fas)
    twoFasEncrypted, // 2FAS backup with "servicesEncrypted"
    andOtpPlain,     // andOTP JSON array
    andOtpEncrypted, // andOTP: iterations, salt, nonce, ciphertext, tag
    freeOtpPlus,     // FreeOTP+ JSON
};

// Throws TransferError::unrecognisedFormat.
ImportFormat detectFormat(std::string_view file);
bool isEncrypted(ImportFormat format);
// "Aegis vault (encrypted)" and so on.
const char* formatName(ImportFormat format);

// Every entry of the file: tokens and refusals. Throws TransferError when the file as a whole
// cannot be read (damaged, tampered with, wrong password, too large, not recognised): nothing is
// imported then.
ImportBatch readImportFile(std::string_view file, const PasswordSource& password,
                           otp::UnixTime now = otp::UnixTime::now());

// The bytes of a file to import. Throws TransferError::tooLarge beyond maxImportBytes without
// reading it all, and Error when it cannot be opened or read.
std::string readFileToImport(const std::filesystem::path& path);

} // namespace kestrivane::transfer
