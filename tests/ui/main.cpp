#include "TestSupport.h"

#include <QFont>
#include <QGuiApplication>

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(Kestrivane_AuthenticatorPlugin)

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        // A desktop at the common 11-point font (15 pixels), whatever the machine running the
        // tests has: the sizes the tests see do not depend on it.
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(15);
        QGuiApplication::setFont(font);
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->rootContext()->setContextProperty(QStringLiteral("support"), new kestrivane::ui::test::TestSupport(engine));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(kestrivane_ui, Setup)

#include "main.moc"
