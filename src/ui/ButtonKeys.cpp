#include "ui/ButtonKeys.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QQuickItem>

namespace kestrivane::ui {

namespace {
// The one filter of the application: further instances (a second window, a test's view) leave it.
ButtonKeys* installed = nullptr;
} // namespace

ButtonKeys::ButtonKeys(QObject* parent) : QObject(parent) {
    if (!installed && QCoreApplication::instance()) {
        installed = this;
        QCoreApplication::instance()->installEventFilter(this);
    }
}

ButtonKeys::~ButtonKeys() {
    if (installed == this)
        installed = nullptr;
}

bool ButtonKeys::isClickKey(int key) {
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool ButtonKeys::isRepeat(const QKeyEvent* event, const QObject* button) const {
    if (event->isAutoRepeat())
        return true;
    const auto released = releasedAt_.find(event->key());
    return released != releasedAt_.end() && released->second.button == button && event->timestamp() != 0 &&
           event->timestamp() == released->second.time;
}

void ButtonKeys::click(QQuickItem* button) {
    if (!button->isEnabled())
        return;
    // A tab is chosen by its click; a chosen one stays chosen.
    const bool checkable = button->property("checkable").toBool();
    const bool exclusiveAndChecked = button->property("autoExclusive").toBool() && button->property("checked").toBool();
    if (checkable && !exclusiveAndChecked)
        QMetaObject::invokeMethod(button, "toggle");
    QMetaObject::invokeMethod(button, "clicked");
}

bool ButtonKeys::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!isClickKey(key->key()) || (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::KeypadModifier))
        return false;
    auto* button = qobject_cast<QQuickItem*>(watched);
    if (!button || !button->inherits("QQuickAbstractButton"))
        return false;

    if (type == QEvent::KeyRelease) {
        const bool repeat = key->isAutoRepeat();
        releasedAt_[key->key()] = {key->timestamp(), button};
        // Only the release of a key let go of reaches the button; Return and Enter clicked on
        // their press.
        return repeat || key->key() != Qt::Key_Space;
    }
    if (isRepeat(key, button))
        return true;
    if (key->key() == Qt::Key_Space)
        return false; // the control's own: pressed on the press, clicked on the release
    click(button);
    return true;
}

} // namespace kestrivane::ui
