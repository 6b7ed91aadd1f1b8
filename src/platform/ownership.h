// Who besides the user may change a file or folder: the owner and mode checks of what we trust.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace quellaris {

// What may still count as the user's own.
struct OwnerRule {
  // The super-user owns system folders and may change anything anyway.
  bool rootMayOwn = false;
  // A group made for the owner alone (named as the owner, the owner's primary group, no other
  // member) may have write permission: a umask of 002 gives every file that.
  bool ownGroupMayWrite = false;
};

// Why users other than `user` may change a file or folder of this owner, group and mode:
// "belongs to another user (uid 1001)" or "may be written by others (mode 0777)". Nothing when
// only `user` (or, where the rule allows, root) may.
std::optional<std::string> WhyOthersMayChange(uid_t owner, gid_t group, mode_t mode, uid_t user, OwnerRule rule);

// Whether `group` is the private group of the user `owner` (see OwnerRule::ownGroupMayWrite), by
// the user and group databases.
bool IsPrivateGroupOf(gid_t group, uid_t owner);

// Why a file the program is about to read and trust (settings, calibration) may have been put
// there or changed by someone else: the file itself (after symbolic links), the folder it really
// lies in and the `folder` it was found in are each checked with the rule above, root allowed as
// owner and the owner's private group allowed to write. A sticky world-writable folder such as
// /tmp is not the user's own either: anyone may add a file there. Says which of them and why,
// with its path; nothing when all are the user's own.
std::optional<std::string> WhyNotOwnFile(const std::string& file, const std::string& folder);

}  // namespace quellaris
