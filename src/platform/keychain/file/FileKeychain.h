#pragma once

#include "platform/keychain/Keychain.h"

#include <filesystem>
#include <string>

namespace kestrivane::platform {

// A keychain of one file per item in a directory only its owner can enter (0700), each file
// readable only by its owner (0600). Every write goes to a temporary file that is flushed to disk
// and then renamed over the item, and the directory is flushed after the rename: a crash or a
// power cut leaves either the old or the new data of an item, never a torn mix. Anything but a
// regular file in an item's place (a FIFO, a device, a link) is refused at once.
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
    // Next to the item: "<item>.lock".
    std::filesystem::path changeLockFile(const KeychainQuery& query) const override;
    std::optional<std::string> itemStamp(const KeychainQuery& query) override;
    std::string itemLocation(const KeychainQuery& query) const override;
    std::string failureDetail() const override { return failureDetail_; }

    const std::filesystem::path& directory() const { return directory_; }
    // The file that holds the item, whether or not it exists. Service and account are encoded so
    // that no text can name a file outside the directory; empty when the name would be too long.
    std::filesystem::path itemPath(const KeychainQuery& query) const;

private:
    KeychainStatus fail(KeychainStatus status, std::string detail) const;
    KeychainStatus failWithErrno(const std::filesystem::path& path) const; // ENOENT: not found
    KeychainStatus ensureDirectory() const;
    KeychainStatus checkExistingItem(const std::filesystem::path& path) const;
    enum class Replace { existingOnly, newOnly };
    KeychainStatus write(const std::filesystem::path& target, const SecureBytes& data, Replace mode) const;

    std::filesystem::path directory_;
    mutable std::string failureDetail_;
};

} // namespace kestrivane::platform
