#pragma once

#include <span>
#include <string_view>

// The commands of kestrivane-auth. Each takes the arguments after its name and returns the exit
// status; it reports a failure by throwing kestrivane::Error (exit 1) or cli::UsageError (exit 2),
// which main() prints. The table that names them is in main.cpp.
namespace kestrivane::cli {

using Arguments = std::span<const std::string_view>;

int generate(Arguments arguments); // Generate.cpp

// The vault commands need Qt, which must not share a process with the statically linked
// libraries of kestrivane-auth. They run in kestrivane-auth-vault, installed next to it, which
// kestrivane-auth replaces itself with (execCompanion, CliSupport.h).
inline constexpr std::string_view listUsage = "list [--at SECONDS] [--json]";
inline constexpr std::string_view addUsage =
    "add URI|-  or  add --secret S|- [--issuer I] [--account A] [--algorithm SHA1|SHA256|SHA512] [--digits 6-8] "
    "[--period 15-90]  or  add --qr IMAGE";
inline constexpr std::string_view deleteUsage = "delete ID";
inline constexpr std::string_view editUsage = "edit ID [--issuer I] [--account A]";
inline constexpr std::string_view nextUsage = "next ID";
inline constexpr std::string_view recoverUsage = "recover [NAME --print | NAME --import]";
inline constexpr std::string_view unlockUsage = "unlock";

// Moving tokens in and out of the vault, in kestrivane-auth-vault (TransferCommands.cpp).
inline constexpr std::string_view importUsage = "import FILE|- [--password-file F] [--dry-run] [--json]";
inline constexpr std::string_view exportUsage =
    "export --format aegis|uris|migration [--plain] [--output FILE | --qr DIR] [--password-file F] [--force]";
int importTokens(Arguments arguments);
int exportTokens(Arguments arguments);

// The broker commands need Qt too. They run in kestrivane-auth-broker, started the same way.
inline constexpr std::string_view openUsage = "open LINK|-|--qr IMAGE [--approve | --deny]";
int openLink(Arguments arguments); // OpenCommand.cpp, in kestrivane-auth-broker
inline constexpr std::string_view statusUsage = "status [--json]";
int brokerStatus(Arguments arguments); // BrokerCommands.cpp, in kestrivane-auth-broker
inline constexpr std::string_view deviceKeyUsage = "device-key init";
int deviceKey(Arguments arguments); // DeviceKeyCommand.cpp, in kestrivane-auth-broker

// The vault commands themselves, in kestrivane-auth-vault (VaultCommands.cpp).
int listTokens(Arguments arguments);
int addToken(Arguments arguments);
int deleteToken(Arguments arguments);
int editToken(Arguments arguments);
int advanceCounter(Arguments arguments);
int recoverTokens(Arguments arguments);  // RecoverCommand.cpp
int unlockKeychain(Arguments arguments); // RecoverCommand.cpp

} // namespace kestrivane::cli
