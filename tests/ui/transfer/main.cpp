// The Import… and Export backup… flows under Qt Quick Test, offscreen, over a store on an
// in-memory keychain and files written by the independent fixture writer.
#include "../../transfer/TransferFixtures.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "vault/TokenStore.h"

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(Kestrivane_AuthenticatorPlugin)

namespace {

using namespace kestrivane;
using namespace kestrivane::transfer::testing;

// What the QML tests reach as `transferSupport`.
class TransferSupport : public QObject {
    Q_OBJECT

public:
    explicit TransferSupport(QObject* parent) : QObject(parent) {}
    ~TransferSupport() override {
        std::error_code ec;
        fs::remove_all(directory_, ec);
    }

    // A fresh, empty store over its own in-memory keychain.
    Q_INVOKABLE QObject* makeStore() {
        auto keychain = std::make_shared<platform::MemoryKeychain>();
        auto* store = new vault::TokenStore(std::make_unique<vault::KeychainTokenStore>(keychain, "qml.tokens", "vault"),
                                            this);
        return store;
    }
    Q_INVOKABLE QUrl fixture(const QString& name) const {
        return QUrl::fromLocalFile(QString::fromStdString((Fixtures::get().directory / name.toStdString()).string()));
    }
    Q_INVOKABLE QString password() const { return QString::fromStdString(Fixtures::get().password); }
    // A path in a private directory where nothing exists yet.
    Q_INVOKABLE QUrl freshFile(const QString& name) const {
        return QUrl::fromLocalFile(QString::fromStdString((directory_ / name.toStdString()).string()));
    }
    Q_INVOKABLE bool exists(const QUrl& file) const { return fs::exists(file.toLocalFile().toStdString()); }

private:
    fs::path directory_ = uniqueDirectory("kestrivane-qml-transfer-");
};

class Setup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->rootContext()->setContextProperty(QStringLiteral("transferSupport"), new TransferSupport(engine));
    }
};

} // namespace

QUICK_TEST_MAIN_WITH_SETUP(kestrivane_ui_transfer, Setup)

#include "main.moc"
