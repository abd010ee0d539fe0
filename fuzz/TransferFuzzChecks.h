#pragma once

// What every reader of outside files must hold to, whatever the bytes: it gives tokens and
// refusals, or one TransferError; and each token it gives is one the vault can store and that
// makes a code.
#include "otp/AuthToken.h"
#include "otp/Base32.h"
#include "otp/OTPGenerator.h"
#include "transfer/Formats.h"
#include "transfer/ImportBatch.h"
#include "transfer/ImportFile.h"
#include "transfer/TransferError.h"

#include <cstdlib>

namespace kestrivane::transfer::fuzzing {

inline const otp::UnixTime now{1'700'000'000.5};

// The password of an encrypted file is never given: key derivations stay out of the fuzz loop.
inline SecureBytes noPassword() {
    throw TransferError(TransferError::Case::passwordNeeded);
}

inline void checkBatch(const ImportBatch& batch) {
    for (const otp::AuthToken& token : batch.tokens) {
        if (token.digits < 6 || token.digits > 8 || token.period < 1 || token.secretBase32.empty())
            std::abort();
        if (otp::Base32::encode(otp::Base32::decode(token.secretBase32).span()) != token.secretBase32)
            std::abort(); // secrets are kept in their canonical form
        if (otp::decodeTokenList(otp::encodeTokenList({token})) != std::vector<otp::AuthToken>{token})
            std::abort();
        (void)otp::OTPGenerator::code(token, now); // throws, and so fails the run, if it cannot
    }
    for (const Refusal& refusal : batch.refusals)
        if (refusal.reason.empty() || refusal.entry == 0)
            std::abort();
}

// Runs a reader and checks what it gives; a TransferError is an answer, anything else a finding.
template <class Read> void check(Read&& read) {
    ImportBatch batch;
    try {
        batch = read();
    } catch (const TransferError&) {
        return;
    }
    checkBatch(batch);
}

// One input of a JSON format's target: the format's reader on the parsed text, and the import's
// detection by content on the same bytes.
template <class ReadFormat>
int checkJsonFormat(const std::uint8_t* data, std::size_t size, ReadFormat&& readFormat) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check([&] { return readFormat(json::parse(text, "the file")); });
    check([&] { return readImportFile(text, noPassword, now); });
    return 0;
}

} // namespace kestrivane::transfer::fuzzing
