/*
 * Puts an import's counts and refusals into words, with text() joining the results of the other
 * two methods into one sentence.
 */
#include "transfer/ImportReport.h"

namespace kestrivane::transfer {

std::string ImportReport::summary() const {
    return std::to_string(imported) + " imported, " + std::to_string(alreadyInVault) +
           " already in the vault, " + std::to_string(refused.size()) + " refused";
}

std::vector<std::string> ImportReport::refusalLines() const {
    std::vector<std::string> lines;
    for (const Refusal& refusal : refused) {
        std::string line = "entry " + std::to_string(refusal.entry);
        // A nameless refusal reads "entry 4: reason", without a stray comma.
        if (!refusal.name.empty())
            line += ", " + refusal.name;
        lines.push_back(line + ": " + refusal.reason);
    }
    return lines;
}

std::string ImportReport::text() const {
    std::string text = summary();
    for (const std::string& line : refusalLines())
        text += "; " + line;
    // With no refusals, this is just the summary and a full stop.
    return text + ".";
}

} // namespace kestrivane::transfer
