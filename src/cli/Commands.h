#pragma once

#include <span>
#include <string_view>

// The commands of kestrivane-auth. Each takes the arguments after its name and returns the exit
// status; it reports a failure by throwing kestrivane::Error (exit 1) or cli::UsageError (exit 2),
// which main() prints. The table that names them is in main.cpp.
namespace kestrivane::cli {

using Arguments = std::span<const std::string_view>;

int generate(Arguments arguments); // Generate.cpp

} // namespace kestrivane::cli
