#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <map>

namespace kestrivane::ui {

// What a button does with the keyboard beyond the controls' own: Return and Enter click it as
// Space does, and a held key clicks once, never once per repeat. A button forwards its keys here:
// `Keys.forwardTo: [keys]` with `ButtonKeys { id: keys; button: control }`.
//
// The X11 platform repeats a held key as a release and a press with the same server time, and
// marks both as repeats only when it sees the press already queued behind the release; on a busy
// machine it does not, and the pair looks like a new key stroke. The server time tells them
// apart: a press at the very moment of the same key's release is a repeat.
class ButtonKeys : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* button READ button WRITE setButton NOTIFY buttonChanged)

public:
    explicit ButtonKeys(QQuickItem* parent = nullptr);

    QQuickItem* button() const { return button_; }
    void setButton(QQuickItem* button);

signals:
    void buttonChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    static bool isClickKey(int key);
    bool isRepeat(const QKeyEvent* event) const;
    void click();

    QPointer<QQuickItem> button_;
    std::map<int, quint64> releasedAt_; // server time of each click key's last release
};

} // namespace kestrivane::ui
