#pragma once

#include <QColor>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrivane::ui {

// What the screens take from the desktop. Light or dark: the freedesktop appearance setting when
// a portal answers (GNOME, KDE and others publish it there), else the lightness of the
// application palette that the platform theme set at start. KESTRIVANE_APPEARANCE=light|dark
// forces one, as does setting `scheme` (screenshots and tests). The type: the application font,
// which the platform theme takes from the desktop, and the desktop's fixed-pitch family; every
// size of the screens is relative to that font. The accent: the palette's highlight, where the
// platform theme set one. Font and palette changes at run time are followed.
class Appearance : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    // "system", "light" or "dark".
    Q_PROPERTY(QString scheme READ scheme WRITE setScheme NOTIFY schemeChanged)
    // The application font's size in pixels and its family.
    Q_PROPERTY(int fontPixelSize READ fontPixelSize NOTIFY fontChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily NOTIFY fontChanged)
    Q_PROPERTY(QString fixedFontFamily READ fixedFontFamily NOTIFY fontChanged)
    // The palette's highlight colour; hasHighlight is false while it is Qt's built-in default,
    // that is when no desktop chose one.
    Q_PROPERTY(QColor highlight READ highlight NOTIFY highlightChanged)
    Q_PROPERTY(bool hasHighlight READ hasHighlight NOTIFY highlightChanged)

public:
    explicit Appearance(QObject* parent = nullptr);

    bool dark() const;
    QString scheme() const { return scheme_; }
    void setScheme(const QString& scheme);

    int fontPixelSize() const;
    QString fontFamily() const;
    QString fixedFontFamily() const;
    QColor highlight() const;
    bool hasHighlight() const;

signals:
    void darkChanged();
    void schemeChanged();
    void fontChanged();
    void highlightChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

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
