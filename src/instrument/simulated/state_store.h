// StateStore: the simulated instrument's state file in its private directory, read and changed
// under a file lock, so programs running at once see each other's claims.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "instrument/simulated/simulator_state.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace quellaris {

class StateCache;

// The state as one program holds it under the store's exclusive lock, from StateStore::Lock until
// Commit or its end: what it checks and changes there is one step, with no other program's change in
// between. Letting it go uncommitted forgets the change.
class LockedState {
 public:
  LockedState(LockedState&& other) noexcept;
  LockedState& operator=(LockedState&&) = delete;
  ~LockedState();

  SimulatorState& state() { return state_; }
  const SimulatorState& state() const { return state_; }
  // Writes the state and lets go of the lock. When it cannot be written, the file keeps the state
  // it had before the lock was taken.
  Result<Done, std::string> Commit();

 private:
  friend class StateStore;
  LockedState(UniqueFd lock, std::string path, SimulatorState state, std::shared_ptr<StateCache> cache);
  UniqueFd lock_;  // the lock goes when this descriptor is closed
  std::string path_;
  SimulatorState state_;
  std::shared_ptr<StateCache> cache_;
};

// The state file under a private directory: $QUELLARIS_INSTRUMENT_DIR, else
// $XDG_RUNTIME_DIR/quellaris, else a per-user 0700 directory under /tmp. Every read and change
// happens under a file lock, so programs running at once see each other's claims. The last state
// read or written is kept with its file held open, and a read answers from it without the lock
// while that file is unchanged and still in place (every write puts a new file in place by
// renaming): a look costs one fstat, not a read and a parse. Copies of a store share what it
// keeps; it may be used from several threads.
class StateStore {
 public:
  // Creates the directory (0700, owned by this user, no symbolic link followed) and the file.
  static Result<StateStore, std::string> Open();
  static Result<StateStore, std::string> OpenIn(const std::string& directory);
  static std::string DefaultDirectory();

  // The state, or why it cannot be had: the directory or its files cannot be used, or the file is
  // damaged (the reason names the file and the line). A damaged file is never taken for a fresh
  // instrument, since that would free every claim recorded in it.
  Result<SimulatorState, std::string> TryRead() const;
  // The same state, shared with the store's copy, for a look that needs no copy of its own.
  Result<std::shared_ptr<const SimulatorState>, std::string> TryShare() const;
  // Applies `change` under the exclusive lock and writes the result; nothing is written, and the
  // change is not applied, when the file is damaged.
  Result<SimulatorState, std::string> TryUpdate(const std::function<void(SimulatorState&)>& change) const;
  // Takes the exclusive lock and reads the state, for a check and a change made as one step.
  Result<LockedState, std::string> Lock() const;

  // For a look only: what TryRead gives, or Defaults() when it gives a reason.
  SimulatorState Read() const;
  // What TryUpdate gives, or when it gives a reason, what Read() gives.
  SimulatorState Update(const std::function<void(SimulatorState&)>& change) const;

  const std::string& path() const { return path_; }
  const std::string& directory() const { return directory_; }

 private:
  StateStore(std::string directory, std::string path);
  std::string directory_;
  std::string path_;
  std::shared_ptr<StateCache> cache_;
};

}  // namespace quellaris
