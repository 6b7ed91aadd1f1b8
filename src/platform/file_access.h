// File system steps shared by every file the program reads and writes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_error.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace quellaris {

// Joins with exactly one "/", also when the directory already ends in one (a root directory).
std::string JoinPath(std::string_view directory, std::string_view name);

// The directory part of a path ("." when there is none).
std::string DirectoryOf(std::string_view path);

// A file of the user's configuration: $XDG_CONFIG_HOME/quellaris/NAME where XDG_CONFIG_HOME is an
// absolute path, else $HOME/.config/quellaris/NAME. Empty when neither gives a place.
std::string UserConfigPath(const char* xdgConfigHome, const char* home, std::string_view name);

// The current directory of the process, or "." if it cannot be named.
std::string CurrentDirectory();

// A regular file called `name` in `directory` and nowhere else: the exact name first, otherwise a
// name that differs only in letter case (files that came from systems that ignore case).
// Directories and other non-files of that name do not count.
std::optional<std::string> FindFileNoCase(std::string_view directory, std::string_view name);

// Reads the file from its start up to `maxBytes` bytes (fewer if it is shorter). Only regular files
// are read: a named pipe or a device is refused without waiting for it.
Result<std::vector<std::uint8_t>, IoError> ReadFilePrefix(const std::string& path, std::size_t maxBytes);

// The same into a buffer the caller keeps; gives the number of bytes read (at most buffer.size()).
Result<std::size_t, IoError> ReadFileInto(const std::string& path, std::span<std::uint8_t> buffer);

// Whether two paths name one existing file (the same device and inode, after symbolic links): a
// command whose output is its own input would replace what it reads. False when either does not
// exist.
bool IsSameFile(const std::string& a, const std::string& b);

// The kernel's rule for links in shared folders (fs.protected_symlinks): in a folder that is
// sticky and world-writable, such as /tmp, a symbolic link is followed only by its owner or when
// the folder's owner made it. Anyone may put a link there, and it must not lead our writes onto a
// file of the user's that its maker chose.
struct LinkPlace {
  uid_t linkOwner = 0;
  uid_t folderOwner = 0;
  mode_t folderMode = 0;
};
bool MayFollowLink(const LinkPlace& place, uid_t follower);

// Where a write of `path` would land: the final target of a chain of symbolic links (the links
// stay as they are), which may not exist yet. A link that MayFollowLink forbids is refused as the
// system refuses it (access denied). Refuses, before anything is written, what we may not
// or must not replace: a directory, a named pipe, a device or any other non-file, a read-only file
// (the user protected it), and a directory or file system that does not let us write (a read-only
// file system is error 150 whether the file exists or not).
Result<std::string, IoError> ResolveWriteTarget(const std::string& path);

// Writes a whole file safely to where ResolveWriteTarget says: the contents go into an unnamed file
// in the target's directory, flushed to disk, which is then named and renamed over the target (a
// named temporary file where the file system cannot make unnamed ones). On any failure the old
// file is untouched. A crash while writing leaves nothing behind; one in the instant between naming
// the finished file and renaming it (or on a file system without unnamed files) leaves a temporary
// file of ours, which the next write in that directory removes once its writer has ended.
Result<Done, IoError> WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes);
Result<Done, IoError> WriteFileAtomically(const std::string& path, std::string_view text);

// Whether a replacement's contents are flushed to disk before the rename. Files in a runtime
// directory need not be: after a power cut nothing in them matters any more.
enum class FlushToDisk : bool { No, Yes };

// Writes the whole buffer at the file's offset, also when the system takes it in parts, and
// flushes it when asked. Gives 0 or the errno of the write or of the flush that failed.
int WriteAllBytes(int fd, std::span<const std::uint8_t> bytes, FlushToDisk flush);

// Which step of a replacement failed, with the system's errno.
enum class ReplaceStep { Write, Close, Rename };
struct ReplaceFailure {
  ReplaceStep step = ReplaceStep::Write;
  int error = 0;
};

// The last steps of replacing a whole file, shared by WriteFileAtomically and every writer that
// makes its own temporary file beside the target: `bytes` go into `temporary`, open as `fd`, are
// flushed when asked, and the file is closed and renamed over `target`, so a reader finds the old
// contents or the new, never a mixture. On any failure the temporary file is removed and the
// target keeps what it had. The caller decides where the temporary file is and how it is opened.
Result<Done, ReplaceFailure> ReplaceWithTemporary(UniqueFd fd, const std::string& temporary, const std::string& target,
                                                  std::span<const std::uint8_t> bytes, FlushToDisk flush);

// The size of a regular file, empty for anything else.
std::optional<std::uint64_t> FileSize(const std::string& path);

// Whether WriteFileAtomically would be allowed to replace this existing file.
bool IsWritableFile(const std::string& path);

// Bytes free for this user on the file system holding `directory`; empty if that is unknown.
std::optional<std::uint64_t> FreeSpace(const std::string& directory);

// How the file writers learn the free space; tests substitute a fixed figure.
using FreeSpaceProbe = std::function<std::optional<std::uint64_t>(const std::string& directory)>;

}  // namespace quellaris
