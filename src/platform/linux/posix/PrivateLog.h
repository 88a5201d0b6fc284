#pragma once

#include <filesystem>

namespace orvex {

// Logs are the user's alone: a log folder is created with mode 0700 and a log with mode 0600,
// whichever program creates it first (the application, the launcher, the unit's registration)
// and whatever that program's umask. An existing folder or log of the user's that others may
// read or enter loses those rights when it is next used (a folder keeps at most 0700, a log at
// most 0600); the change is made on the opened descriptor, so a link is never followed to
// change what it names.

// Creates `directory` (mode 0700) and any missing parents (with the usual modes), or tightens
// the existing folder. Throws the POSIX Error when it cannot, or when `directory` exists and
// is not a folder.
void createPrivateDirectory(const std::filesystem::path& directory);

// Opens `file` for appending, creating it with mode 0600 or tightening the existing log; every
// write lands at the end, so writers never overwrite each other's lines. A symbolic link is
// not followed. The descriptor, or -1 with errno set. `closeOnExec` false keeps it across an
// exec.
int openLogForAppending(const std::filesystem::path& file, bool closeOnExec = true);

}  // namespace orvex
