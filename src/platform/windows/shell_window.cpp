#include "platform/shell.h"

namespace lumora {

// The window with the page (a WebView2 host) is not built on Windows yet; until it is, showing
// the window does nothing, as on a system whose web view cannot be started.
void showMainWindow() {}

Result<void> windowCanAppear() { return failure("the window with the page is not built for Windows yet"); }

}  // namespace lumora
