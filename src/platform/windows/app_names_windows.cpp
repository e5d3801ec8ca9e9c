#include "platform/app_names.h"

namespace lumora {

// The executable's own file name is the application's name on this platform for now.
std::optional<std::string> applicationDisplayName(std::string_view) { return std::nullopt; }

}  // namespace lumora
