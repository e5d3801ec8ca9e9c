#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "util/result.h"

namespace lumora::devserver {

// A throwaway PostgreSQL cluster in a fresh folder, listening only on a unix socket inside it.
// When started as root, the server runs as the unprivileged "postgres" user (or "nobody").
// Destroying the object stops the server by its pid and removes the folder.
class TempCluster {
 public:
  // parent: where the folder is made (empty: $TMPDIR or /tmp).
  static Result<std::unique_ptr<TempCluster>> start(const std::string& parent);
  ~TempCluster();

  const std::string& conninfo() const { return conninfo_; }
  pid_t pid() const { return pid_; }
  const std::string& folder() const { return folder_; }

 private:
  TempCluster() = default;

  pid_t pid_ = 0;
  std::string folder_;
  std::string conninfo_;
};

}  // namespace lumora::devserver
