// One running copy of the program per data folder: a later start for the same folder finds the copy
// that runs, asks it to show itself and ends. The copies meet at a unix socket in the data folder
// (".instance.sock", mode 0600 in the private folder), so only the folder's owner reaches it, and
// copies for other folders (other users, other homes) never meet.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "base/result.hpp"

namespace platform {

// The running copy's end: answers each later start on a thread of its own until destroyed.
class InstanceListener {
 public:
  virtual ~InstanceListener() = default;
};

struct InstanceClaim {
  // This process is the running copy: the listener that serves later starts. Null when this process
  // runs without one (the socket's path is too long for the system, or the copy that runs did not
  // answer).
  std::unique_ptr<InstanceListener> listener;
  // A copy already runs for the folder and has been asked to show itself: this start should end.
  bool handed_over = false;
};

// How long a start waits for the running copy's answer.
inline constexpr int kHandOverWaitMs = 5000;

// Finds the copy that runs for `dir` (created, private, when missing) and hands over to it, or makes
// this process the one that runs. `on_show` is called on the listener's thread for every later start.
// Two starts at once are taken one after the other, under a lock in the folder. Fails with the
// system's text when the folder or the socket cannot be made.
base::Result<InstanceClaim> claim_instance(const std::filesystem::path& dir, std::function<void()> on_show);

}  // namespace platform
