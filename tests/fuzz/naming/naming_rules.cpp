// Window titles and file paths through the naming rules of segments. A name is never
// empty, is a piece of the text it came from (so a title in UTF-8 gives names in UTF-8), and a
// site has at most 30 characters.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/common/fuzz_input.h"
#include "naming/segment_names.h"
#include "util/text.h"

namespace {

void checkName(const std::optional<std::string>& name, std::string_view from) {
  if (!name) return;
  if (name->empty() || !from.contains(*name)) std::abort();
  if (lumora::isValidUtf8(from) && !lumora::isValidUtf8(*name)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = lumora::fuzz::textOf(data, size);
  std::optional<std::string> site = lumora::siteFromTitle(text);
  checkName(site, text);
  if (site && lumora::characterCount(*site) > 30) std::abort();
  checkName(lumora::browserPage(text), text);
  checkName(lumora::mediaName(text), text);
  checkName(lumora::courseName(text), text);
  std::optional<std::string> project = lumora::projectPath(text);
  checkName(project, text);
  if (project) checkName(lumora::mediaName(*project), *project);
  return 0;
}
