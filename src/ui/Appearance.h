#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrivane::ui {

// Light or dark, following the desktop: the freedesktop appearance setting when a portal
// answers (GNOME, KDE and others publish it there), else the lightness of the application
// palette that the platform theme set at start. KESTRIVANE_APPEARANCE=light|dark forces one, as does
// setting `scheme` (screenshots and tests).
class Appearance : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    // "system", "light" or "dark".
    Q_PROPERTY(QString scheme READ scheme WRITE setScheme NOTIFY schemeChanged)

public:
    explicit Appearance(QObject* parent = nullptr);

    bool dark() const;
    QString scheme() const { return scheme_; }
    void setScheme(const QString& scheme);

signals:
    void darkChanged();
    void schemeChanged();

private slots:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void readPortal();
    void setSystemDark(bool dark);

    QString scheme_ = QStringLiteral("system");
    bool systemDark_ = false;
    bool portalRead_ = false;
};

} // namespace kestrivane::ui
