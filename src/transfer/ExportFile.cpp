/*
 * Writes exported content to disk and draws text as a QR code image in memory. A file goes through
 * a temporary neighbour that is filled, flushed, closed and then renamed, in that order, and a
 * failing step removes the temporary before it throws. The image is built from a libqrencode
 * symbol, enlarged and passed row by row to libpng, which appends its output to a string. The two
 * jobs share no state and report their failures as TransferError.
 */
#include "transfer/ExportFile.h"

#include "transfer/TransferError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <png.h>
#include <qrencode.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrivane::transfer {

namespace {

// The error number is a parameter because cleanup calls made before this one may change errno. The
// path reported is the destination, not the temporary file.
[[noreturn]] void failed(const std::filesystem::path& path, int error) {
    throw TransferError(TransferError::Case::writeFailed, path.string() + ": " + std::strerror(error));
}

// write may take only part of the data: if it accepts 4 of 10 bytes, the view shrinks to the other
// 6 and the loop goes round again.
void writeAll(int fd, std::string_view content, const std::filesystem::path& path) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            failed(path, errno);
        content.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace

void writePrivateFile(const std::filesystem::path& path, std::string_view content, bool replace) {
    // symlink_status does not follow links, so a dangling link also counts as an existing output.
    if (!replace && std::filesystem::exists(std::filesystem::symlink_status(path)))
        throw TransferError(TransferError::Case::outputExists, path.string());
    // A bare file name has no parent and means the current directory. The temporary file must
    // share the destination's directory, since a rename cannot cross file systems.
    const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
    // Appended piece by piece: g++ 12's release build misreads "." + name + "..." as an overlapping copy.
    std::string name(".");
    name.append(path.filename().string());
    // "backup.json" becomes ".backup.json.XXXXXX"; mkostemp requires the six X at the end.
    name.append(".XXXXXX");
    std::string temporary = (directory / name).string();
    // mkostemp replaces the X in place, so the string afterwards holds the real name that unlink
    // and rename need.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        failed(path, errno);
    try {
        writeAll(fd, content, path);
        // Flushed before the rename, so that the final name is not given to content that has yet
        // to reach the disk.
        if (::fsync(fd) != 0)
            failed(path, errno);
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    // Closing can still report a failed write. It stands outside the try block, whose handler
    // would otherwise close the descriptor a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        failed(path, error);
    }
    // Without `replace`, the rename refuses a file that appeared since the check above.
    const int renamed =
        replace ? ::rename(temporary.c_str(), path.c_str())
                : ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    if (renamed != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        // Losing the race to another file gives the same error as the check at the top.
        if (error == EEXIST)
            throw TransferError(TransferError::Case::outputExists, path.string());
        failed(path, error);
    }
}

std::string qrCodePng(std::string_view text, int scale) {
    // The encoder wants a terminated C string, which a string_view does not promise; the encoded
    // text therefore ends at the first NUL byte.
    const std::string owned(text);
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(owned.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code)
        throw TransferError(TransferError::Case::writeFailed, "the text does not fit in a QR code");
    constexpr int quietZone = 4;
    // A symbol 21 modules wide becomes 29 with both margins, or 174 pixels a side at scale 6.
    const int modules = code->width + 2 * quietZone;
    const int side = modules * scale;

    std::string png;
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = writer ? png_create_info_struct(writer) : nullptr;
    if (!writer || !info) {
        png_destroy_write_struct(&writer, nullptr);
        throw TransferError(TransferError::Case::writeFailed, "the PNG encoder could not be started");
    }
    // Built before setjmp, because a longjmp must not skip the destructor of an object created
    // after it.
    std::vector<png_byte> row(static_cast<std::size_t>(side));
    // libpng reports an error in the calls below by jumping back here, with a nonzero result.
    if (setjmp(png_jmpbuf(writer))) {
        png_destroy_write_struct(&writer, &info);
        throw TransferError(TransferError::Case::writeFailed, "the PNG image could not be encoded");
    }
    png_set_write_fn(
        writer, &png,
        [](png_structp p, png_bytep data, png_size_t length) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), length);
        },
        nullptr);
    png_set_IHDR(writer, info, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side), 8,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(writer, info);
    for (int y = 0; y < side; ++y) {
        // At scale 6, rows 0 to 23 give -4 to -1, which is the margin, and row 24 gives module 0.
        const int my = y / scale - quietZone;
        for (int x = 0; x < side; ++x) {
            const int mx = x / scale - quietZone;
            // The bounds come first so that margin pixels never index the symbol. Only the lowest
            // bit of a module's byte says whether it is dark.
            const bool dark = mx >= 0 && my >= 0 && mx < code->width && my < code->width &&
                              (code->data[my * code->width + mx] & 1) != 0;
            row[static_cast<std::size_t>(x)] = dark ? 0 : 255;
        }
        png_write_row(writer, row.data());
    }
    png_write_end(writer, nullptr);
    png_destroy_write_struct(&writer, &info);
    return png;
}

} // namespace kestrivane::transfer
