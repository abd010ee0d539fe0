#pragma once

#include "platform/http/HttpClient.h"

#include <functional>
#include <memory>

namespace kestrivane::platform {

// An HttpClient that makes the real one on the first request. A command that needs a client only
// to complete an object and may send nothing (kestrivane-auth status) pays nothing for it: making
// a NetworkHttpClient reads the system's CA store, which costs far more than such a command does
// otherwise. A failure of the factory (HttpTrustError) surfaces from that first post().
class LazyHttpClient final : public HttpClient {
public:
    using Factory = std::function<std::unique_ptr<HttpClient>()>;
    explicit LazyHttpClient(Factory factory) : factory_(std::move(factory)) {}

    QCoro::Task<HttpResponse> post(std::string url, std::vector<HttpHeader> headers, std::string body,
                                   HttpTimeouts timeouts) override;

    // Whether the real client has been made.
    bool made() const { return client_ != nullptr; }

private:
    Factory factory_;
    std::unique_ptr<HttpClient> client_;
};

} // namespace kestrivane::platform
