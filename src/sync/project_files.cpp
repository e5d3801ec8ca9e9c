#include "sync/project_files.h"

#include <algorithm>

#include "util/text.h"

namespace lumora {
namespace {

constexpr std::string_view kMarker = "\"fullpath\":\"";
constexpr std::size_t kMaxNames = 20;
constexpr std::size_t kMaxNameChars = 100;

std::string unescapeBackslashes(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') ++i;
  }
  return out;
}

bool isFootageName(std::string_view name) {
  bool innerDot = false;
  for (std::size_t i = 1; i + 1 < name.size(); ++i) innerDot = innerDot || name[i] == '.';
  if (!innerDot) return false;
  const std::string_view extension = name.substr(name.rfind('.') + 1);
  return extension.size() <= 5 && !equalsIgnoringAsciiCase(extension, "aep");
}

std::string firstCharacters(const std::string& text, std::size_t count) {
  std::u32string points = toCodePoints(text);
  if (points.size() <= count) return text;
  points.resize(count);
  return fromCodePoints(points);
}

}  // namespace

std::vector<std::string> scanProjectFileNames(std::string_view bytes) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (names.size() < kMaxNames) {
    const std::size_t found = bytes.find(kMarker, at);
    if (found == std::string_view::npos) break;
    const std::size_t begin = found + kMarker.size();
    std::size_t end = begin;
    while (end < bytes.size() && bytes[end] != '"') end += bytes[end] == '\\' ? 2 : 1;
    end = std::min(end, bytes.size());
    const std::string value = unescapeBackslashes(validUtf8(bytes.substr(begin, end - begin)));
    const std::size_t slash = value.find_last_of("\\/");
    const std::string name = slash == std::string::npos ? value : value.substr(slash + 1);
    if (isFootageName(name) && std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
    at = end + 1;
  }
  for (std::string& name : names) name = firstCharacters(name, kMaxNameChars);
  return names;
}

std::vector<std::string> projectFileNames(Files& files, const std::filesystem::path& path) {
  Result<std::filesystem::path> resolved = files.resolveLinks(path);
  if (!resolved) return {};
  const std::optional<FileStamp> stamp = files.stamp(*resolved);
  if (!stamp || stamp->size > kLargestProjectFile || stamp->size < kMarker.size()) return {};
  FileRead read = files.readRegular(*resolved);
  // A file that grew past the bound since its size was taken is not scanned either.
  if (read.status != FileRead::Status::kRead || read.bytes.size() > kLargestProjectFile) return {};
  return scanProjectFileNames(read.bytes);
}

}  // namespace lumora
