/*
 * Builds the wrapped client through the factory when post() finds none; if the factory throws,
 * client_ stays empty and a later post() tries again.
 */
#include "platform/http/LazyHttpClient.h"

namespace kestrivane::platform {

QCoro::Task<HttpResponse> LazyHttpClient::post(std::string url, std::vector<HttpHeader> headers, std::string body,
                                               HttpTimeouts timeouts) {
    if (!client_)
        client_ = factory_();
    co_return co_await client_->post(std::move(url), std::move(headers), std::move(body), timeouts);
}

} // namespace kestrivane::platform
