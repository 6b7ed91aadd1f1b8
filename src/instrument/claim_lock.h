// ClaimLock: holds an instrument's shared state still while a program checks and takes its claims.
#pragma once

#include <string>

#include "platform/result.h"

namespace quellaris {

// Between Hold and Commit (or Abandon) no other program can change who holds the modules, so the
// checks made in between still hold when the claims are written. The drivers' own operations are
// called in between as at any other time; they work on the held state.
class ClaimLock {
 public:
  virtual ~ClaimLock() = default;
  // Fails, saying why in a user's words, when the instrument's state cannot be used at all (no
  // directory for it, a damaged file): the instrument is then not ready.
  virtual Result<Done, std::string> Hold() = 0;
  // Records every change made since Hold and lets go. On failure none of them is recorded.
  virtual Result<Done, std::string> Commit() = 0;
  // Lets go and forgets the changes made since Hold.
  virtual void Abandon() = 0;
};

}  // namespace quellaris
