#include "ui/ButtonKeys.h"

#include <QKeyEvent>
#include <QMetaObject>

namespace kestrivane::ui {

ButtonKeys::ButtonKeys(QQuickItem* parent) : QQuickItem(parent) {}

void ButtonKeys::setButton(QQuickItem* button) {
    if (button == button_)
        return;
    button_ = button;
    emit buttonChanged();
}

bool ButtonKeys::isClickKey(int key) {
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool ButtonKeys::isRepeat(const QKeyEvent* event) const {
    if (event->isAutoRepeat())
        return true;
    const auto released = releasedAt_.find(event->key());
    return released != releasedAt_.end() && event->timestamp() != 0 && event->timestamp() == released->second;
}

void ButtonKeys::keyPressEvent(QKeyEvent* event) {
    if (!isClickKey(event->key())) {
        event->ignore();
        return;
    }
    if (isRepeat(event)) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Space) {
        event->ignore(); // the control's own: pressed on the press, clicked on the release
        return;
    }
    event->accept();
    click();
}

void ButtonKeys::keyReleaseEvent(QKeyEvent* event) {
    if (!isClickKey(event->key())) {
        event->ignore();
        return;
    }
    releasedAt_[event->key()] = event->timestamp();
    // A release that a repeated press follows at once is the repeat's; only the last one, when
    // the key is let go of, reaches the control. Return and Enter clicked on their press.
    if (event->isAutoRepeat() || event->key() != Qt::Key_Space)
        event->accept();
    else
        event->ignore();
}

void ButtonKeys::click() {
    if (!button_ || !button_->isEnabled())
        return;
    // A tab is chosen by its click; a chosen one stays chosen.
    const bool checkable = button_->property("checkable").toBool();
    const bool exclusiveAndChecked = button_->property("autoExclusive").toBool() && button_->property("checked").toBool();
    if (checkable && !exclusiveAndChecked)
        QMetaObject::invokeMethod(button_, "toggle");
    QMetaObject::invokeMethod(button_, "clicked");
}

} // namespace kestrivane::ui
