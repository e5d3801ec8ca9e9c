// The application icon, kept as a PNG among the built-in files. The program decodes it
// with zlib alone, so that the tray needs no image library.

#include <zlib.h>

#include <cstring>

#include "platform/linux/shell_runtime.h"
#include "platform/shell.h"

namespace lumora {
namespace {

uint32_t bigEndian32(const unsigned char* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

int paeth(int left, int up, int upLeft) {
  int estimate = left + up - upLeft;
  int toLeft = std::abs(estimate - left);
  int toUp = std::abs(estimate - up);
  int toUpLeft = std::abs(estimate - upLeft);
  if (toLeft <= toUp && toLeft <= toUpLeft) return left;
  return toUp <= toUpLeft ? up : upLeft;
}

struct PngChunks {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string compressed;
};

// The size from IHDR and the joined IDAT data, for the one kind of PNG the icon is: 8-bit RGBA,
// not interlaced.
std::optional<PngChunks> readRgbaChunks(const std::string& file) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  if (file.size() < 8 || std::memcmp(bytes, kSignature, 8) != 0) return std::nullopt;
  PngChunks chunks;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    uint32_t length = bigEndian32(bytes + at);
    if (length > file.size() - at - 12) return std::nullopt;
    std::string_view type(file.data() + at + 4, 4);
    const unsigned char* data = bytes + at + 8;
    if (type == "IHDR") {
      if (length != 13) return std::nullopt;
      chunks.width = bigEndian32(data);
      chunks.height = bigEndian32(data + 4);
      const bool rgba8 = data[8] == 8 && data[9] == 6 && data[10] == 0 && data[11] == 0 && data[12] == 0;
      if (!rgba8 || chunks.width == 0 || chunks.height == 0 || chunks.width > 1024 || chunks.height > 1024)
        return std::nullopt;
    } else if (type == "IDAT") {
      chunks.compressed.append(reinterpret_cast<const char*>(data), length);
    } else if (type == "IEND") {
      break;
    }
    at += 12 + length;
  }
  if (chunks.width == 0) return std::nullopt;
  return chunks;
}

// Undoes one row's filter in place of `out`; false for a filter type PNG does not define.
bool unfilterRow(unsigned char filter, const unsigned char* in, uint8_t* out, const uint8_t* above,
                 std::size_t stride) {
  for (std::size_t x = 0; x < stride; ++x) {
    int left = x >= 4 ? out[x - 4] : 0;
    int up = above ? above[x] : 0;
    int upLeft = above && x >= 4 ? above[x - 4] : 0;
    int predicted = 0;
    switch (filter) {
      case 0:
        predicted = 0;
        break;
      case 1:
        predicted = left;
        break;
      case 2:
        predicted = up;
        break;
      case 3:
        predicted = (left + up) / 2;
        break;
      case 4:
        predicted = paeth(left, up, upLeft);
        break;
      default:
        return false;
    }
    out[x] = static_cast<uint8_t>(in[x] + predicted);
  }
  return true;
}

// Decodes the one kind of PNG the icon is: 8-bit RGBA, not interlaced. Anything else, or any
// damage, gives nothing.
std::optional<RgbaImage> decodeRgbaPng(const std::string& file) {
  auto chunks = readRgbaChunks(file);
  if (!chunks) return std::nullopt;
  const uint32_t width = chunks->width;
  const uint32_t height = chunks->height;
  const std::size_t stride = std::size_t{width} * 4;
  std::string raw((stride + 1) * height, '\0');
  uLongf rawSize = raw.size();
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize,
                 reinterpret_cast<const Bytef*>(chunks->compressed.data()),
                 chunks->compressed.size()) != Z_OK ||
      rawSize != raw.size()) {
    return std::nullopt;
  }
  RgbaImage image{static_cast<int>(width), static_cast<int>(height), std::vector<uint8_t>(stride * height)};
  for (uint32_t y = 0; y < height; ++y) {
    const auto* in = reinterpret_cast<const unsigned char*>(raw.data()) + y * (stride + 1);
    uint8_t* out = image.pixels.data() + y * stride;
    if (!unfilterRow(in[0], in + 1, out, y > 0 ? out - stride : nullptr, stride)) return std::nullopt;
  }
  return image;
}

}  // namespace

std::optional<RgbaImage> applicationIcon() {
  std::string file = builtInFile("icon.png");
  if (file.empty()) return std::nullopt;
  return decodeRgbaPng(file);
}

}  // namespace lumora
