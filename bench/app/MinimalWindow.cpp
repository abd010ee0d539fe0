// The yardsticks of the start-up figures, with the same first-frame report as the app: the
// smallest Qt Quick window that renders a text, or (with the argument "controls") the smallest
// Qt Quick Controls window of the app's kind: a window of the controls' templates with a tab
// bar, a button and a text field in the Basic style.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cstdio>

namespace {

constexpr auto quickWindow = R"(
import QtQuick
Window {
    width: 420
    height: 680
    visible: true
    Text { anchors.centerIn: parent; text: "Kestrivane Auth" }
}
)";

constexpr auto controlsWindow = R"(
import QtQuick
import QtQuick.Controls.Basic
ApplicationWindow {
    width: 420
    height: 680
    visible: true
    header: Label { text: "Kestrivane Auth"; font.pixelSize: 30; padding: 12 }
    Column {
        anchors.centerIn: parent
        spacing: 8
        TextField { placeholderText: "otpauth:// URI" }
        Button { text: "Add token"; ToolTip.visible: hovered; ToolTip.text: text }
    }
    footer: TabBar {
        TabButton { text: "Codes" }
        TabButton { text: "Sign in" }
    }
}
)";

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication application(argc, argv);
    const bool controls = argc > 1 && qstrcmp(argv[1], "controls") == 0;
    QQmlApplicationEngine engine;
    engine.loadData(controls ? controlsWindow : quickWindow);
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
