// A drive whose glb/start.exe is a DOS program, as on a firm's drive: leaving runs it in
// the real DOSBox (headless), the program KREDITOR_MENU names stands in for it, and
// where nothing can run it the error says so and Ctrl+C leaves with a word on stderr.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// A DOS program of a few bytes of 8086 code, loaded at offset 100h of its segment. It
// opens \FIBU\0124.REL and writes into RESULT.TXT, in the directory it runs in, one
// line: "OPEN=Y" (or N) and the current drive and directory, "DRIVE=C: DIR=\GLB".
std::string dosProgram() {
    // clang-format off
    const unsigned char code[] = {
        0xFC,                          // 100 cld
        0xBA, 0x80, 0x01,              // 101 mov dx,180h        the creditor file's name
        0xB8, 0x00, 0x3D,              // 104 mov ax,3D00h       open it for reading
        0xCD, 0x21,                    // 107 int 21h
        0x72, 0x0B,                    // 109 jc 116h            not opened: N stays
        0x89, 0xC3,                    // 10B mov bx,ax
        0xB4, 0x3E,                    // 10D mov ah,3Eh         close it
        0xCD, 0x21,                    // 10F int 21h
        0xC6, 0x06, 0xA5, 0x01, 'Y',   // 111 mov byte [1A5h],'Y'
        0xB4, 0x19,                    // 116 mov ah,19h         the current drive
        0xCD, 0x21,                    // 118 int 21h
        0x04, 'A',                     // 11A add al,'A'
        0xA2, 0xAD, 0x01,              // 11C mov [1ADh],al
        0xB4, 0x47,                    // 11F mov ah,47h         its current directory
        0x30, 0xD2,                    // 121 xor dl,dl
        0xBE, 0xB5, 0x01,              // 123 mov si,1B5h        after "DIR=\"
        0xCD, 0x21,                    // 126 int 21h
        0xBF, 0xB5, 0x01,              // 128 mov di,1B5h        find its end
        0x30, 0xC0,                    // 12B xor al,al
        0xB9, 0x40, 0x00,              // 12D mov cx,64
        0xF2, 0xAE,                    // 130 repne scasb
        0x4F,                          // 132 dec di
        0xC7, 0x05, 0x0D, 0x0A,        // 133 mov word [di],0A0Dh  CR LF
        0x83, 0xC7, 0x02,              // 137 add di,2
        0xBA, 0x90, 0x01,              // 13A mov dx,190h        RESULT.TXT
        0x31, 0xC9,                    // 13D xor cx,cx
        0xB4, 0x3C,                    // 13F mov ah,3Ch         create it
        0xCD, 0x21,                    // 141 int 21h
        0x72, 0x11,                    // 143 jc 156h
        0x89, 0xC3,                    // 145 mov bx,ax
        0xBA, 0xA0, 0x01,              // 147 mov dx,1A0h        the line
        0x89, 0xF9,                    // 14A mov cx,di
        0x29, 0xD1,                    // 14C sub cx,dx
        0xB4, 0x40,                    // 14E mov ah,40h         write it
        0xCD, 0x21,                    // 150 int 21h
        0xB4, 0x3E,                    // 152 mov ah,3Eh         close it
        0xCD, 0x21,                    // 154 int 21h
        0xB8, 0x00, 0x4C,              // 156 mov ax,4C00h       end, status 0
        0xCD, 0x21,                    // 159 int 21h
    };
    // clang-format on
    std::string image(reinterpret_cast<const char*>(code), sizeof code);
    auto at = [&](size_t address, const std::string& bytes) {
        image.resize(address - 0x100, '\0');
        image += bytes;
    };
    at(0x180, std::string("\\FIBU\\0124.REL") + '\0');
    at(0x190, std::string("RESULT.TXT") + '\0');
    at(0x1A0, "OPEN=N DRIVE=?: DIR=\\");  // the N at 1A5h, the drive at 1ADh
    image += std::string(66, '\0');       // the directory, CR LF
    return image;
}

void put16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}

// The same code behind an MZ header of two paragraphs. Its CS and SS are the load
// segment less 10h, the program segment prefix, so that the code runs at offset 100h
// as in a .COM image; it asks for 64 KB more for its stack at FFFEh.
std::string mzProgram() {
    std::string file(32, '\0');
    file += dosProgram();
    file[0] = 'M';
    file[1] = 'Z';
    put16(file, 2, static_cast<uint16_t>(file.size() % 512));          // bytes in the last page
    put16(file, 4, static_cast<uint16_t>((file.size() + 511) / 512));  // pages
    put16(file, 8, 2);                                                 // header paragraphs
    put16(file, 0x0A, 0x1000);                                         // least memory
    put16(file, 0x0C, 0xFFFF);                                         // most memory
    put16(file, 0x0E, 0xFFF0);                                         // SS
    put16(file, 0x10, 0xFFFE);                                         // SP
    put16(file, 0x14, 0x0100);                                         // IP
    put16(file, 0x16, 0xFFF0);                                         // CS
    put16(file, 0x18, 0x1C);                                           // relocations (none)
    return file;
}

struct DosMenu {
    const char* name;
    std::string (*program)();
    const char* fileName;  // as the drive carries it
};

class DosMenus : public ::testing::TestWithParam<DosMenu> {
protected:
    TempDrive drive;
    void SetUp() override {
        drive.writeCreditors({sampleCreditor()});
        drive.makePrinter();
        drive.writeFile(std::string("glb/") + GetParam().fileName, GetParam().program());
        fs::create_directories(drive.path("home"));
    }
    // DOSBox headless, with a home of its own so that no user's configuration applies.
    Options dosboxOptions() const {
        Options o = drive.options();
        o.setEnv("SDL_VIDEODRIVER", "dummy");
        o.setEnv("SDL_AUDIODRIVER", "dummy");
        o.setEnv("HOME", drive.path("home").string());
        return o;
    }
};

TEST_P(DosMenus, EscRunsTheMenuInDosboxWithTheDriveAsC) {
    ASSERT_TRUE(fs::exists("/usr/bin/dosbox")) << "tools/install-deps.sh installs dosbox";
    Terminal t(dosboxOptions());
    ASSERT_TRUE(waitForSearchScreen(t));
    t.press(Key::Esc);
    const ExitStatus s = t.waitExit(120000);  // DOSBox starts in well under a second when idle
    EXPECT_TRUE(s.exited && s.code == 0) << s.describe() << "\n" << t.stderrText() << t.screenDump();
    EXPECT_EQ(drive.readFile("glb/RESULT.TXT"), "OPEN=Y DRIVE=C: DIR=\\GLB\r\n") << t.stderrText();
    EXPECT_EQ(notRestored(t), "");
}

// KREDITOR_MENU stands in for the DOS program: run in glb, in this process, with the
// environment kept (the probe finds its marker through it), and no DOSBox or display.
TEST_P(DosMenus, KreditorMenuRunsInItsPlace) {
    const fs::path menu = drive.path("bin/firm-menu");
    fs::create_directories(menu.parent_path());
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), menu);
    Options o = drive.probeOptions();
    o.setEnv("KREDITOR_MENU", menu.string());
    Terminal t(o);
    ASSERT_TRUE(waitForSearchScreen(t));
    t.press(Key::Esc);
    const ExitStatus s = t.waitExit();
    EXPECT_TRUE(s.exited && s.code == 0) << s.describe() << "\n" << t.stderrText();
    const auto m = drive.markerLines();
    ASSERT_EQ(m.size(), 7u) << "the menu did not run\n" << t.screenDump();
    EXPECT_EQ(m[0], drive.path("glb").string());
    EXPECT_EQ(m[1], menu.string());
    EXPECT_EQ(m[3], "pid " + std::to_string(t.pid()));
    EXPECT_FALSE(drive.exists("glb/RESULT.TXT"));
    EXPECT_EQ(notRestored(t), "");
}

INSTANTIATE_TEST_SUITE_P(, DosMenus,
                         ::testing::Values(DosMenu{"ComImage", dosProgram, "start.exe"},
                                           DosMenu{"MzExecutable", mzProgram, "START.EXE"}),
                         [](const auto& p) { return std::string(p.param.name); });

// Nothing can run the DOS menu: the hand-over reports 53 after each key, Ctrl+C leaves
// (130), and standard error then says what start.exe is and what to do.
struct NoWay {
    const char* name;
    const char* path;     // PATH
    const char* display;  // DISPLAY, or none
    const char* why;
};

class NoWayToRunIt : public ::testing::TestWithParam<NoWay> {};

TEST_P(NoWayToRunIt, IsError53AndCtrlCLeavesWithAWordOnWhatToDo) {
    TempDrive drive;
    drive.writeCreditors({sampleCreditor()});
    drive.makePrinter();
    drive.writeFile("glb/start.exe", mzProgram());
    fs::create_directories(drive.path("empty"));
    Options o = drive.options();
    o.setEnv("PATH", std::string(GetParam().path) == "empty" ? drive.path("empty").string() : GetParam().path);
    if (GetParam().display) o.setEnv("DISPLAY", GetParam().display);
    Terminal t(o);
    ASSERT_TRUE(waitForSearchScreen(t));
    t.press(Key::Esc);
    ASSERT_TRUE(t.waitForText(24, "Fehler: 53", 35)) << t.screenDump();
    const int bells = t.bells();
    t.type("x");  // no key cures it
    ASSERT_TRUE(t.waitFor([&] { return t.bells() > bells; }, "the beep of the second attempt"));
    ASSERT_TRUE(t.waitForText(24, "Fehler: 53", 35));
    t.send("\x03");
    const ExitStatus s = t.waitExit();
    EXPECT_TRUE(s.exited && s.code == 130) << s.describe();
    EXPECT_EQ(t.stderrText(), std::string("kreditor: ") + GetParam().why + "\n");
    EXPECT_EQ(notRestored(t), "");
}

INSTANTIATE_TEST_SUITE_P(
    , NoWayToRunIt,
    ::testing::Values(NoWay{"NoDisplay", "/usr/local/bin:/usr/bin:/bin", nullptr,
                            "glb/start.exe ist ein DOS-Programm, und dosbox braucht eine Anzeige (DISPLAY, "
                            "WAYLAND_DISPLAY oder SDL_VIDEODRIVER): kreditor auf dem Desktop starten oder "
                            "KREDITOR_MENU auf ein Programm setzen, das das Menü startet"},
                      NoWay{"NoDosbox", "empty", ":0",
                            "glb/start.exe ist ein DOS-Programm, und dosbox ist nicht installiert: das Paket dosbox "
                            "installieren oder KREDITOR_MENU auf ein Programm setzen, das das Menü startet"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace e2e
