/*
 * Runs the device-key command: it picks a keychain, lets the key store selection look for a TPM,
 * and has that TPM store prepare the token for the device key. Both cases without a TPM store end
 * in an exception before prepareToken. A token that is ready already counts as success, so the
 * command can be repeated.
 */
#include "broker/keys/DeviceKeyStoreSelection.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "common/Error.h"
#include "platform/hardwarekeys/HardwareKeyStore.h"
#include "platform/hardwarekeys/tpm/TpmKeyStore.h"
#include "platform/keychain/factory/KeychainFactory.h"
#include "platform/random/OpenSslRandom.h"

#include <iostream>
#include <string>

// kestrivane-auth device-key init: makes the TPM token that holds the device key, ahead of an
// enrolment (which makes it by itself when it is missing).
namespace kestrivane::cli {

int deviceKey(Arguments arguments) {
    const ParsedArguments parsed(arguments, {});
    parsed.requirePositionals({"init"});
    if (parsed.positionals()[0] != "init")
        throw UsageError("the only device-key command is init");

    platform::KeychainSelection selection = platform::makeKeychain();
    if (selection.notice)
        std::cerr << *selection.notice << '\n';
    // Declared before keyStore, as the keychain is, so that both outlive the selection built from
    // them.
    platform::OpenSslRandom random;
    broker::DeviceKeyStoreSelection keyStore = broker::selectDeviceKeyStore(*selection.keychain, random);
    // A store of another kind without a TPM gets its own message; the next check covers falling
    // back to the keychain.
    if (keyStore.kind != broker::DeviceKeyStoreKind::keychain && !keyStore.tpm)
        throw Error("KESTRIVANE_PKCS11_MODULE is set: the device key is made in the token it names, "
                    "not in a TPM token of our own.");
    if (!keyStore.tpm)
        throw Error(keyStore.notice.value_or("No TPM can hold the device key."));

    const auto state = keyStore.tpm->prepareToken();
    std::cout << (state == platform::TpmKeyStore::TokenState::made
                      ? "Made the TPM token \"" + std::string(broker::tpmTokenLabel) +
                            "\" for the device key; its PIN is in the keychain."
                      : "The TPM token \"" + std::string(broker::tpmTokenLabel) +
                            "\" for the device key is ready.")
              << '\n';
    return exitSuccess;
}

} // namespace kestrivane::cli
