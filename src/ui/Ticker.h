#pragma once

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace kestrivane::ui {

// The clock every row renders its code and countdown for. It fires once a second on the main
// thread; the timer lives in the main event loop, which keeps dispatching timers while a list is
// being flicked, so codes keep changing during a scroll. Each tick is armed to land just after
// the next whole second, so a new code and the countdown change at the moment the period turns
// rather than up to a second later.
//
// Stopped (running: false), it holds whatever `now` is set to: tests and screenshots use that as
// a fixed clock.
class Ticker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double now READ now WRITE setNow NOTIFY nowChanged)
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)

public:
    explicit Ticker(QObject* parent = nullptr);

    // Seconds since the Unix epoch, with the fraction.
    double now() const { return now_; }
    void setNow(double now);

    bool running() const { return running_; }
    void setRunning(bool running);

    static double currentTime();

signals:
    void nowChanged();
    void runningChanged();

private:
    void tick();
    void arm();

    QTimer timer_;
    double now_;
    bool running_ = true;
};

} // namespace kestrivane::ui
