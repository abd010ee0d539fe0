#pragma once

#include "otp/AuthToken.h"
#include "otp/OTPGenerator.h"
#include "transfer/ImportBatch.h"

#include <string>
#include <string_view>
#include <vector>

// Transfer codes: otpauth-migration://offline?data=… URIs, whose data is the Base64 of a
// protocol buffer MigrationPayload { repeated OtpParameters otp_parameters = 1; int32 version = 2;
// int32 batch_size = 3; int32 batch_index = 4; int32 batch_id = 5; } with OtpParameters { bytes
// secret = 1; string name = 2; string issuer = 3; Algorithm algorithm = 4; DigitCount digits = 5;
// OtpType type = 6; int64 counter = 7; }. Phones move their tokens with them, a batch of URIs
// shown as QR codes one after the other.
namespace kestrivane::transfer {

// Whether the text, trimmed of white space, begins with the otpauth-migration scheme (any case).
bool isMigrationUri(std::string_view text);

// The entries of one URI. The data may be standard or URL-safe Base64, with or without "=" fill,
// percent-encoded or not. Unknown fields are skipped; the algorithm MD5 and values of the
// enumerations that are not known are refused per entry; an unset algorithm, digit count or type
// (0) reads as SHA1, six digits and TOTP, the period is 30 seconds. Throws
// TransferError::invalidMigration when the URI or its payload is malformed: nothing of it is
// imported then.
ImportBatch readMigrationUri(std::string_view uri, otp::UnixTime now = otp::UnixTime::now());

// The largest number of tokens in one URI of an export: a QR code of ten stays easy to scan.
inline constexpr std::size_t migrationBatchSize = 10;

struct MigrationExport {
    std::vector<std::string> uris;
    // Tokens the format cannot hold: 7 digits, a period other than 30 seconds, a counter above
    // 2^63 - 1, a secret that is not Base32. `entry` counts the tokens given, from 1.
    std::vector<Refusal> refusals;
};

// The tokens as URIs of at most `batchSize` tokens each, all of one batch (one batch id, their
// index and the batch size set).
MigrationExport writeMigrationUris(const std::vector<otp::AuthToken>& tokens,
                                   std::size_t batchSize = migrationBatchSize);

} // namespace kestrivane::transfer
