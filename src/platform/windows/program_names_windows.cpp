#include "platform/program_names.h"

namespace lumora {

// The tables of browsers, media players and title suffixes already hold the Windows names.
const ProgramNames& platformProgramNames() {
  static const ProgramNames names{};
  return names;
}

}  // namespace lumora
