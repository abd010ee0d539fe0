#pragma once

#include <QObject>
#include <QString>

namespace kestrivane::ui {

// Puts a code on the desktop's clipboard as a secret: beside the text it carries the hint
// x-kde-passwordManagerHint = "secret", so clipboard managers leave it out of their history,
// and after a delay it is cleared, but only if the clipboard still holds that very code (a
// text the user copied since is left alone). One per model; a newer copy replaces the pending
// clearing of an older one.
class SecretClipboard : public QObject {
    Q_OBJECT

public:
    // The delay given by KESTRIVANE_CLIPBOARD_CLEAR_SECONDS (a whole number; 0 keeps the code),
    // 30 seconds when it is unset or not a number.
    static int defaultClearSeconds();
    static constexpr const char* hintFormat = "x-kde-passwordManagerHint";

    explicit SecretClipboard(QObject* parent = nullptr);

    // Milliseconds from a copy to its clearing; 0 or less never clears.
    int clearInterval() const { return clearInterval_; }
    void setClearInterval(int ms) { clearInterval_ = ms; }

    void copy(const QString& text);
    // Whether the clipboard holds `text` as this app put it there.
    static bool holdsSecret(const QString& text);

private:
    void clearIfUnchanged(quint64 generation);

    int clearInterval_;
    QString pending_;
    quint64 generation_ = 0;
};

} // namespace kestrivane::ui
