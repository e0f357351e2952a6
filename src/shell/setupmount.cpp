// The filesystem under the drive, for --check-setup: whether reads under a record lock
// see what the other workstations stored.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "shell/setupcheck.h"

namespace kr {
namespace {

constexpr long NfsMagic = 0x6969, CifsMagic = 0xFF534D42, Smb2Magic = 0xFE534D42, FuseMagic = 0x65735546;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// mountinfo writes a blank, a tab, a line end and a backslash in a field as \040 and so on.
std::string unescaped(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits(field.substr(i + 1, 3));
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::vector<std::string_view> split(std::string_view text, char by) {
    std::vector<std::string_view> parts;
    for (size_t at = 0; at <= text.size();) {
        const size_t end = std::min(text.find(by, at), text.size());
        if (end > at) parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// Whether dir is path or a directory above it.
bool leadsTo(const std::string& dir, const std::string& path) {
    if (dir == "/") return true;
    return path.compare(0, dir.size(), dir) == 0 && (path.size() == dir.size() || path[dir.size()] == '/');
}

// The value of option name= among comma-separated options; nullopt when it is not there.
std::optional<std::string> optionValue(const std::string& options, std::string_view name) {
    std::optional<std::string> value;
    for (std::string_view o : split(options, ','))
        if (o.size() > name.size() && o.substr(0, name.size()) == name && o[name.size()] == '=')
            value = std::string(o.substr(name.size() + 1));
    return value;
}

bool hasOption(const std::string& options, std::string_view name) {
    for (std::string_view o : split(options, ','))
        if (o == name) return true;
    return false;
}

SetupLine fault(const std::string& text) { return {Verdict::Fault, "Dateisystem", text}; }

// NFS keeps locks on the one client with nolock, and POSIX locks with local_lock=posix
// or all (flock locks, which kreditor does not take, are another matter).
SetupLines nfsLines(const MountEntry& m) {
    const std::string what = "NFS (" + m.source + ")";
    SetupLines lines;
    if (hasOption(m.options, "nolock"))
        lines.push_back(fault(what + " mit nolock: Sperren gelten nur auf diesem Rechner, zwei Arbeitsplätze sehen "
                                     "einander nicht. Ohne nolock einhängen."));
    const std::optional<std::string> local = optionValue(m.options, "local_lock");
    if (local && (*local == "posix" || *local == "all"))
        lines.push_back(fault(what + " mit local_lock=" + *local +
                              ": Satzsperren gelten nur auf diesem Rechner. Mit local_lock=none einhängen."));
    if (lines.empty()) lines.push_back({Verdict::Ok, "Dateisystem", what + ", Sperren beim Server"});
    return lines;
}

// SMB sends no byte-range locks to the server with nobrl; with a cache other than
// strict, reads may come from the client's cache while another workstation writes.
SetupLines smbLines(const MountEntry& m) {
    const std::string what = "SMB (" + m.source + ")";
    SetupLines lines;
    if (hasOption(m.options, "nobrl"))
        lines.push_back(fault(what + " mit nobrl: Sperren gehen nicht zum Server. Ohne nobrl einhängen."));
    const std::optional<std::string> cache = optionValue(m.options, "cache");
    if (cache && *cache != "strict")
        lines.push_back(fault(what + " mit cache=" + *cache +
                              ": Lesen unter Sperre kann veraltete Sätze zeigen. Mit cache=strict einhängen."));
    if (lines.empty()) lines.push_back({Verdict::Ok, "Dateisystem", what + ", Sperren beim Server, cache=strict"});
    return lines;
}

// The client's command line as .meta/cmdline gives it: {"Cmdlinestr": "glusterfs ..."}.
std::vector<std::string> clientArguments(const std::string& cmdline) {
    std::vector<std::string> args;
    for (std::string_view word : split(cmdline, ' ')) {
        std::string w(word);
        while (!w.empty() && (w.back() == '\n' || w.back() == '"' || w.back() == '}')) w.pop_back();
        if (!w.empty()) args.push_back(w);
    }
    return args;
}

// The value the client was started with for --name=, or nullopt.
std::optional<std::string> argumentValue(const std::vector<std::string>& args, const std::string& name) {
    std::optional<std::string> value;
    for (const std::string& a : args)
        if (a.rfind(name + "=", 0) == 0) value = a.substr(name.size() + 1);
    return value;
}

bool isTrue(const std::string& v) { return v == "enable" || v == "on" || v == "yes" || v == "true" || v == "1"; }

bool isZero(const std::string& v) {
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    return !v.empty() && *end == '\0' && d == 0;
}

bool endsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// GlusterFS: the client's own options from .meta/cmdline, the volume's caches from the
// translators of the client's active graph in .meta/graphs/active: turning a cache on or
// off makes a new graph. (Not client.strict-locks: the volume sets that one in the
// running graph, whose options in .meta stay as the graph began.)
SetupLines glusterLines(const MountEntry& m) {
    const size_t colon = m.source.find(':');
    std::string volume = colon == std::string::npos ? m.source : m.source.substr(colon + 1);
    if (!volume.empty() && volume.front() == '/') volume.erase(0, 1);
    const std::string what = "GlusterFS (" + m.source + ")", meta = m.point + "/.meta";
    const std::vector<std::string> args = clientArguments(readText(meta + "/cmdline"));
    std::vector<std::string> translators;
    if (DIR* d = ::opendir((meta + "/graphs/active").c_str())) {
        while (const dirent* e = ::readdir(d)) translators.emplace_back(e->d_name);
        ::closedir(d);
    }
    if (args.empty() || translators.empty())
        return {{Verdict::Warning, "Dateisystem",
                 what + ": " + meta +
                     " ist nicht lesbar, die Einstellungen sind ungeprüft. Einhängen mit "
                     "--direct-io-mode=enable --attribute-timeout=0."}};

    SetupLines lines;
    const std::optional<std::string> directIo = argumentValue(args, "--direct-io-mode");
    if (!directIo || !isTrue(*directIo))
        lines.push_back(fault(what + " ohne --direct-io-mode=enable: Lesen kommt aus dem Seitencache. Einhängen mit "
                                     "--direct-io-mode=enable (mount -o direct-io-mode=enable)."));
    const std::optional<std::string> attributes = argumentValue(args, "--attribute-timeout");
    if (!attributes || !isZero(*attributes))
        lines.push_back(fault(what + " ohne --attribute-timeout=0: die Dateigröße kann veraltet sein. Einhängen mit "
                                     "--attribute-timeout=0 (mount -o attribute-timeout=0)."));
    bool quickRead = false, mdCache = false;
    for (const std::string& t : translators) {
        quickRead = quickRead || endsWith(t, "-quick-read");
        mdCache = mdCache || endsWith(t, "-md-cache");
    }
    const std::string set = "gluster volume set " + volume + " ";
    if (quickRead)
        lines.push_back(fault(what + " mit quick-read: Lesen kommt aus dem Cache des Volumes. " + set +
                              "performance.quick-read off"));
    if (mdCache)
        lines.push_back(fault(what + " mit md-cache: die Dateigröße kommt aus dem Cache des Volumes. " + set +
                              "performance.stat-prefetch off"));
    if (lines.empty())
        lines.push_back({Verdict::Ok, "Dateisystem",
                         what + ", --direct-io-mode=enable --attribute-timeout=0, ohne quick-read und md-cache"});
    return lines;
}

}  // namespace

std::optional<MountEntry> mountHolding(std::string_view mountinfo, const std::string& device,
                                       const std::string& realPath) {
    std::optional<MountEntry> best;
    for (std::string_view line : split(mountinfo, '\n')) {
        // id parent major:minor root point options [optional fields] - type source super-options
        const std::vector<std::string_view> f = split(line, ' ');
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (f.size() < 6 || dash + 2 >= f.size() || f[2] != device) continue;
        MountEntry m{std::string(f[2]),        unescaped(f[3]),        unescaped(f[4]),
                     std::string(f[dash + 1]), unescaped(f[dash + 2]), std::string(f[5])};
        if (dash + 3 < f.size()) m.options += "," + std::string(f[dash + 3]);
        if (leadsTo(m.point, realPath) && (!best || m.point.size() >= best->point.size())) best = std::move(m);
    }
    return best;
}

SetupLines mountLines(const MountEntry& m) {
    if (m.type == "nfs" || m.type == "nfs4") return nfsLines(m);
    if (m.type == "cifs" || m.type == "smb3") return smbLines(m);
    if (m.type == "fuse.glusterfs") return glusterLines(m);
    return {{Verdict::Ok, "Dateisystem", m.type + " (" + m.source + " auf " + m.point + ")"}};
}

SetupLines filesystemLines(const std::string& drive) {
    char real[PATH_MAX];
    struct stat st;
    struct statfs fs;
    if (!::realpath(drive.c_str(), real) || ::stat(real, &st) != 0 || ::statfs(real, &fs) != 0)
        return {{Verdict::Fault, "Dateisystem", "das Laufwerk " + drive + " ist nicht erreichbar."}};
    const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    const std::optional<MountEntry> m = mountHolding(readText("/proc/self/mountinfo"), device, real);
    const long type = static_cast<long>(fs.f_type);
    const bool network = type == NfsMagic || type == CifsMagic || type == Smb2Magic || type == FuseMagic;
    if (!m) {
        if (!network) return {{Verdict::Ok, "Dateisystem", "lokal"}};
        return {{Verdict::Warning, "Dateisystem",
                 "ein Netzlaufwerk, dessen Einhängeoptionen /proc/self/mountinfo nicht nennt; ungeprüft."}};
    }
    return mountLines(*m);
}

}  // namespace kr
