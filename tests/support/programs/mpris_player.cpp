// A media player on a session bus that stays in the state its arguments give, for measurements
// that must not count the player's own work as theirs:
//   mpris_player <bus address> <bus name> <identity> <desktop entry> <status> <title>
// Runs until killed.

#include <unistd.h>

#include "support/stand_in_player.h"

int main(int argc, char** argv) {
  if (argc != 7) return 2;
  lumora::testing::StandInPlayer player(argv[1], argv[2], argv[3], argv[4]);
  player.set(argv[5], argv[6]);
  for (;;) pause();
}
