#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <map>

class QKeyEvent;
class QQuickItem;

namespace kestrivane::ui {

// What every button of the app does with the keyboard beyond the controls' own: Return and Enter
// click the focused button as Space does, and a held key clicks it once, never once per repeat.
// One instance in the window's root installs it for the whole application; every button built on
// the controls' AbstractButton is covered, whichever screen it is on.
//
// The X11 platform repeats a held key as a release and a press with the same server time, and
// marks both as repeats only when it sees the press already queued behind the release; on a busy
// machine it does not, and the pair looks like a new key stroke. The server time tells them
// apart: a press on the same button at the very moment of the same key's release is a repeat.
class ButtonKeys : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit ButtonKeys(QObject* parent = nullptr);
    ~ButtonKeys() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static bool isClickKey(int key);
    bool isRepeat(const QKeyEvent* event, const QObject* button) const;
    static void click(QQuickItem* button);

    struct Release {
        unsigned long long time = 0; // server time
        const QObject* button = nullptr; // compared, never followed
    };
    std::map<int, Release> releasedAt_; // each click key's last release

};

} // namespace kestrivane::ui
