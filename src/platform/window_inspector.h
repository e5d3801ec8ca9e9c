#pragma once

// Looking inside windows through the system's accessibility tree: the names of a window's direct
// children and the text of a browser's address bar. The tree is reached through calls into other
// programs, any of which may hang, so every call runs on the inspector's own thread and answers
// the absent form of its value once its time limit has passed.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/call_worker.h"
#include "platform/desktop.h"

namespace lumora {

// One element of a window's accessibility tree. Used only on the thread that made it.
class AccessibleElement {
 public:
  virtual ~AccessibleElement() = default;
  // The names of the element's direct children, in tree order; nothing when they cannot be read.
  virtual std::optional<std::vector<std::string>> childNames() = 0;
  // The first descendant that is an edit field: nothing when the search failed, a null element
  // when it found none.
  virtual std::optional<std::unique_ptr<AccessibleElement>> firstEditField() = 0;
  // The element's current value; nothing when it has none or it cannot be read.
  virtual std::optional<std::string> value() = 0;
};

// The accessibility tree of the desktop. Made, used and destroyed on the inspector's thread.
class AccessibleTree {
 public:
  virtual ~AccessibleTree() = default;
  // The element of a top-level window; null when the window cannot be reached.
  virtual std::unique_ptr<AccessibleElement> windowElement(WindowId window) = 0;
};

// The four window operations of Desktop over an accessibility tree, each bounded by a time limit.
class WindowInspector {
 public:
  // Opens the tree on a new thread. Nothing when `openTree` (which runs on that thread) gives no
  // tree or does not return within `limit`; the thread has then ended again. The limit decides
  // only the answer: when it runs out, open still waits for `openTree` to return (or to give up)
  // before it ends the thread.
  static std::unique_ptr<WindowInspector> open(std::function<std::unique_ptr<AccessibleTree>()> openTree,
                                               std::chrono::milliseconds limit);
  ~WindowInspector();

  // Empty when the children cannot be read in time.
  std::vector<std::string> childNames(WindowId window);
  // kUnavailable when the window's element cannot be obtained; kNotFound when the search found
  // no edit field, failed or ran out of time.
  AddressBarSearch findAddressBar(WindowId window);
  std::optional<std::string> addressBarText(AddressBarId bar);
  void releaseAddressBar(AddressBarId bar);

 private:
  // What only the worker thread touches.
  struct WorkerSide {
    std::unique_ptr<AccessibleTree> tree;
    std::map<AddressBarId, std::unique_ptr<AccessibleElement>> bars;
    AddressBarId nextBar = 1;
  };

  explicit WindowInspector(std::chrono::milliseconds limit);

  std::chrono::milliseconds limit_;
  std::unique_ptr<WorkerSide> side_ = std::make_unique<WorkerSide>();
  std::unique_ptr<CallWorker> worker_;  // last: it ends, releasing the tree, before the rest goes
};

}  // namespace lumora
