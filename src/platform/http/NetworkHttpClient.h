#pragma once

#include "platform/http/HttpClient.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <memory>
#include <string>

class QNetworkAccessManager;

namespace kestrivane::platform {

// The CA certificates the client trusts in addition to the system's: the PEM file named by
// KESTRIVANE_CA_FILE (for a broker whose certificate comes from a private CA), or none.
struct HttpTrust {
    std::string extraCaFile; // empty: the system's CA certificates only

    // Reads KESTRIVANE_CA_FILE; unset or empty means the system's CA certificates only.
    static HttpTrust fromEnvironment();
};

// The configured trust cannot be used: the CA file cannot be read or holds no certificate.
// Refusing to start beats quietly trusting less (or more) than the user asked for.
class HttpTrustError : public Error {
public:
    using Error::Error;
};

// HTTPS through QNetworkAccessManager: the system's certificate validation, with the extra CA
// certificates of the trust added; a certificate that does not validate ends the exchange with
// an HttpTransportError (no error is ever ignored). Redirects are not followed, nothing is served
// from or kept in a cache, and no cookie is kept or sent. Main thread only.
//
// QNetworkAccessManager pools connections by host and port, not by TLS settings, so each client
// has a manager of its own: two clients with different trust never share a connection.
class NetworkHttpClient final : public HttpClient {
public:
    explicit NetworkHttpClient(const HttpTrust& trust = {}); // throws HttpTrustError
    ~NetworkHttpClient() override;

    QCoro::Task<HttpResponse> post(std::string url, std::vector<HttpHeader> headers, std::string body,
                                   std::chrono::milliseconds idleTimeout) override;

private:
    std::unique_ptr<QNetworkAccessManager> manager_;
    QSslConfiguration tls_;
};

} // namespace kestrivane::platform
