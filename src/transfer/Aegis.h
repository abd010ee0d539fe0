#pragma once

#include "common/SecureBytes.h"
#include "otp/AuthToken.h"
#include "otp/OTPGenerator.h"
#include "platform/crypto/Bytes.h"
#include "transfer/ImportBatch.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Aegis vaults: {"version": 1, "header": {"slots": [...], "params": {"nonce", "tag"}}, "db": ...}.
// In a plain vault "db" is the object {"version", "entries": [...]}; in an encrypted one it is the
// Base64 of that object's JSON sealed with AES-256-GCM under a random master key, and each
// password slot holds the master key sealed under a key derived from the password with scrypt.
namespace kestrivane::transfer {

// The scrypt parameters of one password slot.
struct AegisScryptParameters {
    kestrivane::crypto::Bytes salt;
    std::uint64_t n = 1u << 15;
    std::uint32_t r = 8;
    std::uint32_t p = 1;
};

// Turns a slot's parameters into its 32-byte key. The reader calls it once per password slot
// until one opens.
using AegisSlotKeyDerivation = std::function<SecureBytes(const AegisScryptParameters&)>;

// scrypt of the password with the slot's parameters, as Aegis derives slot keys. Throws
// TransferError::unsupported for parameters beyond the limits of TransferCrypto.h.
SecureBytes deriveAegisSlotKey(const SecureBytes& password, const AegisScryptParameters& parameters);

// An encrypted vault's entries, with keys from `derive` (a benchmark passes keys derived before).
ImportBatch readEncryptedAegisVault(std::string_view file, const AegisSlotKeyDerivation& derive,
                                    otp::UnixTime now = otp::UnixTime::now());

struct AegisExport {
    std::string text;
    std::vector<Refusal> refusals; // tokens whose secret is not Base32
};

// A vault of the tokens: encrypted under `password` with one password slot (scrypt with
// `parameters`' cost and a fresh 32-byte salt), or plain when `password` is null.
AegisExport writeAegisVault(const std::vector<otp::AuthToken>& tokens, const SecureBytes* password,
                            AegisScryptParameters parameters = {});

} // namespace kestrivane::transfer
