/*
 * Turns an error case and its detail into one English sentence for the user. The detail is a
 * clause without a full stop, since most cases add their own; three fixed messages leave it out.
 */
#include "transfer/TransferError.h"

namespace kestrivane::transfer {

std::string TransferError::message(Case errorCase, const std::string& detail) {
    switch (errorCase) {
    case Case::unrecognisedFormat:
        // An empty detail selects the list of known formats.
        return "The file is not in a format that can be imported: " +
               (detail.empty()
                    ? std::string("it is none of otpauth URIs, an otpauth-migration URI, an Aegis vault, "
                                  "a 2FAS backup, an andOTP backup or a FreeOTP+ backup")
                    : detail) +
               ".";
    case Case::tooLarge:
        return "The file is larger than 64 MiB; no authenticator's export is that big.";
    case Case::damaged:
        return "The file is damaged or incomplete: " + detail + ".";
    case Case::passwordNeeded:
        return "The file is encrypted and no password was given.";
    // Authenticated decryption cannot tell a wrong password from changed data, so the message
    // names both.
    case Case::wrongPassword:
        return "The password is wrong, or the encrypted data was changed or damaged.";
    case Case::unsupported:
        return "The file uses something that cannot be read: " + detail + ".";
    case Case::invalidMigration:
        return "The otpauth-migration URI is not valid: " + detail + ".";
    // Here the detail opens the sentence, as the name of what exists.
    case Case::outputExists:
        return detail + " already exists; give --force to replace it.";
    case Case::writeFailed:
        return "The export could not be written: " + detail + ".";
    }
    // Reached only by a value outside the cases above.
    return {};
}

} // namespace kestrivane::transfer
