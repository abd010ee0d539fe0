/*
 * Runs the external tools qrencode and convert to write pictures into a temporary folder and hands
 * back their paths. Both go through run(), which reports a missing or failing tool as a failure of
 * the current test and does not throw, so a path comes back even when no picture was written. The
 * folder goes away with the TestPictures object, which must therefore outlive the use of the
 * pictures.
 */
#include "TestPictures.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace kestrivane::test {

namespace {
bool run(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << program.toStdString() << " could not be started";
        return false;
    }
    process.write(input);
    // The tool sees the end of its standard input only once this channel is closed.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(' ').toStdString() << " failed: "
                      << process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}
} // namespace

TestPictures::TestPictures() {
    if (!dir_.isValid())
        ADD_FAILURE() << "no temporary folder";
}

QString TestPictures::qr(const QString& name, const std::string& text, const QStringList& arguments) {
    // The data comes on standard input, so that binary content passes unchanged.
    QStringList all = arguments;
    all << QStringLiteral("-o") << path(name);
    run(QStringLiteral("qrencode"), all, QByteArray::fromStdString(text));
    return path(name);
}

QString TestPictures::convert(const QStringList& arguments) {
    QStringList all;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // File names (anything ending in an image extension) live in the temporary folder.
        const bool file = argument.endsWith(QStringLiteral(".png")) || argument.endsWith(QStringLiteral(".jpg"));
        // Only relative picture names move into the folder: "a.png" gains its path, while
        // "/x/a.png" and "-resize" stay as they are.
        all << (file && !argument.startsWith(QLatin1Char('/')) ? path(argument) : argument);
    }
    run(QStringLiteral("convert"), all);
    return all.last();
}

} // namespace kestrivane::test
