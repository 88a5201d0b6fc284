#pragma once

#include <filesystem>

namespace orvex {

// Logs are the user's alone: a log folder is created with mode 0700 and a log with mode 0600,
// whichever program creates it first (the application, the launcher, the unit's registration)
// and whatever that program's umask. Existing folders and files keep their modes.

// Creates `directory` (mode 0700) and any missing parents (with the usual modes). Throws the
// POSIX Error when it cannot, or when `directory` exists and is not a folder.
void createPrivateDirectory(const std::filesystem::path& directory);

// Opens `file` for appending, creating it with mode 0600; every write lands at the end, so
// writers never overwrite each other's lines. A symbolic link is not followed. The descriptor,
// or -1 with errno set. `closeOnExec` false keeps it across an exec.
int openLogForAppending(const std::filesystem::path& file, bool closeOnExec = true);

}  // namespace orvex
