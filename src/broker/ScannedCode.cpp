#include "broker/ScannedCode.h"

#include "broker/BrokerAuthenticationStore.h"

#include <QDateTime>
#include <QLocale>
#include <limits>
#include <string>
#include <uriparser/Uri.h>

namespace kestrivane::broker {

bool isUriReference(std::string_view text) {
    if (text.empty())
        return false;
    UriUriA uri{};
    const char* errorPosition = nullptr;
    const bool parsed =
        uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &errorPosition) == URI_SUCCESS;
    uriFreeUriMembersA(&uri);
    return parsed;
}

void handleScannedCode(BrokerAuthenticationStore& store, std::string_view text) {
    if (!isUriReference(text)) {
        store.setError(QString::fromUtf8(invalidScannedCodeMessage));
        return;
    }
    store.handle(std::string(text));
}

QString expiryText(std::uint64_t expiresUnix) {
    // QDateTime counts milliseconds in a signed 64-bit value.
    if (expiresUnix <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max() / 1000)) {
        const QDateTime moment =
            QDateTime::fromSecsSinceEpoch(static_cast<qint64>(expiresUnix)).toLocalTime();
        if (moment.isValid()) {
            const QLocale locale = QLocale::system();
            // Qt's short format of the C locale spells the month out and shows seconds: without
            // a locale of the user's, the date is written the ISO way.
            if (locale.language() == QLocale::C)
                return moment.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
            return locale.toString(moment, QLocale::ShortFormat);
        }
    }
    return QString::number(expiresUnix) + QStringLiteral(" (seconds since 1970)");
}

} // namespace kestrivane::broker
