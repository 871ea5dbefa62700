#pragma once

// Where things live on disk: this library's own file, the user's XDG folders,
// the temporary folder, and the creation of private per-user folders.
// Paths are UTF-8.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {

// The file of the shared library (or program) this code is linked into.
std::string GetOwnModulePath();
// The folder part of a path, without the final separator ("" when none).
std::string FolderOfPath(std::string_view path);

// $HOME, else the user database's home folder.
std::string GetHomeFolder();
// $XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_CACHE_HOME, $XDG_STATE_HOME when set
// to an absolute path, else the documented defaults under the home folder.
std::string GetXdgConfigHome();
std::string GetXdgDataHome();
std::string GetXdgCacheHome();
std::string GetXdgStateHome();
// $TMPDIR when set to an absolute path, else /tmp.
std::string GetTempRoot();

// Makes base/levels[0]/levels[1]/... and sets out to the full path. The base
// must exist and may be reached through links; each level below it is ours: it
// is created with mode 0700, never followed when it is a symbolic link, must be
// a folder owned by the effective user, and loses any group or other access.
// Windows error numbers: 0, ERROR_ACCESS_DENIED for a link or a folder of
// someone else, ERROR_PATH_NOT_FOUND for a missing base, others from errno.
uint32_t MakePrivateFolders(const std::string& base, std::initializer_list<std::string_view> levels, std::string& out);

}  // namespace platform
