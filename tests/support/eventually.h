#pragma once

// Waiting for what another process or thread does: `done` is asked again every `step` until it
// holds or `limit` has passed. A test that must handle messages meanwhile does so in `done`.

#include <chrono>
#include <functional>

namespace lumora::testing {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15),
                std::chrono::milliseconds step = std::chrono::milliseconds(100));

}  // namespace lumora::testing
