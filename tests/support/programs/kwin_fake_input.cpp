// Input under KWin as a device would give it, for tests that need the user to be active: moves
// the pointer one pixel and back through KWin's fake-input protocol. KWin lets a client use it
// when a desktop entry whose Exec names the client's executable lists the interface in
// X-KDE-Wayland-Interfaces. Exits 0 once KWin has received the motion, 1 when KWin offers no
// fake input to this client.
#include <wayland-client.h>

#include <cstdio>
#include <cstring>

#include "fake-input-client-protocol.h"

namespace {

org_kde_kwin_fake_input* fakeInput = nullptr;

void onGlobal(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0) return;
  fakeInput = static_cast<org_kde_kwin_fake_input*>(
      wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, version < 4 ? version : 4));
}

void onGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "kwin_fake_input: no Wayland display\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, nullptr);
  wl_display_roundtrip(display);
  if (!fakeInput) {
    std::fprintf(stderr, "kwin_fake_input: KWin offers no fake input to this program\n");
    wl_display_disconnect(display);
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(fakeInput, "Lumora tests", "Acting as the user for a test");
  org_kde_kwin_fake_input_pointer_motion(fakeInput, wl_fixed_from_int(1), wl_fixed_from_int(0));
  org_kde_kwin_fake_input_pointer_motion(fakeInput, wl_fixed_from_int(-1), wl_fixed_from_int(0));
  int sent = wl_display_roundtrip(display);
  org_kde_kwin_fake_input_destroy(fakeInput);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return sent < 0 ? 1 : 0;
}
