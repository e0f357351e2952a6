#pragma once
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

namespace kr {

// The host directory that stands for the root of the current drive. Setting it
// also makes the drive's root its current directory.
void setDriveRoot(const std::string& hostDir);

// The host path of a path on the drive ("\fibu\0124.rel", relative ones from the
// current directory; "\" and "/" both separate). Where a component's exact name is
// missing, a name differing only in case is taken; a missing component keeps the
// name as written. A path whose ".." would climb above the drive's root has no host
// path: the result is empty (the file operations report it as path not found, 76).
// Without lookUpCase every name is taken as written, and nothing is looked up.
std::string hostPath(std::string_view dosPath, bool lookUpCase = true);

// Makes dosPath the drive's current directory ("\" at start; hostPath("") is its host
// path). A directory that is missing is path not found (76).
void changeDirectory(std::string_view dosPath);

// The drive's data files (paths on the drive): the printer refuses to write into them.
void setDataFiles(std::vector<std::string> dosPaths);
// Whether st is one of them (the same device and inode).
bool isDataFile(const struct stat& st);

}  // namespace kr
