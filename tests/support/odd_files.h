// Odd things to write to: named pipes, sockets, device nodes and links, made in a test's own folder.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace quellaris::testing {

inline bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0644) == 0; }

inline bool MakeLink(const std::string& text, const std::string& path) { return ::symlink(text.c_str(), path.c_str()) == 0; }

// A device node of the test's own for the null device; only the super-user may make one.
inline bool MakeNullDevice(const std::string& path) {
  return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

// A listening socket's file; the socket itself is closed again, the name stays.
inline bool MakeSocketFile(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return bound;
}

// What a directory entry is, without following a link: the type bits and the inode.
struct NodeIdentity {
  mode_t type = 0;
  ino_t inode = 0;
  std::string linkText;
  friend bool operator==(const NodeIdentity&, const NodeIdentity&) = default;
};

inline NodeIdentity IdentityOf(const std::string& path) {
  NodeIdentity id;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return id;
  id.type = st.st_mode & S_IFMT;
  id.inode = st.st_ino;
  if (S_ISLNK(st.st_mode)) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof(buffer));
    if (n > 0) id.linkText.assign(buffer, static_cast<std::size_t>(n));
  }
  return id;
}

}  // namespace quellaris::testing
