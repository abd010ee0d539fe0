#pragma once

#include "common/Error.h"

#include <string>

namespace kestrivane::transfer {

// Why a whole file or code could not be imported or exported. Nothing was imported or written
// then. Each case has a fixed message; some add what exactly was wrong after it.
enum class TransferErrorCase {
    unrecognisedFormat, // "The file is not in a format that can be imported: ..."
    tooLarge,           // "The file is larger than 64 MiB; no authenticator's export is that big."
    damaged,            // "The file is damaged or incomplete: ..."
    passwordNeeded,     // "The file is encrypted and no password was given."
    wrongPassword,      // "The password is wrong, or the encrypted data was changed or damaged."
    unsupported,        // "The file uses something that cannot be read: ..."
    invalidMigration,   // "The otpauth-migration URI is not valid: ..."
    outputExists,       // "... already exists; give --force to replace it."
    writeFailed,        // "The export could not be written: ..."
};

class TransferError : public CaseError<TransferErrorCase> {
public:
    // `detail` completes the messages that end in "..." (a full sentence, without a full stop).
    explicit TransferError(Case errorCase, const std::string& detail = {})
        : CaseError(errorCase, message(errorCase, detail)) {}
    static std::string message(Case errorCase, const std::string& detail);
};

// The largest file an import reads: exports of a thousand tokens with icons stay far below it.
inline constexpr std::size_t maxImportBytes = 64u << 20;

} // namespace kestrivane::transfer
