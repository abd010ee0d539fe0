#pragma once

#include "otp/AuthToken.h"
#include "vault/KeychainTokenStore.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrivane::vault {

// The observable owner of the token list in display order and of the latest failure's message.
// Loads once at construction; saves the whole list after every change. Main thread only.
class TokenStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
    Q_PROPERTY(int count READ count NOTIFY tokensChanged)

public:
    explicit TokenStore(std::unique_ptr<KeychainTokenStore> storage, QObject* parent = nullptr);

    const std::vector<otp::AuthToken>& tokens() const { return tokens_; }
    int count() const { return static_cast<int>(tokens_.size()); }
    const std::optional<std::string>& lastError() const { return lastError_; }
    QString lastErrorText() const; // a null QString when there is none

    void reload();
    void add(const otp::AuthToken& token);
    void remove(const otp::AuthToken& token); // removes every token with that id, then saves
    void incrementCounter(const otp::AuthToken& token);

signals:
    void tokensChanged();
    void lastErrorChanged();

private:
    void persist();
    void setTokens(std::vector<otp::AuthToken> tokens);
    void setLastError(std::optional<std::string> message);

    std::unique_ptr<KeychainTokenStore> storage_;
    std::vector<otp::AuthToken> tokens_;
    std::optional<std::string> lastError_;
};

} // namespace kestrivane::vault
