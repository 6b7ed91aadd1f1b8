// UniqueFd: the one owner of an open file descriptor, which closes it when it goes.
#pragma once

#include <unistd.h>

#include <utility>

namespace quellaris {

// Holds -1 when it owns nothing. Moving hands the descriptor on; copies would close it twice.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Gives the descriptor up without closing it.
  int Release() noexcept { return std::exchange(fd_, -1); }
  // Closes what it holds, if anything, and takes `fd` instead.
  void Reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and gives close()'s result, with errno set on -1: an error of a write may first
  // show here, so a writer must look at it.
  int Close() noexcept { return ::close(Release()); }

 private:
  int fd_ = -1;
};

}  // namespace quellaris
