#pragma once
// A GlusterFS volume for one test, mounted twice as two workstations.
//
// The server (glusterd and its brick) runs in a network namespace of its own, each of
// the two FUSE clients in another, the three joined by veth pairs and a bridge with
// addresses that exist only there. glusterd keeps its state and sockets in a temporary
// directory of its own, and every name (namespaces, volume, paths) carries the pid and
// a counter, so that runs side by side never meet. The volume is set for coherent reads
// under locks: no quick-read or stat-prefetch, strict locks, the mounts with direct I/O
// and no attribute cache (a third mount without them on request). Everything is stopped and removed when the object
// goes, also when the test fails; what a run that crashed left behind is removed first.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace e2e {

class GlusterVolume {
public:
    // brickBytes > 0: the brick lies on a tmpfs of that size, so that fill() can make
    // the volume full. pingTimeout > 0: the clients give the server up after that many
    // seconds without an answer (network.ping-timeout; GlusterFS's own is 42).
    explicit GlusterVolume(long long brickBytes = 0, int pingTimeout = 0);
    ~GlusterVolume();
    GlusterVolume(const GlusterVolume&) = delete;
    GlusterVolume& operator=(const GlusterVolume&) = delete;

    // Why this machine cannot have such a volume (not root, no FUSE, no network
    // namespaces, GlusterFS not installed): a test skips with it. Empty otherwise.
    const std::string& unavailable() const { return unavailable_; }
    // Why the volume could not be set up although it could have been; empty when it runs.
    const std::string& failure() const { return failure_; }
    bool up() const { return unavailable_.empty() && failure_.empty(); }

    // The mount of workstation 0 (A) or 1 (B).
    std::filesystem::path mount(int workstation) const;
    // A third mount, in workstation A's namespace, as a client mounts without the
    // coherent options (page cache, attribute cache); empty with failure() set when it
    // does not come up.
    std::filesystem::path mountWithoutCoherentOptions();
    // The volume's name, for gluster volume set.
    const std::string& name() const { return tag_; }
    // How long setting up took, in seconds.
    double setupSeconds() const { return setupSeconds_; }

    // The tmpfs under the brick written full to its last byte, and made free again.
    bool fill();
    void unfill();

    // The brick process killed as in a crash, and started again by glusterd; start
    // waits until both mounts reach the volume again. False with failure() set.
    bool stopBrick();
    bool startBrick();

    // Workstation w's network link taken down (the cable pulled) and put up again; up
    // waits until its mount reaches the volume again. False with failure() set.
    bool linkDown(int workstation);
    bool linkUp(int workstation);

    // Runs the gluster command line against this volume's glusterd; its output, and
    // whether it succeeded.
    bool gluster(const std::string& arguments, std::string* output = nullptr) const;

    // The logs of glusterd, the brick and the clients, for messages.
    std::string logs() const;

private:
    bool setUp(long long brickBytes, int pingTimeout);
    // Mount m<n> in workstation (n % 2)'s namespace, with or without the coherent options.
    bool mountClient(int n, bool coherent = true);
    pid_t brickPid() const;

    std::string tag_;  // in every name: kgl<pid>n<counter>
    std::filesystem::path dir_;
    std::string unavailable_, failure_;
    double setupSeconds_ = 0;
};

}  // namespace e2e
