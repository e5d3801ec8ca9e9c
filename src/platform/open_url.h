#pragma once

#include <string_view>

namespace lumora {

// Opens the address in the user's default browser, without a shell in between. Failures are
// not reported.
void openInBrowser(std::string_view url);

}  // namespace lumora
