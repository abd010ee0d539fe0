/*
 * Sorts an import batch into new and already stored tokens, either by comparing it with the list
 * in memory or by saving through the store, and returns the counts, the refusals and the new
 * tokens.
 */
#include "vault/VaultImport.h"

#include "vault/TokenDuplicates.h"
#include "vault/TokenStore.h"

namespace kestrivane::vault {

VaultImportResult importIntoVault(TokenStore& store, transfer::ImportBatch batch, bool dryRun) {
    VaultImportResult result;
    std::vector<otp::AuthToken> alreadyStored;
    if (dryRun) {
        DuplicateSplit split = splitDuplicates(store.tokens(), batch.tokens);
        result.added = std::move(split.fresh);
        alreadyStored = std::move(split.alreadyStored);
    } else {
        TokenStore::AddAllResult added = store.addAll(batch.tokens);
        // addAll reports a failed save through this flag, so the flag is checked before its result
        // is used.
        if (store.lastChangeFailed())
            throw Error(store.lastError().value_or("The token list could not be saved."));
        result.added = std::move(added.added);
        alreadyStored = std::move(added.alreadyStored);
    }
    result.report = {result.added.size(), alreadyStored.size(), std::move(batch.refusals)};
    return result;
}

} // namespace kestrivane::vault
