#include "app/workers.h"

namespace lumora {

void startWorkers(SharedState& shared, const AppHooks& hooks) {
  // The sync worker starts here.
  // The collector starts here.
}

}  // namespace lumora
