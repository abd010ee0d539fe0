#pragma once

#include "transfer/ImportBatch.h"

#include <string>
#include <vector>

namespace kestrivane::transfer {

// What one import did, as every import reports it.
struct ImportReport {
    std::size_t imported = 0;
    std::size_t alreadyInVault = 0;
    std::vector<Refusal> refused;

    // "3 imported, 1 already in the vault, 2 refused"
    std::string summary() const;
    // One line per refusal: "entry 4, Example (alice): the algorithm MD5 is not supported: ..."
    std::vector<std::string> refusalLines() const;
    // The summary, then each refusal line, joined by "; " and ended by a full stop.
    std::string text() const;
};

} // namespace kestrivane::transfer
