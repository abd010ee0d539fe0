#pragma once

#include "platform/http/HttpClient.h"
#include "platform/http/HttpResponseReader.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <memory>
#include <string>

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

// HTTPS/1.1 over QSslSocket: the system's certificate validation, with the extra CA certificates
// of the trust added; a certificate that does not validate ends the exchange with an
// HttpTransportError (no error is ever ignored). Main thread only.
//
// The request carries the caller's headers and those HTTP needs (Host, Content-Length), nothing
// else: no cookies, no cache, no compression, no user agent or language, no redirects. The reply
// is read as it arrives within the reply limits (a reply too large, headers without end, a body
// trickled past the total time-out all end the exchange with a message saying so).
//
// One idle connection per host and port is kept for the next request. Should a kept connection
// turn out to be closed before a single byte of the reply came back, the request goes once more
// over a new connection: every request the broker exchange makes either changes nothing or
// carries an Idempotency-Key, so the broker takes a repeated one for the same.
class NetworkHttpClient final : public HttpClient {
public:
    explicit NetworkHttpClient(const HttpTrust& trust = {},
                               HttpReplyLimits limits = {}); // throws HttpTrustError
    ~NetworkHttpClient() override;
    NetworkHttpClient(const NetworkHttpClient&) = delete;
    NetworkHttpClient& operator=(const NetworkHttpClient&) = delete;

    QCoro::Task<HttpResponse> post(std::string url, std::vector<HttpHeader> headers, std::string body,
                                   HttpTimeouts timeouts) override;

private:
    class Exchange;
    struct ConnectionPool;

    QSslConfiguration tls_;
    HttpReplyLimits limits_;
    std::shared_ptr<ConnectionPool> pool_;
};

} // namespace kestrivane::platform
