#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace kestrivane::platform {

// How the TPM is reached: a TCTI configuration string as tpm2-tss reads it ("tabrmd:bus_type=session",
// "device:/dev/tpmrm0").
struct TpmResourceManager {
    std::string tcti;
    bool answers = false;
    // When it does not answer: why, in a few words for a one-line notice.
    std::string reason;
};

// Finds the TPM resource manager that tpm2-pkcs11 will talk to, without talking to the TPM itself:
//  - TPM2_PKCS11_TCTI, when set, is the one tpm2-pkcs11 uses: a "tabrmd" TCTI answers when
//    tpm2-abrmd answers a D-Bus ping under its bus name on its bus (bus_name, bus_type; the
//    system bus by default), a "device" TCTI when its device (default /dev/tpmrm0) can be opened
//    for reading and writing; any other TCTI is taken as given, and the token tells later.
//  - Otherwise tpm2-abrmd on the system bus, then /dev/tpmrm0. A TPM without a resource manager
//    (/dev/tpm0 alone) does not count: tpm2-pkcs11 runs out of TPM object memory on it.
// The D-Bus ping never starts a service, and waits at most `bound`.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
TpmResourceManager findTpmResourceManager(const EnvironmentLookup& environment,
                                          std::chrono::milliseconds bound = std::chrono::seconds(2));
TpmResourceManager findTpmResourceManager(); // from this process's environment

// The tpm2-pkcs11 module in p11-kit's module directory; none when it is not installed.
std::optional<std::string> installedTpm2Pkcs11Module();

// Whether this module path names tpm2-pkcs11 (its file name begins with "libtpm2_pkcs11").
bool isTpm2Pkcs11Module(const std::string& modulePath);

} // namespace kestrivane::platform
