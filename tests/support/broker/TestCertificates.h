#pragma once

#include <filesystem>
#include <string>

namespace kestrivane::testsupport {

// A directory under the system's temporary directory, removed with everything in it.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A certificate authority made at test time, and a server certificate it signed for loopback
// (subject alternative names IP:127.0.0.1 and DNS:localhost). All keys are P-256; all files PEM.
struct TestCertificates {
    std::filesystem::path caCertificateFile;
    std::filesystem::path serverCertificateFile;
    std::filesystem::path serverKeyFile;

    // Writes the three files into `directory`, named after `name`. Throws std::runtime_error
    // when OpenSSL refuses a step.
    static TestCertificates create(const std::filesystem::path& directory, const std::string& name);
};

} // namespace kestrivane::testsupport
