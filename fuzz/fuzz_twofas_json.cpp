// The reader of 2FAS backups on arbitrary JSON text, and the import's detection by content on the
// same bytes: tokens that the vault can store, refusals with reasons, or one TransferError.
#include "TransferFuzzChecks.h"
#include "transfer/Formats.h"
#include "transfer/ImportFile.h"

using namespace kestrivane;
using namespace kestrivane::transfer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzzing::check([&] {
        const json::Json root = json::parse(text, "the file");
        return formats::readTwoFas(root, fuzzing::noPassword, fuzzing::now);
    });
    fuzzing::check([&] { return readImportFile(text, fuzzing::noPassword, fuzzing::now); });
    return 0;
}
