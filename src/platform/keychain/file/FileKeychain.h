#pragma once

#include "platform/keychain/Keychain.h"

#include <filesystem>
#include <string>

namespace kestrivane::platform {

// A keychain of one file per item in a directory only its owner can enter (0700), each file
// readable only by its owner (0600). Every write goes to a temporary file that is flushed to disk
// and then renamed over the item, and the directory is flushed after the rename: a crash or a
// power cut leaves either the old or the new data of an item, never a torn mix.
//
// The data is protected by the file permissions alone: there is no passphrase to derive a key
// from, and a key stored next to the data would protect nothing.
class FileKeychain : public Keychain {
public:
    // The directory is created (with its parents) on the first write.
    explicit FileKeychain(std::filesystem::path directory);

    KeychainCopyResult copy(const KeychainQuery& query) override;
    KeychainStatus update(const KeychainQuery& query, const SecureBytes& data) override;
    KeychainStatus add(const KeychainQuery& query, const SecureBytes& data) override;
    KeychainStatus remove(const KeychainQuery& query) override;
    std::string backendName() const override { return "file"; }

    const std::filesystem::path& directory() const { return directory_; }
    // The file that holds the item, whether or not it exists. Service and account are encoded so
    // that no text can name a file outside the directory; empty when the name would be too long.
    std::filesystem::path itemPath(const KeychainQuery& query) const;

private:
    KeychainStatus ensureDirectory() const;
    enum class Replace { existingOnly, newOnly };
    KeychainStatus write(const std::filesystem::path& target, const SecureBytes& data, Replace mode) const;

    std::filesystem::path directory_;
};

} // namespace kestrivane::platform
