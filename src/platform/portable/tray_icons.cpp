#include <algorithm>

#include "platform/shell.h"

namespace lumora {

RgbaImage pausedIcon(const RgbaImage& faded) {
  RgbaImage image = faded;
  const int side = std::min(image.width, image.height);
  if (side <= 0 || image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return image;
  // The mark covers the lower right 55% of the icon: small trays scale the icon to 16 pixels, and
  // the mark must still read there.
  const int size = std::max(1, side * 55 / 100);
  const int left = image.width - size;
  const int top = image.height - size;
  const double radius = size / 2.0;
  const double centreX = left + radius;
  const double centreY = top + radius;
  const int barWidth = std::max(1, size * 17 / 100);
  const int barHeight = std::max(1, size * 50 / 100);
  const int gap = std::max(1, size * 14 / 100);
  const int barsLeft = left + (size - 2 * barWidth - gap) / 2;
  const int barsTop = top + (size - barHeight) / 2;
  for (int y = top; y < image.height; ++y) {
    for (int x = left; x < image.width; ++x) {
      const double dx = x + 0.5 - centreX;
      const double dy = y + 0.5 - centreY;
      if (dx * dx + dy * dy > radius * radius) continue;
      const bool bar = y >= barsTop && y < barsTop + barHeight &&
                       ((x >= barsLeft && x < barsLeft + barWidth) ||
                        (x >= barsLeft + barWidth + gap && x < barsLeft + 2 * barWidth + gap));
      uint8_t* pixel = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
      const uint8_t value = bar ? 255 : 24;
      pixel[0] = pixel[1] = pixel[2] = value;
      pixel[3] = 255;
    }
  }
  return image;
}

}  // namespace lumora
