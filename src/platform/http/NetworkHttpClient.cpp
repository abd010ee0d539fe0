#include "platform/http/NetworkHttpClient.h"

#include <QByteArray>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <cstdlib>

namespace kestrivane::platform {

namespace {

// Errors that mean no complete HTTP reply arrived: the connection, TLS, a proxy, the time-out, or
// a reply that broke off. Every other error QNetworkReply raises (the content, protocol and
// server groups) only restates an HTTP status, and such a reply goes back to the caller.
bool isTransportError(QNetworkReply::NetworkError error) {
    const int code = static_cast<int>(error);
    return (code > QNetworkReply::NoError && code < QNetworkReply::ContentAccessDenied) ||
           error == QNetworkReply::ProtocolFailure;
}

} // namespace

HttpTrust HttpTrust::fromEnvironment() {
    const char* file = std::getenv("KESTRIVANE_CA_FILE");
    return HttpTrust{file ? std::string(file) : std::string()};
}

NetworkHttpClient::NetworkHttpClient(const HttpTrust& trust)
    : manager_(std::make_unique<QNetworkAccessManager>())
    , tls_(QSslConfiguration::defaultConfiguration()) {
    QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
    if (!trust.extraCaFile.empty()) {
        const QList<QSslCertificate> extra =
            QSslCertificate::fromPath(QString::fromStdString(trust.extraCaFile), QSsl::Pem,
                                      QSslCertificate::PatternSyntax::FixedString);
        if (extra.isEmpty())
            throw HttpTrustError("The CA file " + trust.extraCaFile +
                                 " (KESTRIVANE_CA_FILE) cannot be read or holds no PEM certificate.");
        authorities.append(extra);
    }
    tls_.setCaCertificates(authorities);
    tls_.setPeerVerifyMode(QSslSocket::VerifyPeer);
    manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

NetworkHttpClient::~NetworkHttpClient() = default;

QCoro::Task<HttpResponse> NetworkHttpClient::post(std::string url, std::vector<HttpHeader> headers,
                                                  std::string body, std::chrono::milliseconds idleTimeout) {
    const QUrl target = QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode);
    if (!target.isValid())
        throw HttpTransportError(httpErrorDomain, QNetworkReply::ProtocolUnknownError,
                                 "The address " + url + " cannot be requested.");

    QNetworkRequest request(target);
    for (const HttpHeader& header : headers)
        request.setRawHeader(QByteArray::fromStdString(header.name), QByteArray::fromStdString(header.value));
    request.setSslConfiguration(tls_);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Cookies neither kept nor sent: a request carries exactly the headers it was given.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Qt restarts this timer on every byte that moves: an idle time-out, not a total one.
    request.setTransferTimeout(static_cast<int>(idleTimeout.count()));

    // The manager owns the reply; the guard notices if the manager went away while we waited.
    QPointer<QNetworkReply> reply = manager_->post(request, QByteArray::fromStdString(body));
    co_await qCoro(reply.data()).waitForFinished();
    if (!reply)
        throw HttpTransportError(httpErrorDomain, QNetworkReply::OperationCanceledError,
                                 "The request was cancelled.");
    reply->deleteLater();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (!status.isValid() || isTransportError(error)) {
        std::string description = reply->errorString().toStdString();
        if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
            description = "The request timed out.";
        throw HttpTransportError(httpErrorDomain, error, description);
    }
    co_return HttpResponse{status.toInt(), reply->readAll().toStdString()};
}

} // namespace kestrivane::platform
