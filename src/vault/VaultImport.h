#pragma once

#include "otp/AuthToken.h"
#include "transfer/ImportBatch.h"
#include "transfer/ImportReport.h"

#include <vector>

namespace kestrivane::vault {

class TokenStore;

struct VaultImportResult {
    transfer::ImportReport report;
    std::vector<otp::AuthToken> added; // in the file's order
};

// One import into the vault, as the app, the add-token form and the command line do it: the
// batch's tokens that are new added as one change (TokenStore::addAll), its refusals reported.
// A dry run only counts, against the list as the store holds it. Throws Error with the store's
// message when the save failed: then nothing was imported.
VaultImportResult importIntoVault(TokenStore& store, transfer::ImportBatch batch, bool dryRun = false);

} // namespace kestrivane::vault
