#pragma once

#include "broker/TestCertificates.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrivane::testsupport {

// A broker that answers with whatever bytes a test chooses, over real TLS on 127.0.0.1 (a CA and
// certificate made when it starts, as for TestBroker): replies nested without end, bodies of
// hundreds of megabytes with and without a length, headers that never end, a body trickled a byte
// at a time. It reads each request (head and Content-Length body), records its path, and hands the
// connection to the reply of that path, which writes in pieces until it is done or the client
// stops reading. The connection is closed after each reply.
//
// The replies are produced as they are sent, so a reply of 200 MB costs this process no more than
// one piece of it. Requests are served on threads of their own; every public call is thread-safe.
class HostileBroker {
public:
    // Sends the next piece; false once the client has gone (the reply should then end).
    using Send = std::function<bool(std::string_view)>;
    using Reply = std::function<void(const Send& send)>;

    HostileBroker();
    ~HostileBroker();
    HostileBroker(const HostileBroker&) = delete;
    HostileBroker& operator=(const HostileBroker&) = delete;

    std::string baseURL() const; // "https://127.0.0.1:<port>"
    const std::filesystem::path& caFile() const { return certificates_.caCertificateFile; }

    // The reply for requests to `path`; requests to other paths get a 404.
    void serve(const std::string& path, Reply reply);

    std::vector<std::string> requestedPaths() const;
    // Bytes of replies written to clients so far, all replies together.
    std::size_t bytesSent() const { return bytesSent_; }

    // Replies, as pieces written one after another.

    // A complete reply with a Content-Length.
    static Reply whole(int status, std::string body);
    // The head, then `body` repeated until `totalBytes` have gone out (or the client stops), framed
    // by a Content-Length of totalBytes, by chunks, or by the end of the connection.
    enum class Framing { length, chunked, toClose };
    static Reply endless(std::string head, std::string body, std::size_t totalBytes, Framing framing);
    // A status line, then header lines `line` for ever (or one header line that never ends, when
    // `line` has no line break), until the client stops or `totalBytes` have gone out.
    static Reply endlessHead(std::string line, std::size_t totalBytes);
    // A reply with a Content-Length whose body goes out one byte per `pause`.
    static Reply trickled(int status, std::string body, std::chrono::milliseconds pause);

private:
    void acceptLoop();
    void serveConnection(int fd);

    TemporaryDirectory directory_;
    TestCertificates certificates_;
    struct Tls;
    std::unique_ptr<Tls> tls_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> bytesSent_{0};
    std::thread acceptor_;

    mutable std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::vector<std::string> paths_;
    std::vector<int> connections_;
    std::vector<std::thread> workers_;
};

// A JSON body whose "junk" member nests arrays `depth` deep after `members` (a JSON object's
// members without braces, such as "\"tenant_id\":\"t1\""): `{members,"junk":[[[...]]]}`.
std::string deeplyNested(const std::string& members, std::size_t depth);
// A JSON object with `count` distinct members "k0", "k1", …, after `members`.
std::string manyMembers(const std::string& members, std::size_t count);

} // namespace kestrivane::testsupport
