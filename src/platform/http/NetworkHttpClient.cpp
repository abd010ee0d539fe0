/*
 * Sends POST requests over TLS and returns the replies, driven by the Qt event loop. post() checks
 * the address and headers, builds the whole request, takes an idle connection or opens one, and
 * suspends while an Exchange runs on it. The Exchange turns socket signals and two timers into one
 * outcome, feeding what it reads to an HttpResponseReader. Then post() throws, tries once more
 * over a new connection, or returns the reply and hands a reusable connection to the pool. The
 * pool is held weakly across the wait, so a client may be destroyed while its request is under
 * way.
 */
#include "platform/http/NetworkHttpClient.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMetaObject>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <coroutine>
#include <cstdlib>
#include <map>
#include <optional>

namespace kestrivane::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Codes of the failures the client itself detects, next to QAbstractSocket's own error numbers.
enum ClientCode : std::int64_t {
    // These share one code field with the socket errors, whose values are far lower, so the two
    // ranges do not meet.
    badAddress = 1001,
    badHeader = 1002,
    idleTimeOut = 1003,
    totalTimeOut = 1004,
    replyHeadTooLarge = 1005,
    replyBodyTooLarge = 1006,
    replyMalformed = 1007,
    replyTruncated = 1008,
};

// What is read from the socket at once: enough for a reply of the usual size, small enough that
// reading never holds much more than the reader's own limits.
constexpr qint64 readChunk = 64 * 1024;

// Meant for a reader that has failed. Failure::none shares the last return merely to give each
// value a code.
std::int64_t codeOf(HttpResponseReader::Failure failure) {
    switch (failure) {
    case HttpResponseReader::Failure::headTooLarge:
        return replyHeadTooLarge;
    case HttpResponseReader::Failure::bodyTooLarge:
        return replyBodyTooLarge;
    case HttpResponseReader::Failure::malformed:
        return replyMalformed;
    case HttpResponseReader::Failure::truncated:
    case HttpResponseReader::Failure::none:
        break;
    }
    return replyTruncated;
}

// A line break inside a name or value would end the header early and turn the rest into another
// header or the body.
bool safeHeaderText(const std::string& text) {
    for (const char c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

std::string secondsText(std::chrono::milliseconds duration) {
    // Rounds up: 1500 ms gives (1500 + 999) / 1000 = 2, and 1000 ms gives 1, which takes the
    // singular.
    const auto seconds = (duration.count() + 999) / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

} // namespace

HttpTrust HttpTrust::fromEnvironment() {
    // getenv() returns null for an unset variable, from which no std::string may be made. Unset
    // and empty both mean that no extra file is used.
    const char* file = std::getenv("KESTRIVANE_CA_FILE");
    return HttpTrust{file ? std::string(file) : std::string()};
}

// Idle connections kept for the next request, one per host and port.
struct NetworkHttpClient::ConnectionPool {
    // Keyed by the authority as post() builds it, so an address that spells out port 443 has a
    // different entry from one that leaves it out.
    std::map<std::string, std::unique_ptr<QSslSocket>> idle;

    std::unique_ptr<QSslSocket> take(const std::string& key) {
        const auto found = idle.find(key);
        if (found == idle.end())
            return nullptr;
        std::unique_ptr<QSslSocket> socket = std::move(found->second);
        // The entry goes whether or not the socket proves usable: two requests never share a
        // connection, and an unfit one is destroyed on return.
        idle.erase(found);
        // The peer may have closed it, or sent something unasked, while it waited.
        if (socket->state() != QAbstractSocket::ConnectedState || !socket->isEncrypted() ||
            socket->bytesAvailable() > 0)
            return nullptr;
        return socket;
    }

    // Replaces a connection already kept under this key, as when two requests to one host
    // overlapped; the older one is destroyed.
    void put(const std::string& key, std::unique_ptr<QSslSocket> socket) { idle[key] = std::move(socket); }
};

// One request and its reply over one connection. Lives in the frame of post(), which waits for
// it to finish; the socket's signals reach it only while it lives (its context object goes with it).
class NetworkHttpClient::Exchange {
public:
    struct Failure {
        // Either a ClientCode or a QAbstractSocket error number.
        std::int64_t code;
        std::string description;
    };

    Exchange(std::unique_ptr<QSslSocket> socket, bool reused, const QByteArray& request,
             HttpReplyLimits limits, std::chrono::milliseconds idle, Clock::time_point deadline,
             std::chrono::milliseconds total)
        : socket_(std::move(socket))
        , reused_(reused)
        , request_(request)
        , reader_(limits)
        , idleTimeout_(idle)
        , total_(total) {
        idle_.setSingleShot(true);
        deadline_.setSingleShot(true);
        // Each connection names context_ as its receiver, which lets a single disconnect call cut
        // the socket's signals off from this object.
        QObject::connect(&idle_, &QTimer::timeout, &context_, [this] {
            finish(Failure{idleTimeOut, "The request timed out."});
        });
        QObject::connect(&deadline_, &QTimer::timeout, &context_, [this] {
            // Names the whole allowance, not what was left of it when this attempt began.
            finish(Failure{totalTimeOut,
                           "The broker did not complete its reply within " + secondsText(total_) + "."});
        });
        // The deadline is a fixed point in time shared by both attempts: with 30 s in all and 2 s
        // spent, a second attempt gets 28 s. If it has passed, the timer starts at zero and fires
        // on the next turn of the event loop.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        deadline_.start(std::max(left, std::chrono::milliseconds(0)));
        idle_.start(idleTimeout_);

        QSslSocket* socket_p = socket_.get();
        QObject::connect(socket_p, &QSslSocket::encrypted, &context_, [this] {
            progress();
            send();
        });
        QObject::connect(socket_p, &QAbstractSocket::connected, &context_, [this] { progress(); });
        // Outgoing bytes count as activity too, so a large request on a slow line does not run
        // into the idle timeout while it still moves.
        QObject::connect(socket_p, &QSslSocket::encryptedBytesWritten, &context_, [this] { progress(); });
        QObject::connect(socket_p, &QIODevice::readyRead, &context_, [this] { read(); });
        QObject::connect(socket_p, &QAbstractSocket::disconnected, &context_, [this] { ended(); });
        QObject::connect(
            socket_p, &QAbstractSocket::errorOccurred, &context_, [this](QAbstractSocket::SocketError error) {
                // A close by the peer is not yet a failure, since a body may end that way; ended()
                // decides. The disconnected signal may lead there as well, and done_ makes the
                // second call harmless.
                if (error == QAbstractSocket::RemoteHostClosedError) {
                    ended();
                    return;
                }
                finish(Failure{static_cast<std::int64_t>(error), socket_->errorString().toStdString()});
            });
    }

    // Sends over a kept connection at once; a new one sends once its TLS session is up.
    void start(const QString& host, quint16 port) {
        // A kept connection finished its handshake long ago and will not emit encrypted() again,
        // so nothing else would trigger the send.
        if (reused_) {
            send();
            return;
        }
        // The host is passed a second time as the name that the peer's certificate must match.
        socket_->connectToHostEncrypted(host, port, host);
    }

    // Awaited by post(): resumes it (from the event loop, never from inside a socket signal)
    // once the exchange has finished.
    auto finished() {
        struct Awaiter {
            Exchange* exchange;
            // start() may already have finished the exchange, for example when the write failed.
            // finish() then found nobody to resume, so suspending now would wait forever.
            bool await_ready() const { return exchange->done_; }
            void await_suspend(std::coroutine_handle<> waiting) { exchange->waiting_ = waiting; }
            void await_resume() const {}
        };
        return Awaiter{this};
    }

    // A kept connection that the peer had closed before any of the reply arrived: the request can
    // go again over a new one.
    bool staleConnection() const { return reused_ && !gotBytes_ && failure_.has_value(); }

    const std::optional<Failure>& failure() const { return failure_; }
    HttpResponseReader& reader() { return reader_; }
    // The connection, when the reply left it fit for another request.
    std::unique_ptr<QSslSocket> keptConnection() {
        // Leftover bytes would be taken for the start of the next reply, so such a connection is
        // given up.
        if (failure_ || !reader_.reusable() || leftover_ ||
            socket_->state() != QAbstractSocket::ConnectedState)
            return nullptr;
        // Cut before the socket is handed over: while it idles in the pool, its signals must not
        // reach an Exchange that no longer owns it or no longer exists.
        QObject::disconnect(socket_.get(), nullptr, &context_, nullptr);
        return std::move(socket_);
    }

    // socket_ is declared after context_ and so is destroyed first. Without this, signals emitted
    // as the socket closes could still run handlers that use members already gone.
    ~Exchange() {
        if (socket_)
            QObject::disconnect(socket_.get(), nullptr, &context_, nullptr);
    }

private:
    void progress() {
        // After finish() has stopped the timer, a late signal must not start it again.
        if (!done_)
            idle_.start(idleTimeout_);
    }

    void send() {
        // Keeps the request from being written twice on one connection.
        if (sent_ || done_)
            return;
        sent_ = true;
        if (socket_->write(request_) != request_.size())
            finish(
                Failure{static_cast<std::int64_t>(socket_->error()), socket_->errorString().toStdString()});
    }

    void read() {
        if (done_)
            return;
        progress();
        // Drains the socket in pieces of at most readChunk. finish() sets done_, which ends the
        // loop as soon as the reply is complete or has failed.
        while (!done_ && socket_->bytesAvailable() > 0) {
            const QByteArray chunk = socket_->read(readChunk);
            if (chunk.isEmpty())
                break;
            // Set before parsing: once a single byte has come, staleConnection() is false and the
            // request is not repeated.
            gotBytes_ = true;
            const std::size_t used =
                reader_.feed(std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size())));
            if (reader_.state() == HttpResponseReader::State::complete) {
                // If the reply ends at byte 150 of a 200-byte chunk, used is 150 and the other 50
                // belong to no request. Bytes still in the socket count in the same way.
                leftover_ = used < static_cast<std::size_t>(chunk.size()) || socket_->bytesAvailable() > 0;
                finish(std::nullopt);
            } else if (reader_.state() == HttpResponseReader::State::failed) {
                finish(Failure{codeOf(reader_.failure()), HttpResponseReader::describe(reader_.failure())});
            }
        }
    }

    // The peer closed the connection: a body that runs to the end is complete now.
    void ended() {
        if (done_)
            return;
        // Bytes may still wait in the socket when the close is reported. They are read first, and
        // may complete the reply by themselves.
        read();
        if (done_)
            return;
        reader_.finish();
        if (reader_.state() == HttpResponseReader::State::complete)
            finish(std::nullopt);
        else if (!gotBytes_ && !reused_)
            finish(Failure{static_cast<std::int64_t>(QAbstractSocket::RemoteHostClosedError),
                           "The broker closed the connection without a reply."});
        else
            finish(Failure{codeOf(reader_.failure()), HttpResponseReader::describe(reader_.failure())});
    }

    // The one way an exchange ends. The first call fixes the outcome, and later timers and signals
    // find done_ set.
    void finish(std::optional<Failure> failure) {
        if (done_)
            return;
        // Must come before abort(), which can emit disconnected at once and so re-enter ended().
        done_ = true;
        failure_ = std::move(failure);
        idle_.stop();
        deadline_.stop();
        // After a success the socket stays open, so that keptConnection() can pass it on.
        if (failure_)
            socket_->abort();
        // Queued because resuming post() destroys this Exchange and perhaps its socket, whose
        // signal handler may still be on the stack. Emptying waiting_ lets the handle be resumed
        // once at most.
        if (const auto waiting = std::exchange(waiting_, {}))
            QMetaObject::invokeMethod(
                &context_, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    }

    QObject context_;
    std::unique_ptr<QSslSocket> socket_;
    bool reused_;
    QByteArray request_;
    HttpResponseReader reader_;
    std::chrono::milliseconds idleTimeout_;
    std::chrono::milliseconds total_;
    QTimer idle_;
    QTimer deadline_;
    bool sent_ = false;
    bool gotBytes_ = false;
    bool leftover_ = false;
    bool done_ = false;
    std::optional<Failure> failure_;
    std::coroutine_handle<> waiting_;
};

NetworkHttpClient::NetworkHttpClient(const HttpTrust& trust, HttpReplyLimits limits)
    : tls_(QSslConfiguration::defaultConfiguration())
    , limits_(limits)
    , pool_(std::make_shared<ConnectionPool>()) {
    // The extra authorities are added to the system's, not put in their place.
    QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
    if (!trust.extraCaFile.empty()) {
        // FixedString takes the path literally, so a "*" in a file name is not a wildcard.
        const QList<QSslCertificate> extra =
            QSslCertificate::fromPath(QString::fromStdString(trust.extraCaFile), QSsl::Pem,
                                      QSslCertificate::PatternSyntax::FixedString);
        // A named file that yields nothing stops construction instead of quietly falling back to
        // the system's list.
        if (extra.isEmpty())
            throw HttpTrustError("The CA file " + trust.extraCaFile +
                                 " (KESTRIVANE_CA_FILE) cannot be read or holds no PEM certificate.");
        authorities.append(extra);
    }
    tls_.setCaCertificates(authorities);
    // A certificate that fails verification ends the handshake, so encrypted() is not emitted and
    // the request is not written.
    tls_.setPeerVerifyMode(QSslSocket::VerifyPeer);
}

NetworkHttpClient::~NetworkHttpClient() = default;

QCoro::Task<HttpResponse> NetworkHttpClient::post(std::string url, std::vector<HttpHeader> headers,
                                                  std::string body, HttpTimeouts timeouts) {
    // Taken before any other work, so that building the request and a second attempt count against
    // the same total.
    const Clock::time_point deadline = Clock::now() + timeouts.total;
    const QUrl target = QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode);
    // Refused before any connection is made: anything but https, a missing host, or a user name or
    // password in the address.
    if (!target.isValid() || target.scheme() != QLatin1String("https") || target.host().isEmpty() ||
        !target.userInfo().isEmpty())
        throw HttpTransportError(httpErrorDomain, badAddress, "The address " + url + " cannot be requested.");
    const QString host = target.host();
    const quint16 port = static_cast<quint16>(target.port(443));

    // The request line and head: the caller's headers, then what HTTP needs.
    QByteArray authority = target.host(QUrl::FullyEncoded).toUtf8();
    // QUrl gives an IPv6 host without brackets, but the header needs them to tell the address from
    // the port: "::1" with port 8443 becomes "[::1]:8443".
    if (QHostAddress(host).protocol() == QAbstractSocket::IPv6Protocol)
        authority = "[" + authority + "]";
    if (target.port() != -1)
        authority += ":" + QByteArray::number(target.port());
    QByteArray pathAndQuery =
        target.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (pathAndQuery.isEmpty() || pathAndQuery.front() != '/')
        pathAndQuery.prepend('/');
    QByteArray request = "POST " + pathAndQuery + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    for (const HttpHeader& header : headers) {
        if (header.name.empty() || !safeHeaderText(header.name) ||
            header.name.find(':') != std::string::npos || !safeHeaderText(header.value))
            throw HttpTransportError(httpErrorDomain, badHeader,
                                     "The request has a header that cannot be sent.");
        request +=
            QByteArray::fromStdString(header.name) + ": " + QByteArray::fromStdString(header.value) + "\r\n";
    }
    // The length is in bytes, so a body of "{}" gives 2; the empty line after it ends the head.
    request += "Content-Length: " + QByteArray::number(static_cast<qulonglong>(body.size())) + "\r\n\r\n";
    request += QByteArray::fromStdString(body);

    // Copies: the client may go away while this waits.
    const std::string key = authority.toStdString();
    const std::weak_ptr<ConnectionPool> pool = pool_;
    const QSslConfiguration tls = tls_;
    const HttpReplyLimits limits = limits_;
    // Two rounds at most: only the first may use a kept connection, and staleConnection() is false
    // for a new one.
    for (int attempt = 0;; ++attempt) {
        std::unique_ptr<QSslSocket> socket;
        // Reads pool_ through this object, which is allowed only before the first co_await; the
        // second round must not touch a member.
        if (attempt == 0)
            socket = pool_->take(key);
        const bool reused = socket != nullptr;
        if (!socket) {
            socket = std::make_unique<QSslSocket>();
            socket->setSslConfiguration(tls);
            // Qt reads no further from the network than this ahead of what has been taken.
            socket->setReadBufferSize(readChunk);
        }
        Exchange exchange(std::move(socket), reused, request, limits, timeouts.idle, deadline,
                          timeouts.total);
        exchange.start(host, port);
        co_await exchange.finished();

        // Leaving the round destroys the Exchange with its dead socket. The request was passed as
        // a copy and is sent again unchanged.
        if (exchange.staleConnection() && Clock::now() < deadline)
            continue;
        if (const auto& failure = exchange.failure())
            throw HttpTransportError(httpErrorDomain, failure->code, failure->description);

        // Whatever its status, a reply that was read to its end is returned; exceptions report
        // that none could be had.
        HttpResponse response{exchange.reader().status(), exchange.reader().takeBody()};
        if (auto kept = exchange.keptConnection()) {
            // If the client has gone, the pool went with it, and the connection closes at the end
            // of this block.
            if (const auto owner = pool.lock())
                owner->put(key, std::move(kept));
        }
        co_return response;
    }
}

} // namespace kestrivane::platform
