#pragma once

// The readers of each format, on the parsed file. Internal to the transfer library: callers use
// ImportFile.h, which recognises the format by content.
#include "transfer/ImportFile.h"
#include "transfer/JsonSupport.h"

namespace kestrivane::transfer::formats {

bool looksLikeAegis(const json::Json& root);
bool looksLikeTwoFas(const json::Json& root);
bool looksLikeFreeOtpPlus(const json::Json& root);
bool isEncryptedAegis(const json::Json& root);
bool isEncryptedTwoFas(const json::Json& root);

ImportBatch readAegis(const json::Json& root, const PasswordSource& password, otp::UnixTime now);
ImportBatch readTwoFas(const json::Json& root, const PasswordSource& password, otp::UnixTime now);
ImportBatch readAndOtp(const json::Json& root, otp::UnixTime now, const char* format);
bool looksLikeEncryptedAndOtp(std::string_view file);
ImportBatch readAndOtpEncrypted(std::string_view file, const PasswordSource& password, otp::UnixTime now);
ImportBatch readFreeOtpPlus(const json::Json& root, otp::UnixTime now);
ImportBatch readUriList(std::string_view text, otp::UnixTime now);

// The plain JSON of an Aegis vault's "db" (version 1 to 3) read into a batch.
ImportBatch readAegisDatabase(const json::Json& db, const char* format, otp::UnixTime now);

} // namespace kestrivane::transfer::formats
