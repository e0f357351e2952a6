#include "platform/drive.h"

#include <dirent.h>
#include <sys/stat.h>

#include "platform/errors.h"

namespace kr {
namespace {

std::string root = ".";

std::vector<std::string> dataFiles;  // paths on the drive the printer must not write into

std::vector<std::string> cwd;  // components of the current directory, from the root

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The components of a drive path counted from the root, "." and ".." worked out.
// False when ".." would climb above the root: the root must stay the root.
bool driveComponents(std::string_view dosPath, std::vector<std::string>& out) {
    if (dosPath.empty() || !isSeparator(dosPath.front()))
        out = cwd;
    else
        out.clear();
    size_t i = 0;
    while (i < dosPath.size()) {
        while (i < dosPath.size() && isSeparator(dosPath[i])) ++i;
        size_t j = i;
        while (j < dosPath.size() && !isSeparator(dosPath[j])) ++j;
        if (j > i) {
            std::string_view part = dosPath.substr(i, j - i);
            if (part == "..") {
                if (out.empty()) return false;
                out.pop_back();
            } else if (part != ".") {
                out.emplace_back(part);
            }
        }
        i = j;
    }
    return true;
}

std::string joined(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The entry of dir whose name differs from name only in case; empty if none.
// Of several, the first in byte order, so that the choice does not depend on
// the order the directory happens to list them in.
std::string caseMatch(const std::string& dir, const std::string& name) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return {};
    std::string best;
    while (dirent* e = ::readdir(d)) {
        std::string_view entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        if (sameIgnoringCase(entry, name) && (best.empty() || entry < best)) best = entry;
    }
    ::closedir(d);
    return best;
}

std::string hostOf(const std::vector<std::string>& components, bool lookUpCase = true) {
    std::string path = root;
    bool stillThere = lookUpCase;  // below a missing component nothing can be found
    for (const std::string& part : components) {
        std::string name = part;
        if (stillThere) {
            struct stat st;
            if (::lstat(joined(path, part).c_str(), &st) != 0) {
                std::string found = caseMatch(path, part);
                if (found.empty())
                    stillThere = false;
                else
                    name = found;
            }
        }
        path = joined(path, name);
    }
    return path;
}

}  // namespace

void setDriveRoot(const std::string& hostDir) {
    root = hostDir.empty() ? "." : hostDir;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    cwd.clear();
}

std::string hostPath(std::string_view dosPath, bool lookUpCase) {
    std::vector<std::string> components;
    if (!driveComponents(dosPath, components)) return {};
    return hostOf(components, lookUpCase);
}

void changeDirectory(std::string_view dosPath) {
    retrying([&] {
        std::vector<std::string> components;
        if (!driveComponents(dosPath, components)) return int(ErrPathNotFound);
        struct stat st;
        if (::stat(hostOf(components).c_str(), &st) != 0) return fileErrorNumber(errno);
        if (!S_ISDIR(st.st_mode)) return int(ErrPathNotFound);
        cwd = std::move(components);
        return 0;
    });
}

void setDataFiles(std::vector<std::string> dosPaths) { dataFiles = std::move(dosPaths); }

bool isDataFile(const struct stat& st) {
    for (const std::string& dosPath : dataFiles) {
        struct stat data;
        const std::string path = hostPath(dosPath);
        if (!path.empty() && ::stat(path.c_str(), &data) == 0 && data.st_dev == st.st_dev && data.st_ino == st.st_ino)
            return true;
    }
    return false;
}

}  // namespace kr
