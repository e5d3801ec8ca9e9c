#include "platform/media.h"

namespace lumora {

// No player on this platform keeps a history that the program reads.
std::vector<PlayerHistoryEntry> readPlayerHistory() { return {}; }

}  // namespace lumora
