/*
 * Draws a tinted symbol at the screen's own resolution. A new symbol, colour or size only
 * schedules a repaint; paint then works out the size in pixels and asks render for the raster,
 * which comes from a cache shared by all items or is read from the SVG and tinted. The cache has
 * no lock, so loadReader, on a pool thread, calls readShape directly and stays clear of it.
 */
#include "ui/SymbolIcon.h"

#include <QHash>
#include <QImageReader>
#include <QThreadPool>
#include <QPainter>
#include <QQuickWindow>

namespace kestrivane::ui {

SymbolIcon::SymbolIcon(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

void SymbolIcon::setSymbol(const QString& symbol) {
    if (symbol == symbol_)
        return;
    symbol_ = symbol;
    update();
    emit symbolChanged();
}

void SymbolIcon::setColor(const QColor& color) {
    if (color == color_)
        return;
    color_ = color;
    update();
    emit colorChanged();
}

QString SymbolIcon::resourcePath(const QString& symbol) {
    return QStringLiteral(":/Kestrivane/Authenticator/icons/") + symbol + QStringLiteral(".svg");
}

namespace {

QString sizeKey(const QString& symbol, const QSize& pixels) {
    return symbol + QLatin1Char('|') + QString::number(pixels.width()) + QLatin1Char('x') +
           QString::number(pixels.height());
}

QImage readShape(const QString& symbol, const QSize& pixels) {
    QImageReader reader(SymbolIcon::resourcePath(symbol));
    reader.setScaledSize(pixels);
    QImage image = reader.read();
    if (!image.isNull())
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return image;
}

} // namespace

QImage SymbolIcon::render(const QString& symbol, const QColor& color, const QSize& pixels) {
    static QHash<QString, QImage> cache; // main thread only
    // The name includes the alpha, so tints that differ only in opacity get separate entries:
    // "trash" at 16 by 16 in opaque black is "trash|16x16|#ff000000".
    const QString key = sizeKey(symbol, pixels) + QLatin1Char('|') + color.name(QColor::HexArgb);
    const auto cached = cache.constFind(key);
    if (cached != cache.constEnd())
        return *cached;

    QImage image = readShape(symbol, pixels);
    if (!image.isNull()) {
        // The SVG gives the shape; the colour replaces its ink and keeps its coverage.
        QPainter tint(&image);
        // SourceIn scales the colour by the alpha already there: under an opaque colour, an edge
        // pixel at half coverage stays at half and an empty one stays empty.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(image.rect(), color);
    }
    // A null image is kept too, so an unknown symbol is not looked up again at every repaint.
    cache.insert(key, image);
    return image;
}

void SymbolIcon::loadReader() {
    QThreadPool::globalInstance()->start([] { readShape(QStringLiteral("plus"), QSize(8, 8)); });
}

void SymbolIcon::paint(QPainter* painter) {
    if (symbol_.isEmpty() || width() <= 0 || height() <= 0)
        return;
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // An item 16 wide at a ratio of 1.5 gets a raster of 24 pixels, drawn back into 16 units
    // below.
    const QSize pixels(qRound(width() * ratio), qRound(height() * ratio));
    const QImage image = render(symbol_, color_, pixels);
    if (!image.isNull())
        painter->drawImage(QRectF(0, 0, width(), height()), image);
}

} // namespace kestrivane::ui
