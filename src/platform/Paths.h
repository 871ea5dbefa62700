#pragma once

// Where things live on disk: this library's own file, the user's XDG folders,
// the temporary folder, and the creation of private per-user folders.
// Paths are UTF-8.

#include <sys/types.h>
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

// $QMTR_MACHINE_DIR when set to an absolute path, else the folder of the
// installation's module: where the machine-wide files live (the machine hive,
// the common application data).
std::string GetMachineFolder();
// The installation's module is this library's file, unless a program that
// loads the product libraries names one of them here (before it reads any
// machine-wide value), so that it shares their machine-wide files; "" forgets it.
void SetInstallationModule(const std::string& path);

// Makes path and every missing folder above it with mode (less the umask). The
// folders that exist may be reached through links; each folder made here is
// entered without following a link, so a link planted in its place is refused.
// Windows error numbers: 0 (also when path exists), ERROR_ACCESS_DENIED for a
// planted link, others from errno (ERROR_PATH_NOT_FOUND for a file in the way).
uint32_t MakeFolderTree(const std::string& path, mode_t mode);

// Makes base/levels[0]/levels[1]/... and sets out to the full path. Missing
// folders of base are made as MakeFolderTree makes them, with mode 0700. Each
// level below base is ours: it is created with mode 0700, never followed when
// it is a symbolic link, must be a folder owned by the effective user, and
// loses any group or other access. Windows error numbers: 0,
// ERROR_ACCESS_DENIED for a link or a folder of someone else, others as
// MakeFolderTree gives them.
uint32_t MakePrivateFolders(const std::string& base, std::initializer_list<std::string_view> levels, std::string& out);

}  // namespace platform
