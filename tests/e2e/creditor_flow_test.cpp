// A creditor from the search to the stored record on a real terminal: opened by its
// record number, changed with German letters typed as UTF-8, stored in upper case
// byte for byte into its place in the file; the ways out that store nothing; the
// address print-out and the printer faults, retried with the statement that failed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kSecondMenu = "(1) = ÄNDERN     (3) = SPEICHERN     (9) = ENDE";
const std::string kStored = "!! ADRESSE GESPEICHERT !!";
const std::string kPrinterNotReady = "DRUCKER NICHT BETRIEBSBEREIT";
const std::string kFile = "fibu/0124.rel";
constexpr int kTarget = 7;  // the record the tests open

// The rows of fields 22 to 29 in the order the editor visits them.
constexpr int kFieldRows[8] = {6, 8, 10, 12, 14, 17, 19, 21};

// Bytes 189..257 as another program of the bookkeeping might leave them.
std::string restBytes(int seed) {
    std::string r;
    for (int i = 0; i < 69; ++i) r += static_cast<char>((i * 37 + seed) & 0xFF);
    r[3] = '\0';
    r[40] = '\xFF';
    return r;
}

// Record 7 with leading blanks and a tab that the screen trims, and a town of the
// field's full 28 characters.
Creditor target() {
    Creditor c;
    c.key = "K0007";
    c.name = "  NORDSEE FISCH AG";
    c.phone = "\t040/998877";
    c.street = "KÖNIGSWEG 3";
    c.town = "20457 HAMBURG-ALTONA-NORDOST";
    c.account = "  123456789";
    c.bankCode = "20050000";
    c.bankName = "HAMBURGER SPARKASSE";
    c.customerNumber = "KD-7";
    c.rest = restBytes(5);
    return c;
}

std::vector<Creditor> drive9() {
    const char* names[9] = {"ADLER BAU GMBH", "BÄCKEREI SCHMIDT", "XAVER KG", "MÜLLER BÜROBEDARF GMBH",
                            "X-TRA DRUCK",    "WEBER & CO",       "",         "ZIEGLER STAHL",
                            "HUBER ELEKTRO"};
    std::vector<Creditor> all;
    for (int i = 0; i < 9; ++i) {
        Creditor c;
        c.key = "K000" + std::to_string(i + 1);
        c.name = names[i];
        c.street = "HAUPTSTRASSE " + std::to_string(i + 1);
        c.town = "7017" + std::to_string(i) + " STUTTGART";
        c.bankCode = "6005010" + std::to_string(i);
        c.rest = restBytes(i * 11);
        all.push_back(c);
    }
    all[kTarget - 1] = target();
    return all;
}

class CreditorFlow : public ::testing::Test {
protected:
    TempDrive drive;
    std::vector<Creditor> records = drive9();
    std::string original;

    void SetUp() override {
        drive.writeCreditors(records);
        original = drive.readFile(kFile);
        drive.makePrinter();
        drive.writeStartProbe();
    }
    Options options() const { return drive.probeOptions(); }
    std::string record(const std::string& file, int n) const {
        return file.substr(static_cast<size_t>(n - 1) * kRecordSize, kRecordSize);
    }
};

// "X7": no name begins so, so no list opens, and characters 2 to 5 name record 7.
bool openByNumber(Terminal& t) {
    if (!waitForSearchScreen(t)) return false;
    t.type("X" + std::to_string(kTarget));
    t.press(Key::Enter);
    return t.waitForText(24, kFirstMenu, 14);
}

bool cursorAt(Terminal& t, int row, int col, const std::string& what) {
    return t.waitFor([&] { return t.cursorRow() == row && t.cursorCol() == col; }, what);
}

// From the first menu: "1", then through all eight fields, replacing those given.
// Ends at the second menu.
bool editAll(Terminal& t, const std::map<int, std::string>& replace) {
    t.type("1");
    for (int i = 0; i < 8; ++i) {
        if (!cursorAt(t, kFieldRows[i], 16, "the cursor in field " + std::to_string(22 + i))) return false;
        if (auto it = replace.find(22 + i); it != replace.end()) {
            t.press(Key::F3, Ctrl);  // clears the field
            t.type(it->second);
        }
        t.press(Key::Enter);
    }
    return t.waitForText(24, kSecondMenu, 16);
}

std::string rowOf(const char* label, const std::string& value) {
    return padded(std::string(" ") + label + " " + value, 80);
}

TEST_F(CreditorFlow, ChangedFieldsAreStoredInUpperCaseInTheirRecordOnly) {
    Terminal t(options());
    ASSERT_TRUE(openByNumber(t));

    // The eight fields trimmed at their places, in 15 on 1.
    EXPECT_EQ(t.rowText(6), rowOf("EMPFÄNGER...:", "NORDSEE FISCH AG"));
    EXPECT_EQ(t.rowText(8), rowOf("STRASSE.....:", "KÖNIGSWEG 3"));
    EXPECT_EQ(t.rowText(10), rowOf("STADT.......:", "20457 HAMBURG-ALTONA-NORDOST"));
    EXPECT_EQ(t.rowText(12), rowOf("KUNDENNUMMER:", "KD-7"));
    EXPECT_EQ(t.rowText(14), rowOf("TELEFON.....:", "040/998877"));
    EXPECT_EQ(t.rowText(17), rowOf("KONTO.......:", "123456789"));
    EXPECT_EQ(t.rowText(19), rowOf("BANKLEITZAHL:", "20050000"));
    EXPECT_EQ(t.rowText(21), rowOf("BANK........:", "HAMBURGER SPARKASSE"));
    for (int row : kFieldRows) {
        Cell c = t.cell(row, 16);
        EXPECT_TRUE(near(c.fg, vgaColour(15)) && near(c.bg, vgaColour(1))) << "row " << row << ": " << describe(c);
    }

    ASSERT_TRUE(
        editAll(t, {{22, "Müller & Söhne Weißwaren"}, {24, "80331 München"}, {28, "7001"}, {29, "Grünbank Köln äöü"}}));
    // Left forwards, the bank code was filled with zeros on the screen.
    EXPECT_TRUE(t.rowContains(19, "70010000", 16)) << t.rowText(19);

    const int bells = t.bells();
    t.type("3");
    ASSERT_TRUE(t.waitForText(24, kStored, 28));
    EXPECT_GT(t.bells(), bells);
    // The screen still shows the fields as typed.
    EXPECT_TRUE(t.rowContains(6, "Müller & Söhne Weißwaren", 16)) << t.rowText(6);
    EXPECT_TRUE(t.rowContains(21, "Grünbank Köln äöü", 16)) << t.rowText(21);

    // The file says so once the message is there.
    const std::string now = drive.readFile(kFile);
    ASSERT_EQ(now.size(), original.size());
    Creditor expected = target();
    expected.name = "MÜLLER & SÖHNE WEISSWAREN";
    expected.phone = "040/998877";
    expected.town = "80331 MÜNCHEN";
    expected.account = "123456789";
    expected.bankCode = "70010000";
    expected.bankName = "GRÜNBANK KÖLN ÄÖÜ";
    const std::string stored = record(now, kTarget);
    EXPECT_EQ(stored, creditorRecord(expected));
    EXPECT_EQ(stored.substr(0, 5), "K0007");
    EXPECT_EQ(stored.substr(5, 6), "M\x9aLLER");                            // Ü as 154
    EXPECT_EQ(stored.substr(137, 17), "GR\x9aNBANK K\x99LN \x8e\x99\x9a");  // Ö 153, Ä 142
    EXPECT_EQ(stored.substr(189), record(original, kTarget).substr(189));
    for (int n = 1; n <= 9; ++n) {
        if (n == kTarget) continue;
        EXPECT_EQ(record(now, n), record(original, n)) << "record " << n;
    }

    // Any key, "^" included, begins a new search.
    t.type("^");
    ASSERT_TRUE(t.waitFor(
        [&] {
            return t.rowText(6) == rowOf("EMPFÄNGER...:", "") && t.rowText(24) == std::string(80, ' ') &&
                   t.cursorRow() == 6 && t.cursorCol() == 16;
        },
        "a new search"));
    EXPECT_TRUE(t.running());
    t.press(Key::Esc);
    EXPECT_EQ(t.waitExit().code, 0);
}

// --- the ways out, none of which stores anything ------------------------------------

struct WayOut {
    const char* name;
    std::function<bool(Terminal&)> reach;  // from the start to where the key is pressed
    std::string key;                       // as sent
    bool handsOver;                        // else: ends with status 0 in place
};

void PrintTo(const WayOut& w, std::ostream* os) { *os << w.name; }

class WaysOutOfTheFlow : public CreditorFlow, public ::testing::WithParamInterface<WayOut> {};

TEST_P(WaysOutOfTheFlow, LeaveTheFileAsItWasAndTheTerminalRestored) {
    const WayOut& w = GetParam();
    Terminal t(options());
    ASSERT_TRUE(w.reach(t));
    t.send(w.key);
    ExitStatus s = t.waitExit();
    EXPECT_TRUE(s.exited && s.code == 0) << s.describe();
    EXPECT_EQ(notRestored(t), "");
    EXPECT_TRUE(drive.readFile(kFile) == original) << "the creditor file changed";
    auto m = drive.markerLines();
    if (w.handsOver) {
        ASSERT_EQ(m.size(), 7u) << "start.exe did not run\n" << t.screenDump();
        EXPECT_EQ(m[0], drive.path("glb").string());
        EXPECT_EQ(m[1], "start.exe");
        EXPECT_EQ(m[3], "pid " + std::to_string(t.pid()));
    } else {
        EXPECT_TRUE(m.empty()) << "start.exe ran";
    }
}

bool atSecondMenu(Terminal& t) { return openByNumber(t) && editAll(t, {{22, "Geändert"}, {28, "1"}}); }

bool editingStreet(Terminal& t) {
    if (!openByNumber(t)) return false;
    t.type("1");
    if (!cursorAt(t, 6, 16, "the cursor in the name")) return false;
    t.press(Key::F3, Ctrl);
    t.type("Geändert");
    t.press(Key::Enter);
    if (!cursorAt(t, 8, 16, "the cursor in the street")) return false;
    t.type("xyz");
    return t.waitForText(8, "xyzIGSWEG 3", 16);  // typing overwrites
}

INSTANTIATE_TEST_SUITE_P(, WaysOutOfTheFlow,
                         ::testing::Values(WayOut{"EscInTheSearchField", waitForSearchScreen, keyBytes(Key::Esc), true},
                                           WayOut{"NineAtTheFirstMenu", openByNumber, "9", true},
                                           WayOut{"CaretAtTheFirstMenu", openByNumber, "^", false},
                                           WayOut{"EscWhileEditing", editingStreet, keyBytes(Key::Esc), true},
                                           WayOut{"NineAtTheSecondMenu", atSecondMenu, "9", true},
                                           WayOut{"CaretAtTheSecondMenu", atSecondMenu, "^", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- the address print-out -------------------------------------------------------------

// The fifteen statements for a name, a street and a town (code page 437 bytes).
std::string printout(const std::string& name, const std::string& street, const std::string& town) {
    const std::string esc = "\x1b", crlf = "\r\n";
    auto b = [](int v) { return std::string(1, static_cast<char>(v)); };
    std::string s;
    s += esc + "!" + b(12) + crlf;
    s += esc + " " + b(3) + crlf;
    s += esc + "3" + b(0) + crlf;
    s += "FIRMA-ZEDL  KASTANIENWEG 4  10101 ORT" + crlf;
    s += esc + "3" + b(23) + crlf;
    s += crlf;
    s += esc + "!" + b(2) + crlf;
    s += "AN" + crlf;
    s += name + crlf;
    s += street + crlf;
    s += crlf;
    s += esc + "!" + b(40);
    s += town.substr(0, 5);
    s += esc + "!" + b(2);
    s += (town.size() > 5 ? town.substr(5, 20) : std::string()) + crlf;
    return s;
}

// Record 7 as the screen shows it: trimmed; characters 26 to 28 of the town are not printed.
const std::string kPrintout = printout("NORDSEE FISCH AG", cp437("KÖNIGSWEG 3"), "20457 HAMBURG-ALTONA-NORDOST");

TEST_F(CreditorFlow, PrintOutSendsTheFifteenStatementsAndTheMenuStays) {
    Terminal t(options());
    ASSERT_TRUE(openByNumber(t));
    const std::string printer = "printer.out";

    t.type("3");
    ASSERT_TRUE(t.waitFor([&] { return drive.readFile(printer).size() >= kPrintout.size(); }, "the print-out"));
    t.settle(50);
    EXPECT_EQ(drive.readFile(printer), kPrintout);
    EXPECT_TRUE(t.rowContains(24, kFirstMenu, 14)) << t.rowText(24);
    EXPECT_EQ(t.text(24, 66, 15), std::string(15, ' '));

    // The menu still takes its keys: printing again appends the whole series again.
    t.type("3");
    ASSERT_TRUE(
        t.waitFor([&] { return drive.readFile(printer).size() >= 2 * kPrintout.size(); }, "the second print-out"));
    t.settle(50);
    EXPECT_EQ(drive.readFile(printer), kPrintout + kPrintout);
    t.type("^");
    EXPECT_EQ(t.waitExit().code, 0);
}

struct PrinterFault {
    const char* name;
    std::function<void(TempDrive&)> breakIt;  // the port at drive path "lpt"
    std::string message;
    int column;
    std::function<void(TempDrive&)> cure;  // afterwards "lpt" leads to an empty file
};

void PrintTo(const PrinterFault& f, std::ostream* os) { *os << f.name; }

class PrinterFaults : public CreditorFlow, public ::testing::WithParamInterface<PrinterFault> {};

TEST_P(PrinterFaults, ReportedAfterABeepAndThePrintOutGoesOnOnceCured) {
    const PrinterFault& f = GetParam();
    f.breakIt(drive);
    const fs::file_type portType = fs::symlink_status(drive.path("lpt")).type();
    Options o = options();
    o.setEnv("KREDITOR_PRINTER", drive.path("lpt").string());
    Terminal t(o);
    ASSERT_TRUE(openByNumber(t));

    int bells = t.bells();
    t.type("3");
    // The menu is gone; the message alone on row 24.
    const std::string row24 = padded(std::string(static_cast<size_t>(f.column - 1), ' ') + f.message, 80);
    ASSERT_TRUE(t.waitFor([&] { return t.rowText(24) == row24; }, "\"" + f.message + "\" alone on row 24"));
    EXPECT_GT(t.bells(), bells);
    Cell c = t.cell(24, f.column);
    EXPECT_TRUE(near(c.fg, vgaColour(15)) && near(c.bg, vgaColour(1))) << describe(c);

    // A key with the fault still there: the statement fails again, after another beep.
    bells = t.bells();
    t.type("x");
    ASSERT_TRUE(t.waitFor([&] { return t.bells() > bells; }, "the beep of the second attempt"));
    ASSERT_TRUE(t.waitForText(24, f.message, f.column));
    // The attempts left the port as it was: a missing one is not created.
    EXPECT_EQ(fs::symlink_status(drive.path("lpt")).type(), portType);

    // Cured: a key sends the failed statement (here the first) and the rest.
    f.cure(drive);
    t.type("^");  // just the key that goes on
    ASSERT_TRUE(t.waitForText(24, kFirstMenu, 14));
    t.settle(50);
    EXPECT_EQ(drive.readFile("lpt"), kPrintout);
    EXPECT_TRUE(t.running());
}

void pointLptAt(TempDrive& d, const fs::path& target) {
    fs::path tmp = d.path("lpt.new");
    fs::remove(tmp);
    fs::create_symlink(target, tmp);
    fs::rename(tmp, d.path("lpt"));  // at once, as a printer coming on line
}

INSTANTIATE_TEST_SUITE_P(
    , PrinterFaults,
    ::testing::Values(
        PrinterFault{"OutOfPaper", [](TempDrive& d) { pointLptAt(d, "/dev/full"); }, kPrinterNotReady, 26,
                     [](TempDrive& d) {
                         d.writeFile("paper.out", "");
                         pointLptAt(d, d.path("paper.out"));
                     }},
        PrinterFault{"NoPort", [](TempDrive&) {}, "Fehler: 68", 35, [](TempDrive& d) { d.writeFile("lpt", ""); }},
        PrinterFault{"NotWritable", [](TempDrive& d) { fs::create_directories(d.path("lpt")); }, "Fehler: 57", 35,
                     [](TempDrive& d) {
                         fs::remove(d.path("lpt"));
                         d.writeFile("lpt", "");
                     }}),
    [](const auto& p) { return std::string(p.param.name); });

// A fault in the middle of the print-out: the printer is a FIFO whose buffer has room
// for statements 1 to 4 only, so statement 5 waits; then the printer goes away. After
// a key the print-out goes on with statement 5, and 1 to 4 are not sent again.
struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset(int to = -1) {
        if (fd >= 0) close(fd);
        fd = to;
    }
};

TEST_F(CreditorFlow, FaultAfterTheSenderLineGoesOnWithTheStatementThatFailed) {
    const fs::path fifo = drive.path("lpt.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Fd rd{open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    ASSERT_GE(rd.fd, 0);
    Fd wr{open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)};  // keeps the bytes while no one reads
    ASSERT_GE(wr.fd, 0);
    const long page = sysconf(_SC_PAGESIZE);
    if (fcntl(wr.fd, F_SETPIPE_SZ, static_cast<int>(page)) != page)
        GTEST_SKIP() << "cannot make the FIFO's buffer one page";
    const size_t firstFour = kPrintout.find("\r\n", kPrintout.find("ORT")) + 2;  // through the sender line
    const std::string filler(static_cast<size_t>(page) - firstFour, '.');
    ASSERT_EQ(write(wr.fd, filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));

    Options o = options();
    o.setEnv("KREDITOR_PRINTER", fifo.string());
    Terminal t(o);
    ASSERT_TRUE(openByNumber(t));
    t.type("3");
    auto buffered = [&] {
        int n = 0;
        ioctl(rd.fd, FIONREAD, &n);
        return n;
    };
    ASSERT_TRUE(t.waitFor([&] { return buffered() == page; }, "statements 1 to 4 in the FIFO"));
    rd.reset();  // the printer goes away while statement 5 waits for room
    ASSERT_TRUE(t.waitFor([&] { return t.rowContains(24, "Fehler: 57", 35) || t.rowContains(24, "Fehler: 68", 35); },
                          "the fault of statement 5"));

    rd.reset(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));  // back on line
    ASSERT_GE(rd.fd, 0);
    auto drain = [&](std::string& into) {
        char buf[8192];
        for (ssize_t n; (n = read(rd.fd, buf, sizeof buf)) > 0;) into.append(buf, static_cast<size_t>(n));
    };
    std::string got;
    drain(got);
    EXPECT_EQ(got, filler + kPrintout.substr(0, firstFour));

    got.clear();
    t.type("x");
    ASSERT_TRUE(t.waitFor(
        [&] {
            drain(got);
            return got.size() >= kPrintout.size() - firstFour;
        },
        "the rest of the print-out"));
    ASSERT_TRUE(t.waitForText(24, kFirstMenu, 14));
    t.settle(50);
    drain(got);
    EXPECT_EQ(got, kPrintout.substr(firstFour));
}

}  // namespace
}  // namespace e2e
