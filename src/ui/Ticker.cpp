#include "ui/Ticker.h"

#include <QDateTime>

namespace kestrivane::ui {

namespace {
// Lands the tick a little after the whole second so that rounding in the timer never renders the
// old second twice.
constexpr qint64 tickSlackMs = 5;
} // namespace

Ticker::Ticker(QObject* parent) : QObject(parent), now_(currentTime()) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Ticker::tick);
    arm();
}

double Ticker::currentTime() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void Ticker::setNow(double now) {
    if (now == now_)
        return;
    now_ = now;
    emit nowChanged();
}

void Ticker::setRunning(bool running) {
    if (running == running_)
        return;
    running_ = running;
    if (running_) {
        setNow(currentTime());
        arm();
    } else {
        timer_.stop();
    }
    emit runningChanged();
}

void Ticker::tick() {
    setNow(currentTime());
    arm();
}

void Ticker::arm() {
    if (!running_)
        return;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    timer_.start(static_cast<int>(1000 - ms % 1000 + tickSlackMs));
}

} // namespace kestrivane::ui
