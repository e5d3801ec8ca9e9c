#include "platform/window_inspector.h"

namespace lumora {

WindowInspector::WindowInspector(std::chrono::milliseconds limit) : limit_(limit) {}

WindowInspector::~WindowInspector() { worker_.reset(); }

std::unique_ptr<WindowInspector> WindowInspector::open(
    std::function<std::unique_ptr<AccessibleTree>()> openTree, std::chrono::milliseconds limit) {
  std::unique_ptr<WindowInspector> inspector(new WindowInspector(limit));
  WorkerSide* side = inspector->side_.get();
  // Everything the tree handed out goes before the tree, and all of it on the worker thread,
  // where the system expects it to be released.
  inspector->worker_ = std::make_unique<CallWorker>(std::function<void()>{}, [side] {
    side->bars.clear();
    side->tree.reset();
  });
  std::optional<bool> opened = inspector->worker_->call<bool>(
      [side, openTree = std::move(openTree)] {
        side->tree = openTree();
        return side->tree != nullptr;
      },
      limit);
  // An inspector given up on here ends its thread as it goes, which waits for openTree to return.
  if (!opened || !*opened) return nullptr;
  return inspector;
}

std::vector<std::string> WindowInspector::childNames(WindowId window) {
  WorkerSide* side = side_.get();
  std::optional<std::vector<std::string>> names = worker_->call<std::vector<std::string>>(
      [side, window] {
        std::unique_ptr<AccessibleElement> element = side->tree->windowElement(window);
        if (!element) return std::vector<std::string>{};
        return element->childNames().value_or(std::vector<std::string>{});
      },
      limit_);
  return names.value_or(std::vector<std::string>{});
}

AddressBarSearch WindowInspector::findAddressBar(WindowId window) {
  using Outcome = AddressBarSearch::Outcome;
  WorkerSide* side = side_.get();
  std::optional<AddressBarSearch> search = worker_->call<AddressBarSearch>(
      [side, window] {
        std::unique_ptr<AccessibleElement> element = side->tree->windowElement(window);
        if (!element) return AddressBarSearch{Outcome::kUnavailable, 0};
        std::optional<std::unique_ptr<AccessibleElement>> field = element->firstEditField();
        if (!field || !*field) return AddressBarSearch{Outcome::kNotFound, 0};
        AddressBarId id = side->nextBar++;
        side->bars.emplace(id, std::move(*field));
        return AddressBarSearch{Outcome::kFound, id};
      },
      limit_,
      // A bar found after the caller gave up is one nobody will release: drop it at once.
      [side](AddressBarSearch& late) { side->bars.erase(late.bar); });
  // A search that outlasts its limit is a failed search: the collector then leaves this window
  // alone for a while instead of waiting on it every tick.
  return search.value_or(AddressBarSearch{Outcome::kNotFound, 0});
}

std::optional<std::string> WindowInspector::addressBarText(AddressBarId bar) {
  WorkerSide* side = side_.get();
  std::optional<std::optional<std::string>> text = worker_->call<std::optional<std::string>>(
      [side, bar]() -> std::optional<std::string> {
        auto found = side->bars.find(bar);
        if (found == side->bars.end()) return std::nullopt;
        return found->second->value();
      },
      limit_);
  if (!text) return std::nullopt;
  return *text;
}

void WindowInspector::releaseAddressBar(AddressBarId bar) {
  WorkerSide* side = side_.get();
  worker_->post([side, bar] { side->bars.erase(bar); });
}

}  // namespace lumora
