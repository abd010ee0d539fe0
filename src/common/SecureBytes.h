#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string.h>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrivane {

// A byte buffer for secrets (keys, PINs, decoded OTP secrets): it cannot be copied by accident
// and its contents are wiped when it is freed or overwritten.
class SecureBytes {
public:
    SecureBytes() = default;
    explicit SecureBytes(std::size_t size) : bytes_(size) {}
    SecureBytes(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
    explicit SecureBytes(std::string_view text)
        : bytes_(reinterpret_cast<const std::uint8_t*>(text.data()),
                 reinterpret_cast<const std::uint8_t*>(text.data()) + text.size()) {}
    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;
    SecureBytes(SecureBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    SecureBytes& operator=(SecureBytes&& other) noexcept {
        if (this != &other) {
            wipe();
            bytes_ = std::move(other.bytes_);
            other.bytes_.clear();
        }
        return *this;
    }
    ~SecureBytes() { wipe(); }

    // An explicit copy, for the rare place that must keep two (a cache, a test).
    SecureBytes clone() const { return SecureBytes(bytes_.data(), bytes_.size()); }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::span<const std::uint8_t> span() const { return bytes_; }
    std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

    // Grows by wiping and re-allocating, so that no stale copy stays in freed memory.
    void resize(std::size_t size) {
        std::vector<std::uint8_t> grown(size);
        std::copy_n(bytes_.begin(), std::min(size, bytes_.size()), grown.begin());
        wipe();
        bytes_ = std::move(grown);
    }

    void wipe() {
        if (!bytes_.empty())
            explicit_bzero(bytes_.data(), bytes_.size());
        bytes_.clear();
    }

    friend bool operator==(const SecureBytes& a, const SecureBytes& b) { return a.bytes_ == b.bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace kestrivane
