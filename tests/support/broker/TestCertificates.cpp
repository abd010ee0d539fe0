/*
 * Makes a throwaway two-certificate chain with OpenSSL, and a temporary directory that deletes
 * itself. create() generates a CA key and self-signed CA certificate, then a server key and a
 * certificate signed with the CA key, and writes three PEM files. The CA's private key is not
 * written out, so no further certificate can be signed under that CA once create() returns. A step
 * refused by OpenSSL or the file system surfaces as an exception from check().
 */
#include "broker/TestCertificates.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <vector>

namespace kestrivane::testsupport {

namespace {

// Makes a stateless deleter out of an OpenSSL free function, so keys and certificates are released
// even when check() throws halfway.
template <auto Free> struct Deleter {
    template <class T> void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;

void check(bool ok, const char* step) {
    if (!ok)
        throw std::runtime_error(std::string("Making the test certificates failed at ") + step + ".");
}

Key makeKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// The context tells OpenSSL whose key to use: "hash" digests the subject's public key, and
// "keyid:always" copies the issuer's key identifier. The public key must therefore be set first,
// and the CA must already carry its own identifier. X509_add_ext stores a copy, which is why the
// extension is freed here.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "an extension");
    check(X509_add_ext(certificate, extension, -1) == 1, "adding an extension");
    X509_EXTENSION_free(extension);
}

// A null issuer means self-signed, in which case issuerKey must be the subject's own key.
Certificate makeCertificate(EVP_PKEY* subjectKey, const std::string& commonName, X509* issuer,
                            EVP_PKEY* issuerKey, bool authority) {
    Certificate certificate(X509_new());
    check(certificate != nullptr, "X509_new");
    // The field counts from zero, so 2 means X.509 v3, the version that permits extensions.
    check(X509_set_version(certificate.get(), 2) == 1, "the version");

    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "the serial number");
    // With the top bit clear, DER needs no leading zero octet, so the serial stays within 16
    // octets: a first byte of 0xFF becomes 0x7F.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    check(number != nullptr &&
              BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get())) != nullptr,
          "the serial number");
    BN_free(number);

    // Starting an hour in the past tolerates a peer whose clock runs slightly behind.
    check(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr, "not-before");
    check(X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7 * 24 * 3600) != nullptr, "not-after");
    check(X509_set_pubkey(certificate.get(), subjectKey) == 1, "the public key");

    X509_NAME* name = X509_get_subject_name(certificate.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                                     0) == 1,
          "the subject");
    // A self-signed certificate copies its own subject as issuer, so the subject has to be filled
    // in before this.
    X509* signer = issuer ? issuer : certificate.get();
    check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer)) == 1, "the issuer");

    addExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    if (authority) {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always");
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(certificate.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // Signing comes last because the signature covers every field and extension set above.
    // X509_sign returns the signature's length, hence the comparison with zero.
    check(X509_sign(certificate.get(), issuerKey, EVP_sha256()) > 0, "signing");
    return certificate;
}

void writeFile(const std::filesystem::path& path, const std::function<int(FILE*)>& write) {
    FILE* file = std::fopen(path.c_str(), "wb");
    check(file != nullptr, "opening a file");
    const int ok = write(file);
    // fclose is evaluated first, so the file is closed even after a failed write, and errors in
    // flushing buffered data are caught too.
    check(std::fclose(file) == 0 && ok == 1, "writing a file");
}

} // namespace

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrivane-test.XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("Could not make a temporary directory.");
    path_ = buffer.data();
}

TemporaryDirectory::~TemporaryDirectory() {
    // The error_code overload keeps the destructor from throwing; a failed removal just leaves
    // files behind.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

TestCertificates TestCertificates::create(const std::filesystem::path& directory, const std::string& name) {
    const Key caKey = makeKey();
    const Certificate ca = makeCertificate(caKey.get(), name + " test CA", nullptr, caKey.get(), true);
    const Key serverKey = makeKey();
    const Certificate server = makeCertificate(serverKey.get(), "localhost", ca.get(), caKey.get(), false);

    TestCertificates files{directory / (name + "-ca.pem"), directory / (name + "-server.pem"),
                           directory / (name + "-server-key.pem")};
    writeFile(files.caCertificateFile, [&](FILE* f) { return PEM_write_X509(f, ca.get()); });
    writeFile(files.serverCertificateFile, [&](FILE* f) { return PEM_write_X509(f, server.get()); });
    // The null cipher writes the key unencrypted, so loading it needs no passphrase.
    writeFile(files.serverKeyFile, [&](FILE* f) {
        return PEM_write_PrivateKey(f, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return files;
}

} // namespace kestrivane::testsupport
