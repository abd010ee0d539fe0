// The reader of Aegis vaults on arbitrary JSON text, and the import's detection by content on the
// same bytes: tokens that the vault can store, refusals with reasons, or one TransferError.
#include "TransferFuzzChecks.h"

using namespace kestrivane;
using namespace kestrivane::transfer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzing::checkJsonFormat(data, size, [](const json::Json& root) {
        return formats::readAegis(root, fuzzing::noPassword, fuzzing::now);
    });
}
