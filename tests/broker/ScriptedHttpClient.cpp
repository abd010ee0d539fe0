#include "ScriptedHttpClient.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <algorithm>
#include <cctype>

namespace kestrivane::testsupport {

std::vector<std::string> ScriptedHttpClient::Sent::headerValues(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& header : headers) {
        const bool same = header.name.size() == name.size() &&
                          std::equal(name.begin(), name.end(), header.name.begin(), [](char a, char b) {
                              return std::tolower(static_cast<unsigned char>(a)) ==
                                     std::tolower(static_cast<unsigned char>(b));
                          });
        if (same)
            values.push_back(header.value);
    }
    return values;
}

broker::Json ScriptedHttpClient::Sent::json() const {
    return broker::Json::parse(body, nullptr, false);
}

void ScriptedHttpClient::willAnswer(int status, std::string body) {
    script_.push_back(
        Entry{platform::HttpResponse{status, std::move(body)}, {}, std::exchange(pendingHold_, {})});
}

void ScriptedHttpClient::willFail(std::string description) {
    script_.push_back(Entry{std::nullopt, std::move(description), std::exchange(pendingHold_, {})});
}

int ScriptedHttpClient::holdNext() {
    pendingHold_ = nextHoldId_++;
    gates_[*pendingHold_] = std::make_unique<HoldGate>();
    return *pendingHold_;
}

void ScriptedHttpClient::release(int id) {
    emit gates_.at(id)->opened();
    // QCoro resumes a signal's awaiter through a queued call: run it, so that the released
    // flow has finished when this returns.
    QCoreApplication::processEvents();
}

QCoro::Task<platform::HttpResponse> ScriptedHttpClient::post(std::string url,
                                                             std::vector<platform::HttpHeader> headers,
                                                             std::string body,
                                                             platform::HttpTimeouts timeouts) {
    sent_.push_back(Sent{std::move(url), std::move(headers), std::move(body), timeouts});
    if (script_.empty())
        throw platform::HttpTransportError(platform::httpErrorDomain, -1,
                                           "Nothing was scripted for this request.");
    Entry entry = std::move(script_.front());
    script_.pop_front();
    if (entry.holdId) {
        ++inFlight_;
        co_await qCoro(gates_.at(*entry.holdId).get(), &HoldGate::opened);
        --inFlight_;
    }
    if (!entry.response)
        throw platform::HttpTransportError(platform::httpErrorDomain, 99, entry.failure);
    co_return *entry.response;
}

} // namespace kestrivane::testsupport
