// The yardstick of the start-up figures: the smallest Qt Quick window that renders a text, with
// the same first-frame report as the app.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cstdio>

int main(int argc, char* argv[]) {
    QGuiApplication application(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick
Window {
    width: 400
    height: 780
    visible: true
    Text { anchors.centerIn: parent; text: "Kestrivane Auth" }
}
)");
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    bool reported = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, &application, [&reported] {
        if (reported)
            return;
        reported = true;
        std::fputs("first-frame\n", stdout);
        std::fflush(stdout);
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    }, Qt::DirectConnection);
    return QGuiApplication::exec();
}
