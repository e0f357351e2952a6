#include "gluster.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <thread>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kServer = "10.201.0.1";  // the bridge in the server's namespace
constexpr const char* kClientAddress[2] = {"10.201.0.2", "10.201.0.3"};
constexpr const char* kSide[3] = {"s", "a", "b"};  // server, workstation A, workstation B
constexpr long kFuseMagic = 0x65735546;

// Runs a shell command line; its exit status (-1 if it could not run) and output.
int shell(const std::string& commandLine, std::string* output = nullptr) {
    FILE* f = ::popen((commandLine + " 2>&1").c_str(), "r");
    if (!f) return -1;
    std::string out;
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    const int status = ::pclose(f);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string tail(const std::string& text, size_t most = 3000) {
    return text.size() > most ? "..." + text.substr(text.size() - most) : text;
}

std::string netnsPath(const std::string& tag, int side) { return "/run/netns/" + tag + kSide[side]; }
std::string inNetns(const std::string& tag, int side) { return "nsenter --net=" + netnsPath(tag, side) + " "; }

// Running, not ended: a daemon that ended stays a zombie until init reaps it.
bool alive(pid_t pid) {
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) return false;
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The pid in a pid file, if that process still runs with dir in its command line (so
// that a pid used again by now is never touched).
pid_t ourProcess(const fs::path& pidFile, const fs::path& dir) {
    const pid_t pid = static_cast<pid_t>(std::atol(readText(pidFile).c_str()));
    if (pid <= 0 || !alive(pid)) return -1;
    std::string cmdline = readText("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : cmdline)
        if (c == '\0') c = ' ';
    return cmdline.find(dir.string()) == std::string::npos ? -1 : pid;
}

void waitGone(pid_t pid, int timeoutMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (alive(pid) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void stopProcess(pid_t pid, int sig = SIGTERM) {
    if (pid <= 0) return;
    ::kill(pid, sig);
    waitGone(pid, 3000);
    if (alive(pid)) {
        ::kill(pid, SIGKILL);
        waitGone(pid, 2000);
    }
}

// The brick's pid files below glusterd's run directory.
std::vector<fs::path> brickPidFiles(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir / "run/vols", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".pid") files.push_back(it->path());
    return files;
}

// The unix socket a brick process was started with (-S), which glusterd puts below
// /var/run/gluster whatever its run directory.
std::string brickSocket(pid_t pid) {
    const std::string cmdline = readText("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    for (size_t at = 0; at < cmdline.size();) {
        const size_t end = cmdline.find('\0', at);
        args.push_back(cmdline.substr(at, end - at));
        at = end == std::string::npos ? cmdline.size() : end + 1;
    }
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-S") return args[i + 1];
    return {};
}

// The tag of one volume's set-up in a name it made (a namespace, a directory, a log), or "".
std::string tagIn(const std::string& name) {
    static const std::regex tag("kgl[0-9]+n[0-9]+");
    std::smatch m;
    return std::regex_search(name, m, tag) ? m.str() : std::string();
}

// What glusterd leaves in its own log directory whatever its settings: a log for the
// brick, named after its path, and an empty directory for the volume in two places.
constexpr const char* kGlusterLogs[3] = {"/var/log/glusterfs/bricks", "/var/log/glusterfs/gfproxy",
                                         "/var/log/glusterfs/snaps"};

// Stops and removes everything of one volume's set-up: the mounts and clients, the
// brick and glusterd, the namespaces (with the veths and the bridge in them), the
// brick's tmpfs and socket, glusterd's logs of the volume, and the directory. Safe on
// a set-up that got only part of the way, and on the remains of a run that crashed.
void tearDown(const std::string& tag, const fs::path& dir) {
    for (int w = 0; w < 3; ++w) {
        const fs::path m = dir / ("m" + std::to_string(w));
        const pid_t client = ourProcess(dir / ("m" + std::to_string(w) + ".pid"), dir);
        ::umount2(m.c_str(), MNT_DETACH);
        stopProcess(client);
    }
    for (const fs::path& pidFile : brickPidFiles(dir)) {
        const pid_t brick = ourProcess(pidFile, dir);
        if (brick <= 0) continue;
        const std::string socket = brickSocket(brick);
        stopProcess(brick);
        if (!socket.empty()) ::unlink(socket.c_str());
    }
    stopProcess(ourProcess(dir / "glusterd.pid", dir));
    for (int side = 0; side < 3; ++side)
        if (fs::exists(netnsPath(tag, side))) shell("ip netns delete " + tag + kSide[side]);
    ::umount2((dir / "brickfs").c_str(), MNT_DETACH);
    std::error_code ec;
    for (const char* logs : kGlusterLogs)
        for (const auto& e : fs::directory_iterator(logs, ec))
            if (tagIn(e.path().filename().string()) == tag) fs::remove_all(e.path(), ec);
    fs::remove_all(dir, ec);
}

fs::path baseDir() { return fs::temp_directory_path(); }

// What runs that ended without cleaning up left behind: namespaces and directories
// whose tag names a process that is gone.
void removeLeftovers() {
    std::vector<std::string> tags;
    std::error_code ec;
    std::vector<fs::path> places = {"/run/netns", baseDir()};
    places.insert(places.end(), std::begin(kGlusterLogs), std::end(kGlusterLogs));
    for (const fs::path& d : places)
        for (const auto& e : fs::directory_iterator(d, ec))
            if (std::string tag = tagIn(e.path().filename().string()); !tag.empty()) tags.push_back(tag);
    for (const std::string& tag : tags) {
        const pid_t owner = static_cast<pid_t>(std::atol(tag.c_str() + 3));
        if (owner == ::getpid() || alive(owner)) continue;
        tearDown(tag, baseDir() / ("kreditor-gluster-" + tag));
    }
}

bool mounted(const fs::path& m) {
    struct statfs sf;
    struct stat inner, outer;
    return ::statfs(m.c_str(), &sf) == 0 && sf.f_type == kFuseMagic && ::stat(m.c_str(), &inner) == 0 &&
           ::stat(m.parent_path().c_str(), &outer) == 0 && inner.st_dev != outer.st_dev;
}

// Whether the volume answers through the mount (statfs goes to the brick).
bool reachable(const fs::path& m) {
    struct statfs sf;
    return ::statfs(m.c_str(), &sf) == 0 && sf.f_type == kFuseMagic;
}

bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::atomic<int> volumesMade{0};

}  // namespace

GlusterVolume::GlusterVolume(long long brickBytes, int pingTimeout) {
    const auto t0 = Clock::now();
    if (::geteuid() != 0)
        unavailable_ = "a GlusterFS volume with network namespaces needs root";
    else if (::access("/dev/fuse", R_OK | W_OK) != 0)
        unavailable_ = "no FUSE device /dev/fuse (" + std::string(std::strerror(errno)) + ")";
    else if (::access("/usr/sbin/glusterd", X_OK) != 0 || ::access("/usr/sbin/glusterfs", X_OK) != 0)
        unavailable_ = "GlusterFS is not installed (Debian packages glusterfs-server and glusterfs-client)";
    else if (shell("command -v ip && command -v nsenter") != 0)
        unavailable_ = "ip or nsenter missing (Debian packages iproute2 and util-linux)";
    if (!unavailable_.empty()) return;
    removeLeftovers();
    tag_ = "kgl" + std::to_string(::getpid()) + "n" + std::to_string(volumesMade++);
    dir_ = baseDir() / ("kreditor-gluster-" + tag_);
    if (!setUp(brickBytes, pingTimeout) && failure_.empty()) failure_ = "the volume could not be set up";
    setupSeconds_ = std::chrono::duration<double>(Clock::now() - t0).count();
}

GlusterVolume::~GlusterVolume() {
    if (!tag_.empty()) tearDown(tag_, dir_);
}

bool GlusterVolume::setUp(long long brickBytes, int pingTimeout) {
    std::error_code ec;
    for (const char* d : {"work", "run", "log", "m0", "m1", "brickfs"}) fs::create_directories(dir_ / d, ec);
    if (ec) return failure_ = "cannot make " + dir_.string() + ": " + ec.message(), false;

    // Three namespaces: the server's holds the bridge, each workstation's one end of a
    // veth pair whose other end is on the bridge.
    std::string out;
    if (shell("ip netns add " + tag_ + "s", &out) != 0) {
        unavailable_ = "no network namespaces here: " + out;
        return false;
    }
    std::string script = "set -e; ip netns add " + tag_ + "a; ip netns add " + tag_ + "b; " + "S='" + inNetns(tag_, 0) +
                         "'; $S ip link set lo up; $S ip link add br0 type bridge; $S ip addr add " + kServer +
                         "/24 dev br0; $S ip link set br0 up; ";
    for (int w = 0; w < 2; ++w) {
        const std::string veth = "v" + tag_.substr(3) + kSide[w + 1];
        const std::string ns = tag_ + kSide[w + 1];
        script += "ip link add " + veth + " netns " + tag_ + "s type veth peer name eth0 netns " + ns +
                  "; $S ip link set " + veth + " master br0 up; " + inNetns(tag_, w + 1) + "ip link set lo up; " +
                  inNetns(tag_, w + 1) + "ip addr add " + kClientAddress[w] + "/24 dev eth0; " + inNetns(tag_, w + 1) +
                  "ip link set eth0 up; ";
    }
    if (shell(script, &out) != 0) return failure_ = "the network between the namespaces: " + out, false;

    const fs::path brick = dir_ / "brickfs/brick";
    if (brickBytes > 0 &&
        ::mount("tmpfs", (dir_ / "brickfs").c_str(), "tmpfs", 0, ("size=" + std::to_string(brickBytes)).c_str()) != 0)
        return failure_ = "cannot mount a tmpfs for the brick: " + std::string(std::strerror(errno)), false;
    fs::create_directories(brick, ec);

    // glusterd with its state, run directory and command socket in the test's own
    // directory, so that it never meets the system's glusterd or another test's.
    std::ofstream(dir_ / "glusterd.vol") << "volume management\n"
                                            "    type mgmt/glusterd\n"
                                            "    option working-directory "
                                         << (dir_ / "work").string()
                                         << "\n"
                                            "    option run-directory "
                                         << (dir_ / "run").string()
                                         << "\n"
                                            "    option glusterd-sockfile "
                                         << (dir_ / "run/glusterd.socket").string()
                                         << "\n"
                                            "    option transport-type socket\n"
                                            "    option transport.socket.listen-port 24007\n"
                                            "    option ping-timeout 0\n"
                                            "    option event-threads 1\n"
                                            "end-volume\n";
    if (shell(inNetns(tag_, 0) + "glusterd -f " + (dir_ / "glusterd.vol").string() + " -p " +
                  (dir_ / "glusterd.pid").string() + " -l " + (dir_ / "log/glusterd.log").string(),
              &out) != 0)
        return failure_ = "glusterd did not start: " + out, false;
    if (!waitUntil([&] { return gluster("volume list"); }, 15000))
        return failure_ = "glusterd did not answer within 15 s: " + logs(), false;

    std::vector<std::string> steps = {
        "volume create " + tag_ + " " + kServer + ":" + brick.string() + " force",
        // Reads under a lock see the other workstation's last store only without these caches.
        "volume set " + tag_ + " performance.quick-read off",
        "volume set " + tag_ + " performance.stat-prefetch off",
        // A lock lost while the brick was away makes the descriptor fail instead of
        // letting it write unlocked.
        "volume set " + tag_ + " client.strict-locks on",
        // The brick's whole tmpfs may be filled; no reserve that the brick would refuse
        // writes for on its own schedule.
        "volume set " + tag_ + " storage.reserve 0",
    };
    if (pingTimeout > 0) steps.push_back("volume set " + tag_ + " network.ping-timeout " + std::to_string(pingTimeout));
    steps.push_back("volume start " + tag_);
    for (const std::string& step : steps)
        if (!gluster(step, &out)) return failure_ = "gluster " + step + ": " + out + logs(), false;
    return mountClient(0) && mountClient(1);
}

bool GlusterVolume::mountClient(int n, bool coherent) {
    const std::string name = "m" + std::to_string(n);
    const fs::path m = dir_ / name;
    std::error_code ec;
    fs::create_directories(m, ec);
    std::string out;
    if (shell(inNetns(tag_, n % 2 + 1) + "glusterfs --volfile-server=" + kServer + " --volfile-id=" + tag_ +
                  (coherent ? " --direct-io-mode=enable --attribute-timeout=0" : "") + " -l " +
                  (dir_ / "log" / (name + ".log")).string() + " -p " + (dir_ / (name + ".pid")).string() + " " +
                  m.string(),
              &out) != 0)
        return failure_ = "the FUSE client did not start: " + out, false;
    if (!waitUntil([&] { return mounted(m) && reachable(m); }, 15000))
        return failure_ = "the volume did not appear at " + m.string() + " within 15 s: " + logs(), false;
    return true;
}

fs::path GlusterVolume::mount(int workstation) const { return dir_ / ("m" + std::to_string(workstation)); }

fs::path GlusterVolume::mountWithoutCoherentOptions() { return mountClient(2, false) ? dir_ / "m2" : fs::path(); }

bool GlusterVolume::gluster(const std::string& arguments, std::string* output) const {
    return shell("gluster --mode=script --glusterd-sock=" + (dir_ / "run/glusterd.socket").string() +
                     " --log-file=" + (dir_ / "log/cli.log").string() + " " + arguments,
                 output) == 0;
}

bool GlusterVolume::fill() {
    const int fd = ::open((dir_ / "brickfs/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // Large pieces while they fit, then a page at a time, then single bytes: the
    // tmpfs holds not one byte more.
    for (size_t piece : {size_t(1) << 20, size_t(4096), size_t(1)}) {
        const std::string block(piece, 'F');
        while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {}
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

void GlusterVolume::unfill() { ::unlink((dir_ / "brickfs/filler").c_str()); }

pid_t GlusterVolume::brickPid() const {
    for (const fs::path& pidFile : brickPidFiles(dir_))
        if (pid_t pid = ourProcess(pidFile, dir_); pid > 0) return pid;
    return -1;
}

bool GlusterVolume::stopBrick() {
    const pid_t pid = brickPid();
    if (pid <= 0) return failure_ = "no brick process to stop", false;
    ::kill(pid, SIGKILL);
    // Until init has reaped it, glusterd takes the zombie for a running brick and
    // would not start it again.
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (::kill(pid, 0) == 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::kill(pid, 0) == 0) return failure_ = "the brick did not end", false;
    return true;
}

bool GlusterVolume::startBrick() {
    std::string out;
    if (!gluster("volume start " + tag_ + " force", &out))
        return failure_ = "gluster volume start force: " + out, false;
    if (!waitUntil([&] { return reachable(mount(0)) && reachable(mount(1)); }, 30000))
        return failure_ = "the mounts did not reach the restarted brick within 30 s: " + logs(), false;
    return true;
}

bool GlusterVolume::linkDown(int w) {
    std::string out;
    if (shell(inNetns(tag_, w + 1) + "ip link set eth0 down", &out) != 0)
        return failure_ = "ip link set eth0 down: " + out, false;
    return true;
}

bool GlusterVolume::linkUp(int w) {
    std::string out;
    if (shell(inNetns(tag_, w + 1) + "ip link set eth0 up", &out) != 0)
        return failure_ = "ip link set eth0 up: " + out, false;
    if (!waitUntil([&] { return reachable(mount(w)); }, 60000))
        return failure_ = "the mount did not reach the volume within 60 s of its link coming back: " + logs(), false;
    return true;
}

std::string GlusterVolume::logs() const {
    std::string all;
    std::error_code ec;
    std::vector<fs::path> files = {dir_ / "log/glusterd.log", dir_ / "log/m0.log", dir_ / "log/m1.log",
                                   dir_ / "log/m2.log"};
    for (const auto& e : fs::directory_iterator(kGlusterLogs[0], ec))
        if (tagIn(e.path().filename().string()) == tag_) files.push_back(e.path());
    for (const fs::path& f : files) all += "\n--- " + f.string() + "\n" + tail(readText(f));
    return all;
}

}  // namespace e2e
