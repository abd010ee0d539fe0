#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

namespace kestrivane::test {

// Pictures of QR codes made at test time with qrencode and ImageMagick, in a temporary folder.
// A tool that is missing or fails is a test failure (scripts/install-deps installs both).
class TestPictures {
public:
    TestPictures();

    QString dir() const { return dir_.path(); }
    QString path(const QString& name) const { return dir_.filePath(name); }

    // A QR code of `text` as PNG; `arguments` go to qrencode as well (-s 6, -m 0, -8, ...).
    QString qr(const QString& name, const std::string& text, const QStringList& arguments = {});
    // ImageMagick's convert with these arguments; the last one is the output file's name.
    QString convert(const QStringList& arguments);

    QImage image(const QString& name) const { return QImage(path(name)); }

private:
    QTemporaryDir dir_;
};

} // namespace kestrivane::test
