#include "support/fake_desktop.h"

namespace lumora::testing {

WindowId FakeDesktop::show(const std::string& app, const std::string& title, uint32_t pid) {
  if (pid == 0) pid = nextPid_++;
  if (!app.empty()) processes[pid] = app;
  WindowId id = nextWindow_++;
  windows[id] = Window{.pid = pid, .title = title};
  foreground = id;
  return id;
}

std::optional<WindowId> FakeDesktop::foregroundWindow() {
  if (foreground && !windows.contains(*foreground)) return std::nullopt;
  return foreground;
}

uint32_t FakeDesktop::windowProcessId(WindowId window) {
  auto found = windows.find(window);
  return found == windows.end() ? 0 : found->second.pid;
}

std::string FakeDesktop::windowTitle(WindowId window) {
  auto found = windows.find(window);
  return found == windows.end() ? std::string() : found->second.title;
}

std::optional<std::string> FakeDesktop::processImageName(uint32_t pid) {
  auto found = processes.find(pid);
  if (found == processes.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> FakeDesktop::childNames(WindowId window) {
  ++childNameCalls;
  if (whileLookingInside) whileLookingInside();
  auto found = windows.find(window);
  if (!automation || found == windows.end() || !found->second.treeReadable) return {};
  std::vector<std::string> names = {found->second.title};
  names.insert(names.end(), found->second.children.begin(), found->second.children.end());
  return names;
}

AddressBarSearch FakeDesktop::findAddressBar(WindowId window) {
  auto found = windows.find(window);
  if (!automation || found == windows.end()) return {};
  ++addressSearches;
  if (!found->second.address) return {.outcome = AddressBarSearch::Outcome::kNotFound};
  return {.outcome = AddressBarSearch::Outcome::kFound, .bar = window};
}

std::optional<std::string> FakeDesktop::addressBarText(AddressBarId bar) {
  ++addressReads;
  auto found = windows.find(bar);
  if (found == windows.end() || !found->second.addressReadable || !found->second.address) return std::nullopt;
  return found->second.address;
}

}  // namespace lumora::testing
