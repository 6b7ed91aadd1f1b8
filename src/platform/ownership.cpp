/*
 * Decides from owner, group and mode bits whether someone besides the user could change a file or
 * folder, and words the reason. WhyNotOwnFile collects the stat data for the folder, the resolved
 * file and the folder it really lies in, and stops at the first objection. Each goes through
 * WhyOthersMayChange, which asks the user and group databases only when the group write bit needs
 * explaining. An empty result means no objection was found, which includes paths that could not be
 * examined.
 */
#include "platform/ownership.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/file_access.h"

namespace quellaris {

namespace {

std::string Octal(unsigned value) {
  // 32 bits need at most 11 octal digits. to_chars adds no terminator, so the length comes from
  // its end pointer.
  char text[16];
  const auto written = std::to_chars(text, text + sizeof text, value, 8);
  return std::string(text, written.ptr);
}

// The entries' texts live in a buffer of the caller's; a larger one is tried while the system
// says the entry does not fit.
template <typename Entry, typename Lookup>
bool LookUp(Lookup lookup, Entry& entry, std::vector<char>& buffer) {
  buffer.resize(4096);
  for (;;) {
    Entry* found = nullptr;
    const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
    // Doubling from 4096 ends at 1 MiB; an entry still too large there counts as not found.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return error == 0 && found != nullptr;
  }
}

std::optional<std::string> RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string text(real);
  std::free(real);
  return text;
}

constexpr OwnerRule kTrustedToRead{true, true};

std::optional<std::string> WhyOthersMayChangeThis(const struct stat& st) {
  return WhyOthersMayChange(st.st_uid, st.st_gid, st.st_mode, ::geteuid(), kTrustedToRead);
}

}  // namespace

bool IsPrivateGroupOf(gid_t group, uid_t owner) {
  passwd user{};
  std::vector<char> userTexts;
  if (!LookUp([owner](passwd* e, char* b, std::size_t n, passwd** r) { return ::getpwuid_r(owner, e, b, n, r); },
              user, userTexts)) {
    return false;
  }
  if (user.pw_gid != group || user.pw_name == nullptr) return false;
  struct group entry {};
  std::vector<char> groupTexts;
  if (!LookUp([group](struct group* e, char* b, std::size_t n, struct group** r) { return ::getgrgid_r(group, e, b, n, r); },
              entry, groupTexts)) {
    return false;
  }
  if (entry.gr_name == nullptr || std::strcmp(entry.gr_name, user.pw_name) != 0) return false;
  // An empty member list passes, and so does one that names only the owner.
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (std::strcmp(*member, user.pw_name) != 0) return false;
  }
  return true;
}

std::optional<std::string> WhyOthersMayChange(uid_t owner, gid_t group, mode_t mode, uid_t user, OwnerRule rule) {
  if (owner != user && !(rule.rootMayOwn && owner == 0)) {
    return "belongs to another user (uid " + std::to_string(owner) + ")";
  }
  const bool othersWrite = (mode & S_IWOTH) != 0;
  // With ownGroupMayWrite, mode 0664 passes if the group is the owner's private one; 0666 fails
  // regardless.
  const bool groupWrites = (mode & S_IWGRP) != 0 && !(rule.ownGroupMayWrite && IsPrivateGroupOf(group, owner));
  // The mask drops the file type but keeps the sticky and set-id bits, so 041777 reads as 01777.
  if (othersWrite || groupWrites) return "may be written by others (mode 0" + Octal(mode & 07777) + ")";
  return std::nullopt;
}

std::optional<std::string> WhyNotOwnFile(const std::string& file, const std::string& folder) {
  // What cannot be examined is left to the reader of the file, which says why it cannot read it.
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  if (auto why = WhyOthersMayChangeThis(st)) return "the folder " + folder + " " + *why;

  const auto real = RealPath(file);
  if (!real || ::stat(real->c_str(), &st) != 0) return std::nullopt;
  if (auto why = WhyOthersMayChangeThis(st)) {
    return file + (*real == file ? std::string() : " (" + *real + ")") + " " + *why;
  }
  // A link may lead into another folder, where someone else could replace the file.
  const std::string realFolder = DirectoryOf(*real);
  // Both sides are resolved, so a folder reached through a link is not mistaken for a different
  // one and checked twice.
  if (realFolder != RealPath(folder).value_or(folder) && ::stat(realFolder.c_str(), &st) == 0) {
    if (auto why = WhyOthersMayChangeThis(st)) return "the folder " + realFolder + " " + *why;
  }
  return std::nullopt;
}

}  // namespace quellaris
