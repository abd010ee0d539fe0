#include "TestSupport.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(Kestrivane_AuthenticatorPlugin)

class Setup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->rootContext()->setContextProperty(QStringLiteral("support"), new kestrivane::ui::test::TestSupport(engine));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(kestrivane_ui, Setup)

#include "main.moc"
