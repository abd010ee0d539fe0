/*
 * One thread accepts loopback connections and starts a worker for each, which does the TLS
 * handshake, reads one request, notes its path and runs the Reply stored for it. A Reply writes
 * through a Send callback that turns false when a write fails or the broker is stopping, so even a
 * huge reply can end early. Replies, paths, connections and workers are shared under mutex_. The
 * destructor ends the accept thread first, then shuts down the open connections and joins their
 * workers.
 */
#include "broker/HostileBroker.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrivane::testsupport {

namespace {

// A request head longer than this is no request of the client under test.
constexpr std::size_t maxRequestHead = 64 * 1024;
// Repeated text is gathered to at least this size before it is sent, so a large reply does not
// need a write for every repetition.
constexpr std::size_t pieceSize = 64 * 1024;

std::string statusLine(int status) {
    return "HTTP/1.1 " + std::to_string(status) + (status < 300 ? " OK" : " Refused") + "\r\n";
}

} // namespace

struct HostileBroker::Tls {
    SSL_CTX* context = nullptr;
    ~Tls() {
        if (context)
            SSL_CTX_free(context);
    }
};

HostileBroker::HostileBroker()
    : certificates_(TestCertificates::create(directory_.path(), "hostile"))
    , tls_(std::make_unique<Tls>()) {
    // A client that goes away mid-reply must end the write with an error, not this process.
    std::signal(SIGPIPE, SIG_IGN);
    tls_->context = SSL_CTX_new(TLS_server_method());
    if (!tls_->context ||
        SSL_CTX_use_certificate_chain_file(tls_->context, certificates_.serverCertificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_->context, certificates_.serverKeyFile.c_str(), SSL_FILETYPE_PEM) !=
            1)
        throw std::runtime_error("The hostile broker could not load its certificate.");

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one; getsockname() below reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("The hostile broker could not listen on 127.0.0.1.");
    port_ = ntohs(address.sin_port);
    // Started last, because the loop needs the listener and the TLS context, and because an
    // exception after this point would destroy a running std::thread, which ends the process.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HostileBroker::~HostileBroker() {
    // Set before the shutdown that wakes accept4(), so that the loop finds the flag and returns
    // instead of trying again.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    // Once the accept thread has ended no further worker can appear, so the list taken below is
    // complete.
    acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        for (const int fd : connections_)
            ::shutdown(fd, SHUT_RDWR);
        // The workers are moved out and joined without the lock, since each needs mutex_ to take
        // its descriptor off the list. The shutdowns above wake those blocked in a read or write.
        workers = std::move(workers_);
    }
    for (std::thread& worker : workers)
        worker.join();
}

std::string HostileBroker::baseURL() const {
    return "https://127.0.0.1:" + std::to_string(port_);
}

void HostileBroker::serve(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

std::vector<std::string> HostileBroker::requestedPaths() const {
    std::lock_guard lock(mutex_);
    return paths_;
}

void HostileBroker::acceptLoop() {
    while (!stopping_) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_)
                return;
            continue;
        }
        // Without this, Nagle's algorithm could gather the single bytes of a trickled reply into
        // larger packets.
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        std::lock_guard lock(mutex_);
        // Listed before the worker starts, so that the worker's end() finds the descriptor to
        // remove.
        connections_.push_back(fd);
        workers_.emplace_back([this, fd] { serveConnection(fd); });
    }
}

void HostileBroker::serveConnection(int fd) {
    SSL* ssl = SSL_new(tls_->context);
    SSL_set_fd(ssl, fd);
    // Each way out of this method goes through here. The descriptor leaves the list before it is
    // closed: the system may reuse its number at once, and the destructor would then shut down a
    // different connection.
    const auto end = [&] {
        SSL_shutdown(ssl);
        SSL_free(ssl);
        {
            std::lock_guard lock(mutex_);
            std::erase(connections_, fd);
        }
        ::close(fd);
    };
    if (SSL_accept(ssl) != 1) {
        end();
        return;
    }

    // The request: its head, then as much body as it announces.
    std::string received;
    std::size_t headEnd = std::string::npos;
    char buffer[16 * 1024];
    // The search comes first, so the read that completes the head also sets headEnd. If it is
    // still npos after the loop, the size limit was reached. Bytes of the body may already be in
    // the buffer by then.
    while ((headEnd = received.find("\r\n\r\n")) == std::string::npos && received.size() < maxRequestHead) {
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) {
            end();
            return;
        }
        received.append(buffer, static_cast<std::size_t>(got));
    }
    if (headEnd == std::string::npos) {
        end();
        return;
    }
    const std::string head = received.substr(0, headEnd);
    std::size_t contentLength = 0;
    // Each step stands on the line break before a header, which skips the request line. The name
    // and its colon take 15 characters, so "content-length: 20" leaves " 20", which std::stoul
    // reads as 20.
    for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        const std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
        if (line.size() > 15 && strncasecmp(line.c_str(), "Content-Length:", 15) == 0)
            contentLength = std::stoul(line.substr(15));
    }
    // The 4 is the blank line's "\r\n\r\n": a head of 100 bytes with a length of 20 is complete at
    // 124. A client that stops sending earlier is still answered.
    while (received.size() < headEnd + 4 + contentLength) {
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0)
            break;
        received.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t pathStart = head.find(' ') + 1;
    // The text between the first two spaces, so "POST /a HTTP/1.1" gives "/a". A query string
    // would stay part of it.
    const std::string path = head.substr(pathStart, head.find(' ', pathStart) - pathStart);

    // Copied under the lock but run without it, so a reply that lasts long does not hold up
    // serve() or other connections.
    Reply reply;
    {
        std::lock_guard lock(mutex_);
        paths_.push_back(path);
        const auto found = replies_.find(path);
        if (found != replies_.end())
            reply = found->second;
    }
    if (!reply)
        reply = whole(404, R"({"error":"No such endpoint."})");
    // Writes the whole piece in steps of at most 1 MiB, which also fits the int that SSL_write()
    // takes. The stop flag is looked at before each step.
    const Send send = [&](std::string_view piece) {
        while (!piece.empty()) {
            if (stopping_)
                return false;
            const int wrote =
                SSL_write(ssl, piece.data(), static_cast<int>(std::min<std::size_t>(piece.size(), 1 << 20)));
            if (wrote <= 0)
                return false;
            bytesSent_ += static_cast<std::size_t>(wrote);
            piece.remove_prefix(static_cast<std::size_t>(wrote));
        }
        return true;
    };
    reply(send);
    // A failed write can leave entries in this thread's OpenSSL error queue; they are dropped
    // before the connection is shut down.
    ERR_clear_error();
    end();
}

HostileBroker::Reply HostileBroker::whole(int status, std::string body) {
    return [status, body = std::move(body)](const Send& send) {
        send(statusLine(status) + "Content-Type: application/json\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    };
}

// totalBytes counts `head` and the repeated `body`, but neither the header lines nor the chunk
// framing. `body` must not be empty, because the piece grows by appending it. With an empty head,
// a body of 10 bytes and a total of 100000, the parts are 65540 and 34460 bytes.
HostileBroker::Reply HostileBroker::endless(std::string head, std::string body, std::size_t totalBytes,
                                            Framing framing) {
    return [head = std::move(head), body = std::move(body), totalBytes, framing](const Send& send) {
        std::string start = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
        if (framing == Framing::length)
            start += "Content-Length: " + std::to_string(totalBytes) + "\r\n";
        else if (framing == Framing::chunked)
            start += "Transfer-Encoding: chunked\r\n";
        start += "\r\n";
        if (!send(start))
            return;
        std::string piece;
        while (piece.size() < pieceSize)
            piece += body;
        std::size_t left = totalBytes;
        bool first = true;
        while (left > 0) {
            std::string part = first ? head + piece : piece;
            first = false;
            if (part.size() > left)
                part.resize(left);
            left -= part.size();
            // Framing is added after the part was counted. The size is in hexadecimal and leaves
            // out the line breaks, so 65540 bytes are announced as "10004".
            if (framing == Framing::chunked) {
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", part.size());
                part = size + part + "\r\n";
            }
            if (!send(part))
                return;
        }
        if (framing == Framing::chunked)
            send("0\r\n\r\n");
    };
}

// The blank line that would end the head is not sent. Only whole pieces go out, so a total of
// 100000 with pieces of 65536 sends 131072 bytes. `line` must not be empty.
HostileBroker::Reply HostileBroker::endlessHead(std::string line, std::size_t totalBytes) {
    return [line = std::move(line), totalBytes](const Send& send) {
        if (!send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"))
            return;
        std::string piece;
        while (piece.size() < pieceSize)
            piece += line;
        for (std::size_t sent = 0; sent < totalBytes; sent += piece.size())
            if (!send(piece))
                return;
    };
}

// The header lines go out at once and the pause comes before each byte, so a body of 20 bytes at
// 100 ms takes at least 2 seconds.
HostileBroker::Reply HostileBroker::trickled(int status, std::string body, std::chrono::milliseconds pause) {
    return [status, body = std::move(body), pause](const Send& send) {
        if (!send(statusLine(status) + "Content-Type: application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n"))
            return;
        for (const char c : body) {
            std::this_thread::sleep_for(pause);
            if (!send(std::string_view(&c, 1)))
                return;
        }
    };
}

// With members "\"a\":1" and depth 2 this gives {"a":1,"junk":[[]]}. The text is valid JSON at any
// depth, so only the nesting can trouble a parser.
std::string deeplyNested(const std::string& members, std::size_t depth) {
    std::string text = "{" + members + (members.empty() ? "" : ",") + "\"junk\":";
    text.append(depth, '[');
    text.append(depth, ']');
    text += "}";
    return text;
}

std::string manyMembers(const std::string& members, std::size_t count) {
    std::string text = "{" + members;
    for (std::size_t i = 0; i < count; ++i) {
        // Only the first member after empty `members` goes without a comma: a count of 2 then
        // gives {"k0":0,"k1":0}.
        if (i > 0 || !members.empty())
            text += ",";
        text += "\"k" + std::to_string(i) + "\":0";
    }
    text += "}";
    return text;
}

} // namespace kestrivane::testsupport
