#include "ui/SecretClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include <iostream>
#include <limits>
#include <utility>

namespace kestrivane::ui {

int SecretClipboard::defaultClearSeconds() {
    constexpr int standard = 30;
    const QByteArray value = qgetenv("KESTRIVANE_CLIPBOARD_CLEAR_SECONDS").trimmed();
    if (value.isEmpty())
        return standard;
    bool ok = false;
    const int seconds = value.toInt(&ok);
    // Beyond this a millisecond timer overflows; a negative delay means nothing.
    if (!ok || seconds < 0 || seconds > std::numeric_limits<int>::max() / 1000) {
        static bool told = false;
        if (!std::exchange(told, true))
            std::cerr << "KESTRIVANE_CLIPBOARD_CLEAR_SECONDS must be a whole number of seconds from 0 to "
                      << std::numeric_limits<int>::max() / 1000 << "; copied codes are cleared after " << standard
                      << " seconds.\n";
        return standard;
    }
    return seconds;
}

SecretClipboard::SecretClipboard(QObject* parent)
    : QObject(parent), clearInterval_(defaultClearSeconds() * 1000) {}

void SecretClipboard::copy(const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    data->setData(QString::fromLatin1(hintFormat), QByteArrayLiteral("secret"));
    QGuiApplication::clipboard()->setMimeData(data); // the clipboard owns it

    pending_ = text;
    const quint64 generation = ++generation_;
    if (clearInterval_ > 0)
        QTimer::singleShot(clearInterval_, Qt::CoarseTimer, this, [this, generation] { clearIfUnchanged(generation); });
}

bool SecretClipboard::holdsSecret(const QString& text) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasText() && data->text() == text &&
           data->data(QString::fromLatin1(hintFormat)) == QByteArrayLiteral("secret");
}

void SecretClipboard::clearIfUnchanged(quint64 generation) {
    if (generation != generation_)
        return; // a later copy has its own clearing
    // The same text is not enough: it must still be ours, with the hint, and not the same digits
    // copied by hand from elsewhere.
    if (holdsSecret(pending_))
        QGuiApplication::clipboard()->clear();
    pending_.clear();
}

} // namespace kestrivane::ui
