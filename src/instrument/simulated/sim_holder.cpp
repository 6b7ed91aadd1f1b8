#include "instrument/simulated/sim_holder.h"

#include <unistd.h>

#include "platform/process_liveness.h"

namespace quellaris {

std::string LiveHolderName(const SimHolder& holder) {
  if (holder.name.empty()) return {};
  if (holder.pid == 0) return holder.name;
  // When /proc cannot tell, the claim stands: freeing a module that is still in use is worse.
  return FateOfProcess(holder.pid, holder.startTime) == ProcessFate::Gone ? std::string() : holder.name;
}

SimHolder ThisProcessHolder(const std::string& name) {
  if (name.empty()) return {};
  return SimHolder{name, ::getpid(), ThisProcessStartTime()};
}

}  // namespace quellaris
