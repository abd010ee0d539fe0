// Transfer codes from arbitrary bytes, once as the payload inside a well-formed URI (so that the
// protocol buffer reader is reached on every run) and once as the URI text itself. What is read
// and can be written again reads back as the same tokens.
#include "TransferFuzzChecks.h"
#include "platform/crypto/Base64.h"
#include "transfer/Migration.h"
#include "transfer/UriList.h"

#include <span>

using namespace kestrivane;
using namespace kestrivane::transfer;

namespace {

std::vector<std::string> identities(const std::vector<otp::AuthToken>& tokens) {
    std::vector<std::string> lines;
    for (const auto& token : tokens)
        lines.push_back(std::string(otp::rawValue(token.kind)) + token.issuer + "\n" + token.account + "\n" +
                        token.secretBase32 + std::string(otp::rawValue(token.algorithm)) +
                        std::to_string(token.digits) + "/" +
                        // a time-based token's counter means nothing and is not written
                        (token.kind == otp::AuthToken::Kind::hotp ? std::to_string(token.counter) : ""));
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    fuzzing::check([&] { return readMigrationUri(bytes, fuzzing::now); });

    const std::string uri = "otpauth-migration://offline?data=" +
                            percentEncoded(crypto::base64Encode(std::span<const std::uint8_t>(data, size)));
    ImportBatch batch;
    try {
        batch = readMigrationUri(uri, fuzzing::now);
    } catch (const TransferError&) {
        return 0;
    }
    fuzzing::checkBatch(batch);
    const MigrationExport written = writeMigrationUris(batch.tokens);
    if (!written.refusals.empty())
        std::abort(); // a token read from a transfer code always fits one
    std::vector<otp::AuthToken> again;
    for (const std::string& code : written.uris)
        for (auto& token : readMigrationUri(code, fuzzing::now).tokens)
            again.push_back(std::move(token));
    if (identities(again) != identities(batch.tokens))
        std::abort();
    return 0;
}
