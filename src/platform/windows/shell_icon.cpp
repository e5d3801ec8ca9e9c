// The application icon, kept as a PNG among the built-in files and decoded by the system's image
// codecs (WIC).

#include <windows.h>

#include <wincodec.h>

#include "platform/shell.h"
#include "platform/windows/com.h"
#include "platform/windows/shell_runtime.h"

namespace lumora {
namespace {

using win32::ComPtr;

// The icon is small; anything larger is not the icon.
constexpr UINT kMaxSide = 1024;

std::optional<RgbaImage> decodePng(const std::string& file) {
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, factory.receiveVoid()))) {
    return std::nullopt;
  }
  ComPtr<IWICStream> stream;
  if (FAILED(factory->CreateStream(stream.receive())) ||
      FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(file.data())),
                                          static_cast<DWORD>(file.size())))) {
    return std::nullopt;
  }
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICFormatConverter> converter;
  if (FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnLoad,
                                              decoder.receive())) ||
      FAILED(decoder->GetFrame(0, frame.receive())) ||
      FAILED(factory->CreateFormatConverter(converter.receive())) ||
      FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone,
                                   nullptr, 0.0, WICBitmapPaletteTypeCustom))) {
    return std::nullopt;
  }
  UINT width = 0;
  UINT height = 0;
  if (FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0 || width > kMaxSide ||
      height > kMaxSide) {
    return std::nullopt;
  }
  // 32bppRGBA is straight alpha, which is what RgbaImage holds.
  RgbaImage image{static_cast<int>(width), static_cast<int>(height),
                  std::vector<uint8_t>(std::size_t{width} * height * 4)};
  if (FAILED(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.pixels.size()),
                                   image.pixels.data()))) {
    return std::nullopt;
  }
  return image;
}

}  // namespace

std::optional<RgbaImage> applicationIcon() {
  std::string file = win32::builtInFile("icon.png");
  if (file.empty()) return std::nullopt;
  win32::ComApartment apartment;
  if (!apartment.usable()) return std::nullopt;
  return decodePng(file);
}

}  // namespace lumora
