#include "sync/project_files.h"

#include <algorithm>
#include <fstream>
#include <system_error>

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

std::vector<std::string> projectFileNames(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kLargestProjectFile || size < kMarker.size()) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return {};
  return scanProjectFileNames(bytes);
}

}  // namespace lumora
