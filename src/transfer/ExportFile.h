#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrivane::transfer {

// Writes `content` as the file `path` with mode 0600, readable by its owner only: first into a
// temporary file next to it, then renamed into place, so that a failed write leaves no partial
// export and an existing file is never half replaced. An existing file is replaced only when
// `replace` is set. Throws TransferError::outputExists or TransferError::writeFailed.
void writePrivateFile(const std::filesystem::path& path, std::string_view content, bool replace);

// A PNG image of a QR code holding `text` as bytes (error correction level M, a quiet zone of
// four modules, `scale` pixels a module). Throws TransferError::writeFailed when the text does
// not fit in a QR code.
std::string qrCodePng(std::string_view text, int scale = 6);

} // namespace kestrivane::transfer
