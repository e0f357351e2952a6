// The set-up check's reading of /proc/self/mountinfo: which mount holds the drive, and
// which NFS and SMB options keep reads under a lock from seeing the other workstations.
// (GlusterFS is read from a real mount's .meta: tests/e2e/setup_check_test.cpp.)
#include <gtest/gtest.h>

#include "shell/setupcheck.h"

namespace kr {
namespace {

const std::string kMounts =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
    "30 22 0:52 / /srv/buchhaltung rw,relatime shared:7 - nfs4 fs:/export "
    "rw,vers=4.2,hard,local_lock=none,addr=10.0.0.5\n"
    "31 22 0:53 / /mnt/alt rw,relatime - nfs fs:/alt rw,vers=3,nolock,local_lock=all,addr=10.0.0.5\n"
    "32 22 0:54 / /mnt/smb rw,relatime - cifs //fs/fibu rw,vers=3.1.1,cache=strict,uid=0,nobrl\n"
    "33 22 0:55 / /mnt/mit\\040blank rw - cifs //fs/b rw,cache=loose\n"
    "34 22 0:56 / /mnt/smb rw,relatime - cifs //fs/neu rw,vers=3.1.1,cache=strict\n"
    "35 22 8:1 /home/kasse /mnt/gebunden rw - ext4 /dev/sda1 rw\n";

TEST(SetupMounts, TheMountOfTheDrivesDeviceWithTheLongestPointHoldsIt) {
    struct Case {
        const char* device;
        const char* path;
        const char* point;  // "" when none holds it
        const char* source;
    } cases[] = {
        {"8:1", "/home/kasse/buchhaltung", "/", "/dev/sda1"},
        {"0:52", "/srv/buchhaltung/fibu", "/srv/buchhaltung", "fs:/export"},
        {"0:52", "/srv/buchhaltung", "/srv/buchhaltung", "fs:/export"},
        {"0:55", "/mnt/mit blank/x", "/mnt/mit blank", "//fs/b"},     // \040 in the field is a blank
        {"0:56", "/mnt/smb", "/mnt/smb", "//fs/neu"},                 // the later of two mounts on one point
        {"8:1", "/mnt/gebunden/fibu", "/mnt/gebunden", "/dev/sda1"},  // a bind mount of the same device
        {"0:52", "/srv/buchhaltungen", "", ""},                       // a point is a whole directory
        {"0:99", "/srv/buchhaltung", "", ""},
    };
    for (const Case& c : cases) {
        const std::optional<MountEntry> m = mountHolding(kMounts, c.device, c.path);
        ASSERT_EQ(m.has_value(), *c.point != '\0') << c.path;
        if (!m) continue;
        EXPECT_EQ(m->point, c.point) << c.path;
        EXPECT_EQ(m->source, c.source) << c.path;
    }
}

TEST(SetupMounts, EachOptionThatKeepsLocksOnTheClientOrReadsFromACacheIsAFault) {
    struct Case {
        const char* type;
        const char* options;
        std::vector<std::string> faults;  // a word of each FEHLER line, in order; none: one OK line
    } cases[] = {
        {"nfs4", "rw,relatime,vers=4.2,hard,proto=tcp,local_lock=none,addr=10.0.0.5", {}},
        {"nfs", "rw,vers=3,nolock,local_lock=none", {"nolock"}},
        {"nfs", "rw,vers=3,local_lock=posix", {"local_lock=posix"}},
        {"nfs4", "rw,vers=4.1,local_lock=all", {"local_lock=all"}},
        {"nfs", "rw,vers=3,local_lock=flock", {}},  // flock locks are not the ones kreditor takes
        {"nfs", "rw,nolock,local_lock=all", {"nolock", "local_lock=all"}},
        {"cifs", "rw,vers=3.1.1,cache=strict,uid=0", {}},
        {"cifs", "rw,vers=2.0", {}},  // strict is the default
        {"cifs", "rw,cache=strict,nobrl", {"nobrl"}},
        {"smb3", "rw,cache=loose", {"cache=loose"}},
        {"cifs", "rw,cache=none", {"cache=none"}},
        {"cifs", "rw,nobrl,cache=singleclient", {"nobrl", "cache=singleclient"}},
        {"ext4", "rw,nolock", {}},  // the words mean nothing to a local filesystem
    };
    for (const Case& c : cases) {
        const MountEntry m{"0:52", "/", "/srv/buchhaltung", c.type, "fs:/export", c.options};
        const SetupLines lines = mountLines(m);
        const std::string shown = std::string(c.type) + " " + c.options;
        if (c.faults.empty()) {
            ASSERT_EQ(lines.size(), 1u) << shown;
            EXPECT_EQ(lines[0].verdict, Verdict::Ok) << shown << ": " << lines[0].text;
            continue;
        }
        ASSERT_EQ(lines.size(), c.faults.size()) << shown;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].verdict, Verdict::Fault) << shown;
            EXPECT_EQ(lines[i].topic, "Dateisystem");
            EXPECT_NE(lines[i].text.find(c.faults[i]), std::string::npos) << shown << ": " << lines[i].text;
        }
    }
}

}  // namespace
}  // namespace kr
