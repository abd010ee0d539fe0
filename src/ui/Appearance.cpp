/*
 * Decides whether the screens are dark and reports the desktop's fonts and highlight colour.
 * dark() follows scheme_ when it forces a side and otherwise systemDark_, which starts from the
 * palette and is then corrected by the desktop portal over D-Bus. The portal is asked at most
 * once, when "system" first applies, and its change signal keeps the value current after an
 * answer. Fonts and highlight are not stored: each getter asks Qt afresh, and an event filter on
 * the application announces their changes.
 */
#include "ui/Appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPalette>

#include <algorithm>

namespace kestrivane::ui {

namespace {

constexpr auto portalService = "org.freedesktop.portal.Desktop";
constexpr auto portalPath = "/org/freedesktop/portal/desktop";
constexpr auto portalInterface = "org.freedesktop.portal.Settings";
constexpr auto appearanceGroup = "org.freedesktop.appearance";
constexpr auto colorSchemeKey = "color-scheme";
// A portal that does not answer quickly must not hold up the first frame.
constexpr int portalTimeoutMs = 250;

// The highlight of the palette Qt builds when no platform theme gives one.
const QColor qtDefaultHighlight(48, 140, 198);

bool paletteIsDark() {
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // Lightness runs from 0 to 255, so this splits at the middle: a window of #202020 has 32 and
    // counts as dark.
    return window.lightness() < 128;
}

// The portal wraps the value in one or two variants depending on its version.
QVariant unwrap(QVariant value) {
    // Peels off however many layers there are. The exact type test ends the loop at the first
    // value that is not itself a QDBusVariant.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

Appearance::Appearance(QObject* parent) : QObject(parent) {
    // Case and surrounding spaces do not matter. An unset or unknown value leaves the scheme at
    // "system".
    const QString forced = qEnvironmentVariable("KESTRIVANE_APPEARANCE").trimmed().toLower();
    if (forced == QLatin1String("light") || forced == QLatin1String("dark"))
        scheme_ = forced;
    // Set before the portal is asked, so it remains the answer when the portal gives none. It is
    // also ready if a forced scheme is later changed to "system".
    systemDark_ = paletteIsDark();
    // A forced palette needs nothing from the desktop.
    if (scheme_ == QLatin1String("system"))
        readPortal();
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

int Appearance::fontPixelSize() const {
    // QFontInfo gives the pixel size really in use, also for a font set in points, where
    // QFont::pixelSize() would return -1. The floor of 1 keeps sizes derived from it above zero.
    return std::max(1, QFontInfo(QGuiApplication::font()).pixelSize());
}

QString Appearance::fontFamily() const {
    return QFontInfo(QGuiApplication::font()).family();
}

QString Appearance::fixedFontFamily() const {
    return QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
}

QColor Appearance::highlight() const {
    return QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
}

bool Appearance::hasHighlight() const {
    return highlight() != qtDefaultHighlight;
}

bool Appearance::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application sees the events of its other objects too, so only those sent to
    // the application itself count.
    if (watched == QCoreApplication::instance()) {
        if (event->type() == QEvent::ApplicationFontChange)
            emit fontChanged();
        else if (event->type() == QEvent::ApplicationPaletteChange)
            emit highlightChanged();
    }
    return QObject::eventFilter(watched, event);
}

bool Appearance::dark() const {
    if (scheme_ == QLatin1String("dark"))
        return true;
    if (scheme_ == QLatin1String("light"))
        return false;
    return systemDark_;
}

void Appearance::setScheme(const QString& scheme) {
    // Anything but the exact words "light" and "dark", an empty string included, means "system".
    const QString normalised = (scheme == QLatin1String("light") || scheme == QLatin1String("dark"))
                                   ? scheme
                                   : QStringLiteral("system");
    if (normalised == scheme_)
        return;
    // Taken before scheme_ changes, to compare what the screens really show: going from "system"
    // on a dark desktop to "dark" emits schemeChanged but not darkChanged.
    const bool wasDark = dark();
    scheme_ = normalised;
    if (scheme_ == QLatin1String("system") && !portalRead_)
        readPortal();
    emit schemeChanged();
    if (dark() != wasDark)
        emit darkChanged();
}

// Under a forced scheme the value is stored without a signal, as dark() does not change. It takes
// effect on the return to "system".
void Appearance::setSystemDark(bool isDark) {
    if (isDark == systemDark_)
        return;
    const bool wasDark = dark();
    systemDark_ = isDark;
    if (dark() != wasDark)
        emit darkChanged();
}

void Appearance::readPortal() {
    // Set before the attempt, so a missing or slow portal is not asked again and cannot block each
    // later switch to "system".
    portalRead_ = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
                                                       QString::fromLatin1(portalInterface), QStringLiteral("Read"));
    call << QString::fromLatin1(appearanceGroup) << QString::fromLatin1(colorSchemeKey);
    const QDBusMessage reply = bus.call(call, QDBus::Block, portalTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return;
    // 0 no preference, 1 prefer dark, 2 prefer light.
    const uint value = unwrap(reply.arguments().constFirst()).toUInt();
    // A value that is not a number converts to 0 and so falls back to the palette; 2 and anything
    // higher mean light.
    setSystemDark(value == 1 || (value == 0 && paletteIsDark()));
    // Reached only after the portal has answered. The argument types in SLOT must match the
    // declared slot, since Qt looks it up by that text at run time.
    bus.connect(QString::fromLatin1(portalService), QString::fromLatin1(portalPath), QString::fromLatin1(portalInterface),
                QStringLiteral("SettingChanged"), this,
                SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
}

void Appearance::portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    // The portal sends this signal for its other settings as well.
    if (group != QLatin1String(appearanceGroup) || key != QLatin1String(colorSchemeKey))
        return;
    const uint scheme = unwrap(value.variant()).toUInt();
    setSystemDark(scheme == 1 || (scheme == 0 && paletteIsDark()));
}

} // namespace kestrivane::ui
