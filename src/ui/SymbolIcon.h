#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrivane::ui {

// One of the app's symbols ("trash", "doc.on.doc", …), drawn from the SVG shipped in the module
// and tinted with `color`. Each symbol is rasterised once per size, colour and pixel ratio and
// shared by every item that shows it, so a list of a thousand rows does not render a thousand
// SVGs.
class SymbolIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString symbol READ symbol WRITE setSymbol NOTIFY symbolChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit SymbolIcon(QQuickItem* parent = nullptr);

    QString symbol() const { return symbol_; }
    void setSymbol(const QString& symbol);
    QColor color() const { return color_; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

    // The symbol's SVG in the module's resources.
    static QString resourcePath(const QString& symbol);
    // The tinted raster, or a null image when the symbol does not exist.
    static QImage render(const QString& symbol, const QColor& color, const QSize& pixels);
    // Loads the SVG reader (a plugin loaded on first use) on a worker thread, so that it is ready
    // by the time the first frame paints its symbols. Call once a QGuiApplication exists.
    static void loadReader();

signals:
    void symbolChanged();
    void colorChanged();

private:
    QString symbol_;
    QColor color_{Qt::black};
};

} // namespace kestrivane::ui
