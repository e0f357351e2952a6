// What kind of program glb/start.exe is, and how the hand-over would run it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/menuprogram.h"
#include "support.h"

namespace fs = std::filesystem;
using kr::MenuKind;
using kr::MenuWay;

namespace {

// Environment variables set for one case and put back as they were afterwards.
class Environment {
public:
    // Null in saved_ means the variable was not set at all, so it is unset again rather than left
    // behind with some value.
    ~Environment() {
        for (const auto& [name, value] : saved_)
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
    }
    void set(const std::string& name, const char* value) {
        // Only the first call for a name records the old value. Setting the same name twice would
        // otherwise save the test's own value and restore that.
        if (!saved_.count(name)) {
            // The text is copied into a string at once, because the pointer from getenv may no
            // longer be valid after the setenv below.
            const char* was = std::getenv(name.c_str());
            saved_[name] = was ? std::optional<std::string>(was) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// The given rights replace the file's old ones: 0700 when runnable, 0600 when not, so the same
// text can stand for a program or for a plain file.
void writeProgram(const fs::path& p, const std::string& bytes, bool runnable = true) {
    kr::test::writeFile(p, bytes);
    fs::permissions(p, runnable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

// The first bytes of a tiny .COM image: mov ah,4Ch; int 21h.
const std::string ComImage = "\xb4\x4c\xcd\x21";

}  // namespace

// A leading #! or the full four-byte ELF mark makes a Host program. Other contents count as Dos
// even without MZ or ZM, since a .COM image has no header to know it by.
TEST(MenuKind, ToldFromTheFirstBytes) {
    kr::test::TempDrive drive;
    // The size travels with the bytes because some samples contain NUL, at which a string built
    // from the pointer alone would end.
    struct Case {
        const char* bytes;
        size_t size;
        MenuKind kind;
    } cases[] = {
        {"#!/bin/sh\nexit 0\n", 17, MenuKind::Host},
        {"\x7f"
         "ELF\x02\x01\x01",
         7, MenuKind::Host},
        {"MZ\x90\x00\x03\x00", 6, MenuKind::Dos},
        {"ZM\x90\x00", 4, MenuKind::Dos},
        {"\xb4\x4c\xcd\x21", 4, MenuKind::Dos},
        {"#", 1, MenuKind::Dos},  // one byte short of a script
        {"\x7f"
         "EL",
         3, MenuKind::Dos},
        {"", 0, MenuKind::Dos},
    };
    for (const Case& c : cases) {
        writeProgram(drive.path("start.exe"), std::string(c.bytes, c.size));
        EXPECT_EQ(kr::menuKind(drive.path("start.exe").string()), c.kind) << "bytes: " << std::string(c.bytes, c.size);
    }
    // Missing covers both a path that does not exist and one that names a directory.
    EXPECT_EQ(kr::menuKind(drive.path("nothing.exe").string()), MenuKind::Missing);
    fs::create_directory(drive.path("adir"));
    EXPECT_EQ(kr::menuKind(drive.path("adir").string()), MenuKind::Missing);
}

TEST(MenuRun, EachWayFromTheKindAndTheEnvironment) {
    kr::test::TempDrive drive;
    // Two stand-alone PATH directories: one holds dosbox and firm-menu, the other nothing.
    const fs::path withDosbox = drive.path("bin"), without = drive.path("empty");
    fs::create_directories(withDosbox);
    fs::create_directories(without);
    writeProgram(withDosbox / "dosbox", "#!/bin/sh\n");
    writeProgram(withDosbox / "firm-menu", "#!/bin/sh\n");
    writeProgram(drive.path("not-runnable"), "#!/bin/sh\n", false);
    const std::string start = drive.path("glb/start.exe").string();
    struct Case {
        const char* name;
        std::optional<std::string> startBytes;  // none: no start.exe
        const char* menu;                       // KREDITOR_MENU
        bool dosboxInPath;
        const char *display, *wayland, *sdl;
        MenuWay way;
        std::string program;  // the file to exec; empty for None
        const char* why;      // a piece of the reason, for None
    };
    const std::string bin = withDosbox.string();
    // KREDITOR_MENU goes before start.exe: the named menu runs without a display and even without
    // a start.exe. A name that cannot be run gives None with a reason, although the script beside
    // it could have run directly. Without that variable, a script is run itself, while a DOS
    // program needs both a display and dosbox on PATH.
    const Case cases[] = {
        {"script", "#!/bin/sh\n", nullptr, true, ":0", nullptr, nullptr, MenuWay::Direct, start, ""},
        {"MZ on X", "MZ\x90", nullptr, true, ":0", nullptr, nullptr, MenuWay::Dosbox, bin + "/dosbox", ""},
        {"ZM on Wayland", "ZM\x90", nullptr, true, nullptr, "wayland-0", nullptr, MenuWay::Dosbox, bin + "/dosbox", ""},
        {"COM, SDL driver", ComImage, nullptr, true, nullptr, nullptr, "dummy", MenuWay::Dosbox, bin + "/dosbox", ""},
        {"display empty", "MZ\x90", nullptr, true, "", "", "", MenuWay::None, "", "braucht eine Anzeige"},
        {"no display", "MZ\x90", nullptr, true, nullptr, nullptr, nullptr, MenuWay::None, "", "braucht eine Anzeige"},
        {"no dosbox", "MZ\x90", nullptr, false, ":0", nullptr, nullptr, MenuWay::None, "",
         "dosbox ist nicht installiert"},
        {"missing", std::nullopt, nullptr, true, ":0", nullptr, nullptr, MenuWay::None, "", "fehlt"},
        {"menu by name", "MZ\x90", "firm-menu", true, nullptr, nullptr, nullptr, MenuWay::Named, bin + "/firm-menu",
         ""},
        {"menu by path, no start.exe", std::nullopt, "bin/firm-menu", false, nullptr, nullptr, nullptr, MenuWay::Named,
         bin + "/firm-menu", ""},
        {"menu not found", "#!/bin/sh\n", "no-such-menu", true, ":0", nullptr, nullptr, MenuWay::None, "",
         "KREDITOR_MENU nennt no-such-menu"},
        {"menu not runnable", "#!/bin/sh\n", "./not-runnable", true, ":0", nullptr, nullptr, MenuWay::None, "",
         "KREDITOR_MENU nennt ./not-runnable"},
    };
    // The working directory belongs to the whole process, so it is put back after the loop. The
    // checks inside are EXPECTs, which let a failing case go on to that line.
    const fs::path here = fs::current_path();
    fs::current_path(drive.root());  // relative paths count from the working directory
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The start.exe of the case before must go, or "missing" would find it.
        fs::remove_all(drive.path("glb"));
        if (c.startBytes) {
            fs::create_directories(drive.path("glb"));
            writeProgram(start, *c.startBytes);
        }
        // Built anew in each pass, so its destructor restores the variables before the next case
        // sets its own.
        Environment env;
        env.set("KREDITOR_MENU", c.menu);
        // PATH is replaced, not extended, so a dosbox installed on the machine cannot change the
        // result.
        env.set("PATH", (c.dosboxInPath ? withDosbox : without).c_str());
        env.set("DISPLAY", c.display);
        env.set("WAYLAND_DISPLAY", c.wayland);
        env.set("SDL_VIDEODRIVER", c.sdl);
        const kr::MenuRun run = kr::menuRun("glb/start.exe", ".");
        EXPECT_EQ(run.way, c.way);
        EXPECT_EQ(run.program, c.program);
        // The first argument is the program's own name: start.exe without its directory, or the
        // menu just as KREDITOR_MENU spells it. For None the list stays empty.
        std::vector<std::string> args;  // what each way runs
        if (c.way == MenuWay::Direct) args = {"start.exe"};
        if (c.way == MenuWay::Named) args = {c.menu};
        // DOSBox mounts the drive's root, with symbolic links resolved, as C:, changes to the
        // directory of start.exe, runs it and then leaves, so that the emulator does not stay open
        // after the menu.
        if (c.way == MenuWay::Dosbox)
            args = {"dosbox",   "-c",  "MOUNT C \"" + fs::canonical(drive.root()).string() + "\"",
                    "-c",       "C:",  "-c",
                    "CD \\GLB", "-c",  "START.EXE",
                    "-c",       "EXIT"};
        EXPECT_EQ(run.args, args);
        EXPECT_NE(run.why.find(c.why), std::string::npos) << run.why;
        // A reason is present exactly when there is nothing to run.
        EXPECT_EQ(run.why.empty(), c.way != MenuWay::None) << run.why;
    }
    fs::current_path(here);
}
