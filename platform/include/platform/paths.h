// Where things live: the executable, the library a piece of code is in, marker files,
// and the one mapping from the system's drive paths ("c:\lumora_info") to Linux folders.
#pragma once

#include <string>

namespace plat {

std::string ExecutablePath();  // /proc/self/exe
std::string ExecutableDir();   // without the trailing '/'

// Path and folder of the shared object (or executable) that contains address.
std::string ModulePathOf(const void* address);
std::string ModuleDirOf(const void* address);

// "\" separators become "/".
std::string ToSlashes(const std::string& path);

// dir + name, where name may start with "\" or "/" ("\mtimemode").
std::string JoinPath(const std::string& dir, const std::string& name);

bool FileExists(const std::string& path);

// Marker files count by existence alone; they are looked up beside the library that
// contains address.
bool MarkerExists(const void* moduleAddress, const std::string& name);

// Root of the drive folders: $QOR_DRIVE_ROOT, else $XDG_DATA_HOME/qor/drives, else
// $HOME/.local/share/qor/drives.
std::string DriveRoot();

// "c:\lumora_info" -> DriveRoot()/c/lumora_info; a path without a drive letter only has
// its separators changed.
std::string MapDrivePath(const std::string& windowsPath);

// mkdir -p; true when the folder exists afterwards.
bool MakeDirectories(const std::string& dir);

}  // namespace plat
