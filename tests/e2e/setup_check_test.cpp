// kreditor --check-setup as the administrator runs it: on a sound drive every check is OK;
// each fault of the set-up is one FEHLER or WARNUNG line of its own, with what to do,
// and the exit status says whether a FEHLER was among them. The filesystem check runs
// on a real GlusterFS volume, mounted with the coherent options and without them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "commandline.h"
#include "cupsd.h"
#include "gluster.h"
#include "kreditor.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Runs the program's --check-setup through runCommand and compares its printed lines, closing
// count and exit status with what a prepared drive should give. A SoundDrive holds a temporary
// drive and the environment that points at it; a test spoils something in either, runs the check
// and has the output cut into CheckLine records. expectLines then holds these against a list of
// Expected entries in both directions. The CUPS and GlusterFS tests keep one scheduler or volume
// through several runs, so their steps build on each other and must stay in order.
struct CheckLine {
    std::string verdict, topic, text;
};

// The check lines of an output (without the closing count), and that count.
std::vector<CheckLine> checkLines(const std::string& out, std::string* count = nullptr) {
    std::vector<CheckLine> lines;
    for (size_t at = 0; at < out.size();) {
        // Without a final newline find gives npos; clamped to the size, the rest of the text still
        // counts as a line, and at = end + 1 then lies past the end and stops the loop.
        const size_t end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        const size_t space = line.find(' '), colon = line.find(": ");
        const std::string verdict = line.substr(0, space);
        if (colon == std::string::npos || (verdict != "OK" && verdict != "WARNUNG" && verdict != "FEHLER")) {
            // A line without ": " or with another first word than the three verdicts is no check
            // line. Each one overwrites the one before, so what stays is the last, such as "0
            // Fehler, 1 Warnung."; with a null count it is dropped.
            if (count) *count = line;
            continue;
        }
        // Skips any run of spaces after the verdict, so padded columns do not end up in the topic.
        // In "WARNUNG Journal: leer" the space is at 7, the topic at 8 and the colon at 15, which
        // gives "Journal" and, from 17, "leer". The first ": " divides the line, so the text may
        // hold more of them.
        const size_t topic = line.find_first_not_of(' ', space);
        lines.push_back({verdict, line.substr(topic, colon - topic), line.substr(colon + 2)});
    }
    return lines;
}

std::string shown(const std::vector<CheckLine>& lines) {
    std::string all;
    for (const CheckLine& l : lines) all += l.verdict + " " + l.topic + ": " + l.text + "\n";
    return all;
}

std::string todaysDirectoryName() {
    // The check judges a bank directory's age by the date in its file name: the case of the old
    // directory writes the same content under a 2019 name and expects a warning. A sound drive
    // therefore needs today's date, in local time.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[32];
    std::strftime(name, sizeof name, "blz_%Y%m%d.txt", &local);
    return name;
}

// Looks at a fixed path and not at PATH, which some cases change for the program under test.
bool dosboxInstalled() { return ::access("/usr/bin/dosbox", X_OK) == 0; }

// A drive as a workstation should have it: two creditors, a start.exe that runs, a
// printer file, this quarter's bank directory, a terminal type, no display.
struct SoundDrive {
    TempDrive drive;
    EnvChanges env;

    SoundDrive() {
        // The two records need different keys. The name of the second matters too: the journal
        // cases compare their last entry for record 2 with "MEIER SANITÄR".
        Creditor second = sampleCreditor();
        second.key = "K0002";
        second.name = "MEIER SANITÄR";
        drive.writeCreditors({sampleCreditor(), second});
        drive.writeStartScript();
        const fs::path printer = drive.makePrinter();
        drive.writeFile("blz/" + todaysDirectoryName(), commerzbankDirectoryLine());
        // Printer and bank directory are given as full paths, so they stay valid when a test
        // points KREDITOR_DRIVE somewhere else. The display variables are blanked so that the
        // DOSBox cases do not depend on whether the tests run on a desktop.
        env = {{"KREDITOR_DRIVE", drive.root().string()},
               {"KREDITOR_PRINTER", printer.string()},
               {"KREDITOR_BANKDATA", drive.path("blz/" + todaysDirectoryName()).string()},
               {"KREDITOR_MENU", ""},
               {"TERM", "xterm"},
               {"DISPLAY", ""},
               {"WAYLAND_DISPLAY", ""},
               {"SDL_VIDEODRIVER", ""}};
    }
    void set(const std::string& name, const std::string& value) {
        // Replaces the value in place, so that a name stands in the list once however often a test
        // sets it; a name not yet there, such as PATH, is appended. The change takes effect at the
        // next runCommand that is given env.
        for (auto& [n, v] : env)
            if (n == name) {
                v = value;
                return;
            }
        env.emplace_back(name, value);
    }
    std::string path(const std::string& relative) const { return drive.path(relative).string(); }
};

// The creditor file and the journal as they are: for each, whether it is there, and its bytes.
std::vector<std::pair<bool, std::string>> dataFiles(const TempDrive& drive) {
    std::vector<std::pair<bool, std::string>> files;
    // The upper-case path is there for the case that renames the creditor file. A missing file
    // gives {false, ""} and an empty one {true, ""}, so a file the check had created would show
    // even with nothing in it.
    for (const char* f : {"fibu/0124.rel", "fibu/KREDITOR.LOG", "FIBU/0124.REL"}) {
        // Opening a FIFO for reading blocks until someone writes to it, so the journal that is a
        // FIFO is noted as present and not read.
        const bool regular = fs::is_regular_file(drive.path(f));
        files.emplace_back(fs::exists(drive.path(f)), regular ? drive.readFile(f) : "");
    }
    return files;
}

// One line a test wants to see. Verdict and topic must match in full, while word may stand
// anywhere in the text, so a case quotes just the part that tells its fault from others.
struct Expected {
    const char* verdict;
    const char* topic;
    std::string word;  // in the line's text
};

// The one line the check gives without a terminal.
const Expected kNoTerminal{"WARNUNG", "Terminal", "ohne Terminal"};

// Every line not expected is OK; each expected one is there with its verdict and word.
void expectLines(const std::vector<CheckLine>& lines, const std::vector<Expected>& expected, const std::string& what) {
    // First direction: a line that matches no entry must be OK, which catches a fault reported
    // beside the wanted one. These are EXPECTs, so one run shows all the lines that are wrong.
    for (const CheckLine& l : lines) {
        bool wanted = false;
        for (const Expected& e : expected)
            wanted = wanted ||
                     (l.topic == e.topic && l.verdict == e.verdict && l.text.find(e.word) != std::string::npos);
        if (!wanted) {
            EXPECT_EQ(l.verdict, "OK") << what << ": " << l.topic << ": " << l.text;
        }
    }
    // Second direction: an entry nobody printed fails here, also when the topic is there as OK but
    // with another text. Repeated lines pass both loops; where their number matters the test
    // compares lines.size() itself.
    for (const Expected& e : expected) {
        bool found = false;
        for (const CheckLine& l : lines)
            found = found || (l.topic == e.topic && l.verdict == e.verdict && l.text.find(e.word) != std::string::npos);
        EXPECT_TRUE(found) << what << ": no " << e.verdict << " " << e.topic << " with \"" << e.word << "\" in\n"
                           << shown(lines);
    }
}

TEST(SetupCheck, EachFaultOfTheSetUpIsALineWithWhatToDo) {
    // The length 8 is needed because the literal holds zero bytes; without it the string would end
    // after three. With the 56 zeros the file has 64 bytes.
    const std::string dosMenu = std::string("MZ\x90\x00\x03\x00\x00\x00", 8) + std::string(56, '\0');
    // change spoils a fresh SoundDrive, status is the exit status then expected: 1 as soon as one
    // line is a FEHLER, 0 when there are warnings at most. The cut-short file shows the figures: 2
    // records of 258 bytes are cut to 258 + 100 = 358, reported as 1 record and 100 bytes.
    struct Case {
        const char* what;
        std::function<void(SoundDrive&)> change;
        int status;
        std::vector<Expected> lines;  // besides the one without a terminal
        bool needsDosbox = false;
        const char* locked = nullptr;  // a file of the drive another workstation holds locked
    } cases[] = {
        {"a sound drive", [](SoundDrive&) {}, 0, {{"OK", "Kreditorendatei", "fibu/0124.rel, 2 Sätze, 2 belegt"}}},
        {"a missing creditor file",
         [](SoundDrive& s) { fs::remove(s.drive.path("fibu/0124.rel")); },
         1,
         {{"FEHLER", "Kreditorendatei", "fibu/0124.rel fehlt"}, {"WARNUNG", "Satzsperre", "ungeprüft"}}},
        {"a cut-short creditor file",
         [](SoundDrive& s) { fs::resize_file(s.drive.path("fibu/0124.rel"), 258 + 100); },
         1,
         {{"FEHLER", "Kreditorendatei", "358 Bytes, keine ganze Zahl von Sätzen zu 258 Bytes (1 Satz und 100 Bytes)"}}},
        {"a creditor file in upper case",
         [](SoundDrive& s) {
             // The directory goes first, so the second rename must already use its new name. The
             // journal is then expected under FIBU as well, beside the creditor file that was
             // found.
             fs::rename(s.drive.path("fibu"), s.drive.path("FIBU"));
             fs::rename(s.drive.path("FIBU/0124.rel"), s.drive.path("FIBU/0124.REL"));
         },
         0,
         {{"OK", "Kreditorendatei", "FIBU/0124.REL, 2 Sätze"}, {"OK", "Journal", "FIBU/KREDITOR.LOG ist noch nicht"}}},
        {"an empty creditor file",
         [](SoundDrive& s) { fs::resize_file(s.drive.path("fibu/0124.rel"), 0); },
         0,
         {{"WARNUNG", "Kreditorendatei", "leer"}}},
        {"a creditor file locked elsewhere",
         [](SoundDrive&) {},
         0,
         {{"WARNUNG", "Kreditorendatei", "anderswo gesperrt"}, {"WARNUNG", "Satzsperre", "ungeprüft"}},
         false,
         "fibu/0124.rel"},
        {"a journal locked elsewhere",
         [](SoundDrive& s) { s.drive.writeFile("fibu/KREDITOR.LOG", ""); },
         0,
         {{"WARNUNG", "Journal", "anderswo gesperrt"}},
         false,
         "fibu/KREDITOR.LOG"},
        {"a settled journal",
         [](SoundDrive& s) {
             // The new name in this entry is the one record 2 holds on the drive, so the store it
             // announces did reach the creditor file.
             s.drive.writeFile("fibu/KREDITOR.LOG",
                               R"({"time":"2026-03-05T14:07:09+01:00","user":"u","host":"h","record":2,)"
                               R"("changes":{"name":{"old":"MEIER","new":"MEIER SANITÄR"}}})"
                               "\n");
         },
         0,
         {{"OK", "Journal", "1 Zeile, die letzte abgeschlossen"}}},
        {"a journal whose last store was cut short",
         [](SoundDrive& s) {
             // Here record 2 still holds the old name and not "MEIER BAD": the journal has the
             // entry, the creditor file lacks the change, which is how an interrupted store looks.
             s.drive.writeFile("fibu/KREDITOR.LOG",
                               R"({"time":"2026-03-05T14:07:09+01:00","user":"u","host":"h","record":2,)"
                               R"("changes":{"name":{"old":"MEIER SANITÄR","new":"MEIER BAD"}}})"
                               "\n");
         },
         0,
         {{"WARNUNG", "Journal", "(Satz 2) nicht: ein Speichern wurde unterbrochen"}}},
        {"a journal that is a FIFO",
         [](SoundDrive& s) { ::mkfifo(s.path("fibu/KREDITOR.LOG").c_str(), 0644); },
         1,
         {{"FEHLER", "Journal", "keine gewöhnliche Datei"}}},
        {"a missing printer port",
         [](SoundDrive& s) { s.set("KREDITOR_PRINTER", s.path("lp0")); },
         1,
         {{"FEHLER", "Drucker", "ist nicht da; ein Druck zeigt \"Fehler: 68\". KREDITOR_PRINTER"}}},
        {"the creditor file as the printer",
         [](SoundDrive& s) { s.set("KREDITOR_PRINTER", s.path("fibu/0124.rel")); },
         1,
         {{"FEHLER", "Drucker", "eine Datei der Buchhaltung"}}},
        {"a missing pdf: directory",
         [](SoundDrive& s) { s.set("KREDITOR_PRINTER", "pdf:" + s.path("adressen")); },
         1,
         {{"FEHLER", "Drucker", "\"Fehler: 68\". Anlegen mit mkdir -p"}}},
        {"a pdf: directory",
         [](SoundDrive& s) {
             fs::create_directory(s.drive.path("adressen"));
             s.set("KREDITOR_PRINTER", "pdf:" + s.path("adressen"));
         },
         0,
         {{"OK", "Drucker", "Verzeichnis beschreibbar, kreditor-page.so lädt"}}},
        {"a missing start.exe",
         [](SoundDrive& s) { fs::remove(s.drive.path("glb/start.exe")); },
         1,
         {{"FEHLER", "Menü", "glb/start.exe fehlt; Verlassen zeigt \"Fehler: 53\""}}},
        {"a start.exe that may not be run",
         [](SoundDrive& s) { fs::permissions(s.drive.path("glb/start.exe"), fs::perms::owner_read); },
         1,
         {{"FEHLER", "Menü", "nicht ausführbar"}}},
        {"a DOS menu without DOSBox",
         [&](SoundDrive& s) {
             s.drive.writeFile("glb/start.exe", dosMenu);
             // An empty directory as the whole PATH hides an installed DOSBox, so this case gives
             // the same result on any machine and needs no needsDosbox.
             fs::create_directory(s.drive.path("bin"));
             s.set("PATH", s.path("bin"));
         },
         1,
         {{"FEHLER", "Menü", "ein DOS-Programm, und DOSBox ist nicht installiert"}}},
        {"a DOS menu through KREDITOR_MENU",
         [&](SoundDrive& s) {
             // The same DOS program as before, but KREDITOR_MENU goes before glb/start.exe, so
             // neither DOSBox nor a display is asked for.
             s.drive.writeFile("glb/start.exe", dosMenu);
             s.set("KREDITOR_MENU", "/bin/true");
         },
         0,
         {{"OK", "Menü", "KREDITOR_MENU startet /bin/true in glb (glb/start.exe ist ein DOS-Programm)"}}},
        {"a KREDITOR_MENU that is no program",
         [](SoundDrive& s) { s.set("KREDITOR_MENU", s.path("glb/menu.sh")); },
         1,
         {{"FEHLER", "Menü", "KREDITOR_MENU nennt"}}},
        {"a DOS menu in DOSBox without a display",
         [&](SoundDrive& s) { s.drive.writeFile("glb/start.exe", dosMenu.substr(2)); },  // a .COM image
         1,
         {{"FEHLER", "Menü", "DOSBox braucht eine Anzeige"}},
         true},
        {"a DOS menu in DOSBox",
         [&](SoundDrive& s) {
             s.drive.writeFile("glb/start.exe", dosMenu);
             // SDL's dummy driver draws nowhere and counts as a display, so DOSBox passes here
             // although DISPLAY and WAYLAND_DISPLAY are blank.
             s.set("SDL_VIDEODRIVER", "dummy");
         },
         0,
         {{"OK", "Menü", "läuft in DOSBox"}},
         true},
        {"an old bank directory",
         [](SoundDrive& s) {
             s.drive.writeFile("blz/blz_20190301.txt", commerzbankDirectoryLine());
             s.set("KREDITOR_BANKDATA", s.path("blz/blz_20190301.txt"));
         },
         0,
         {{"WARNUNG", "Bankverzeichnis",
           "vom 01.03.2019, 1 Bankleitzahlen, mit IBAN-Regeln: es ist älter als ein Jahr"}}},
        {"the packaged bank directory",
         [](SoundDrive& s) { s.set("KREDITOR_BANKDATA", ""); },
         0,
         {{"WARNUNG", "Bankverzeichnis",
           "ohne IBAN-Regeln (Zeilen zu 168 Zeichen): es ist älter als ein Jahr, der "
           "Export gibt ohne IBAN-Regeln keine IBAN"}}},
        {"a missing bank directory",
         [](SoundDrive& s) { s.set("KREDITOR_BANKDATA", s.path("blz/blz_20991231.txt")); },
         1,
         {{"FEHLER", "Bankverzeichnis", "blz_20991231.txt"}}},
        {"an unknown terminal type",
         [](SoundDrive& s) { s.set("TERM", "kein-solches-terminal"); },
         1,
         {{"FEHLER", "Terminal", "TERM=kein-solches-terminal kennt terminfo nicht"}}},
    };
    for (const Case& c : cases) {
        // Passes over this case alone and says so in the output; GTEST_SKIP would return from the
        // test and drop the cases after it.
        if (c.needsDosbox && !dosboxInstalled()) {
            std::printf("not tried without dosbox installed: %s\n", c.what);
            continue;
        }
        SoundDrive s;
        c.change(s);
        std::unique_ptr<LockElsewhere> lock;
        // Comes after change, which for the journal case creates the file to be locked. The lock
        // is held until the end of the round and, declared after s, is released before the drive
        // goes away.
        if (c.locked) lock = std::make_unique<LockElsewhere>(s.drive.path(c.locked), 0, 0);
        // Taken after the fault is in place, so the comparison at the end of the round sees what
        // the check did and not what change did.
        const auto filesBefore = dataFiles(s.drive);
        const Outcome r = runCommand({"--check-setup"}, s.env);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
        EXPECT_EQ(r.err, "") << c.what;
        std::vector<Expected> expected = c.lines;
        // runCommand gives the program no terminal, so this warning comes in every case, even the
        // sound one. The unknown terminal type has it in addition to its own FEHLER.
        expected.push_back(kNoTerminal);
        std::string count;
        const std::vector<CheckLine> lines = checkLines(r.out, &count);
        expectLines(lines, expected, c.what);
        // A count of the lines closes the output.
        long faults = 0, warnings = 0;
        // Counts from the lines just read and not from the case, so the total must agree with what
        // was printed. A sound drive gives "0 Fehler, 1 Warnung.", an empty creditor file "0
        // Fehler, 2 Warnungen."; "Fehler" is the same in singular and plural.
        for (const CheckLine& l : lines) {
            faults += l.verdict == "FEHLER";
            warnings += l.verdict == "WARNUNG";
        }
        EXPECT_EQ(count, std::to_string(faults) + " Fehler, " + std::to_string(warnings) +
                             (warnings == 1 ? " Warnung." : " Warnungen."))
            << c.what;
        // The check only reads: nothing is made, nothing changed.
        EXPECT_EQ(dataFiles(s.drive), filesBefore) << c.what;
    }
}

TEST(SetupCheck, WithoutTheDriveOnlyWhatNeedsNoDriveIsChecked) {
    SoundDrive s;
    // A path inside the temporary drive that nobody creates. The checks of creditor file, journal,
    // record lock and menu must then be left out and not fail one by one.
    s.set("KREDITOR_DRIVE", s.path("nicht-eingehängt"));
    const Outcome r = runCommand({"--check-setup"}, s.env);
    EXPECT_EQ(r.status, 1) << r.out;
    const std::vector<CheckLine> lines = checkLines(r.out);
    // An ASSERT, because the lines below are taken by index and fewer than four would be read past
    // the end. The order of the lines is part of what is tested.
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0].verdict + " " + lines[0].topic, "FEHLER Laufwerk");
    EXPECT_NE(lines[0].text.find("ist nicht da"), std::string::npos) << lines[0].text;
    EXPECT_EQ(lines[1].topic, "Drucker");
    EXPECT_EQ(lines[2].topic, "Bankverzeichnis");
    EXPECT_EQ(lines[3].topic, "Terminal");
}

TEST(SetupCheck, OutputThatCannotBeWrittenIsStatus2) {
    SoundDrive s;
    // On Linux each write to /dev/full fails as on a full disk. Status 2 keeps a report that could
    // not be delivered apart from status 1, a report with a FEHLER in it.
    const Outcome r = runCommand({"--check-setup"}, s.env, "/dev/full");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err, "");
}

// The printer check on a CUPS scheduler of the test's own: the queue known, its state, and
// a scheduler that does not answer.
TEST(SetupCheck, ACupsQueueIsAskedForItsState) {
    PrivateCups cups;
    if (!cups.failure().empty()) GTEST_SKIP() << "no CUPS scheduler here: " << cups.failure();
    cups.addQueue("kasse");
    SoundDrive s;
    // Points the program at the test's own scheduler, so queues of the machine are neither asked
    // nor changed.
    s.set(cups.clientEnv().first, cups.clientEnv().second);
    // The rows share one scheduler and each command's effect lasts: "cups:" is tried before
    // lpadmin makes kasse the default, and cupsenable has to undo cupsdisable before cupsreject,
    // or the queue would be reported as paused. A new row must fit the state left by those above
    // it.
    struct Case {
        const char* setting;
        const char* command;  // run on the scheduler first, "" for none
        int status;
        Expected line;
    } cases[] = {
        {"cups-raw:kasse", "", 0, {"OK", "Drucker", "cups-raw:kasse, Warteschlange kasse bereit"}},
        {"cups:kasse", "", 0, {"OK", "Drucker", "cups:kasse, Warteschlange kasse bereit"}},
        {"cups:", "", 1, {"FEHLER", "Drucker", "nennt den Standarddrucker, CUPS hat keinen"}},
        {"cups:", "lpadmin -d kasse", 0, {"OK", "Drucker", "Warteschlange kasse (Standarddrucker) bereit"}},
        {"cups-raw:lager",
         "",
         1,
         {"FEHLER", "Drucker", "CUPS kennt die Warteschlange lager nicht; ein Druck zeigt \"Fehler: 68\""}},
        {"cups-raw:kasse",
         "cupsdisable kasse",
         1,
         {"FEHLER", "Drucker",
          "ist angehalten (paused); ein Druck zeigt \"DRUCKER NICHT BETRIEBSBEREIT\". cupsenable kasse"}},
        {"cups-raw:kasse", "cupsenable kasse", 0, {"OK", "Drucker", "Warteschlange kasse bereit"}},
        {"cups-raw:kasse",
         "cupsreject kasse",
         1,
         {"FEHLER", "Drucker",
          "nimmt keine Aufträge an; ein Druck zeigt \"DRUCKER NICHT BETRIEBSBEREIT\". cupsaccept kasse"}},
    };
    for (const Case& c : cases) {
        // run gives back an empty string when the command worked. If it did not, the state the
        // later rows rely on is missing, so the test stops here.
        if (*c.command) {
            ASSERT_EQ(cups.run(c.command), "") << c.command;
        }
        s.set("KREDITOR_PRINTER", c.setting);
        const Outcome r = runCommand({"--check-setup"}, s.env);
        const std::string what = std::string(c.setting) + " after " + c.command;
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.out;
        expectLines(checkLines(r.out), {c.line, kNoTerminal}, what);
    }
    // The environment still names the stopped scheduler, so the queue that was known a moment ago
    // now gets no answer at all.
    cups.stop();
    s.set("KREDITOR_PRINTER", "cups-raw:kasse");
    const Outcome r = runCommand({"--check-setup"}, s.env);
    EXPECT_EQ(r.status, 1) << r.out;
    expectLines(checkLines(r.out), {{"FEHLER", "Drucker", "kein CUPS-Planer antwortet"}, kNoTerminal}, "no scheduler");
}

// The filesystem check on a real GlusterFS volume: the fixture's mounts have the coherent
// options and the volume its coherent settings; a client mounted without the options,
// on the volume with its caches on, has a FEHLER for each setting.
TEST(SetupCheck, AGlusterFsMountNamesEachSettingThatMakesReadsStale) {
    GlusterVolume volume;
    // A machine that cannot have a volume skips the test; one that can but fails to bring it up
    // fails in the next line.
    if (!volume.unavailable().empty()) GTEST_SKIP() << "no GlusterFS volume here: " << volume.unavailable();
    ASSERT_TRUE(volume.up()) << volume.failure();
    SoundDrive s;
    const fs::path m = volume.mount(0);
    // What the check wants on the drive itself is copied to the volume. Printer and bank directory
    // stay on the temporary drive, where env names them by full path.
    fs::create_directories(m / "fibu");
    fs::copy_file(s.drive.path("fibu/0124.rel"), m / "fibu/0124.rel");
    fs::create_directories(m / "glb");
    fs::copy_file(s.drive.path("glb/start.exe"), m / "glb/start.exe");
    // Changes s for good, so each call replaces the drive of the call before; the mounts are
    // checked one after the other with otherwise equal settings.
    auto checkOn = [&](const fs::path& drive) {
        s.set("KREDITOR_DRIVE", drive.string());
        return runCommand({"--check-setup"}, s.env);
    };

    const Outcome coherent = checkOn(m);
    EXPECT_EQ(coherent.status, 0) << coherent.out << volume.logs();
    expectLines(checkLines(coherent.out),
                {kNoTerminal,
                 {"OK", "Dateisystem",
                  "GlusterFS (10.201.0.1:" + volume.name() +
                      "), --direct-io-mode=enable --attribute-timeout=0, ohne quick-read und md-cache"},
                 {"OK", "Satzsperre", "auf Satz 1 gesetzt, sichtbar und freigegeben"}},
                "coherent");

    // performance.stat-prefetch is the option that brings in the md-cache translator, which is why
    // the expected line speaks of md-cache but advises switching off stat-prefetch.
    for (const char* option : {"performance.quick-read on", "performance.stat-prefetch on"})
        ASSERT_TRUE(volume.gluster("volume set " + volume.name() + " " + option)) << option;
    const fs::path plain = volume.mountWithoutCoherentOptions();
    ASSERT_FALSE(plain.empty()) << volume.failure();
    // Each client takes the volume's new settings as a new graph of translators.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The .meta directory of a GlusterFS mount shows the translators in use, so quick-read appears
    // there once the client has changed over. With the error_code an access that fails in the
    // meantime counts as not yet and does not throw.
    auto newGraph = [&](const fs::path& mount) {
        std::error_code ec;
        return fs::exists(mount / ".meta/graphs/active" / (volume.name() + "-quick-read"), ec);
    };
    // Until both clients have changed over, the check would still find the old settings and report
    // OK. The wait polls every 20 ms and ends after 30 s at the latest; the ASSERT after it then
    // fails with the volume's logs.
    while (!(newGraph(m) && newGraph(plain)) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(newGraph(m) && newGraph(plain)) << volume.logs();

    const std::string set = "gluster volume set " + volume.name() + " ";
    const std::vector<Expected> volumeFaults = {
        {"FEHLER", "Dateisystem",
         "mit quick-read: Lesen kommt aus dem Cache des Volumes. " + set + "performance.quick-read off"},
        {"FEHLER", "Dateisystem",
         "mit md-cache: die Dateigröße kommt aus dem Cache des Volumes. " + set + "performance.stat-prefetch off"},
        kNoTerminal};
    const Outcome loose = checkOn(m);
    EXPECT_EQ(loose.status, 1) << loose.out;
    std::vector<CheckLine> lines = checkLines(loose.out);
    expectLines(lines, volumeFaults, "the volume's settings");
    // expectLines would accept a fault printed twice, so the number is compared too: two
    // Dateisystem lines, the terminal warning and seven OK lines make ten.
    EXPECT_EQ(lines.size(), 10u) << loose.out;  // one line for each of the two settings

    // The settings belong to the volume and reach this mount as well, so its own two faults come
    // on top of them.
    std::vector<Expected> allFaults = volumeFaults;
    allFaults.push_back({"FEHLER", "Dateisystem",
                         "ohne --direct-io-mode=enable: Lesen kommt aus dem Seitencache. Einhängen mit "
                         "--direct-io-mode=enable (mount -o direct-io-mode=enable)."});
    allFaults.push_back({"FEHLER", "Dateisystem",
                         "ohne --attribute-timeout=0: die Dateigröße kann veraltet sein. Einhängen mit "
                         "--attribute-timeout=0 (mount -o attribute-timeout=0)."});
    const Outcome bare = checkOn(plain);
    EXPECT_EQ(bare.status, 1) << bare.out;
    lines = checkLines(bare.out);
    expectLines(lines, allFaults, "a mount without the options");
    // Two lines more than on the coherent mount, one for each mount option left out: 10 + 2 = 12.
    EXPECT_EQ(lines.size(), 12u) << bare.out;
}

}  // namespace
}  // namespace e2e
