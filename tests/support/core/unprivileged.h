// Running part of a test without root's rights, where root would pass every permission check. POSIX only.
#pragma once

#include <unistd.h>

namespace testsupport {

/// In a process run as root, becomes the unprivileged user "nobody" (uid and gid 65534); true when the
/// process is not root afterwards. Call it in a child process: there is no way back.
inline bool give_up_root() {
    return geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0);
}

}  // namespace testsupport
