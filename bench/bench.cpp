// kreditor's performance figures, measured on a pseudo-terminal with the real
// program: CPU while it waits, the bytes it sends for each change of the screen (the
// first frame, a typed character, the list opened, moved and closed, a creditor shown,
// the menu lines and messages), the time to the first complete frame and the peak
// resident memory, --check-banks over 400 creditors, and a search of the demo drive on a
// local drive and on a GlusterFS volume, with the file calls of a search and of a store
// (as strace sees them). Every figure comes from this run;
// the byte figures are also held by the end-to-end tests (screen_bytes_test.cpp).
//
// Beside each byte count stands the least a renderer could have sent for the same
// change of the screen (see leastBytes in screenchange.h), so that the ratio shows how close the
// program's renderer comes.
//
// A figure that misses its goal, or could not be measured, says FAIL, and the bench
// then ends with status 1.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/headless.h"
#include "creditors/bankcheck.h"
#include "creditors/printout.h"
#include "forms/fields.h"
#include "gluster.h"
#include "harness.h"
#include "printing/module/page/page.h"
#include "screenchange.h"
#include "shell/startup.h"
#include "shell/state.h"

namespace {

using Clock = std::chrono::steady_clock;
using e2e::escaped;
using e2e::Key;
using e2e::Replica;
using e2e::ScreenChange;
using e2e::Terminal;

constexpr int kStartRuns = 15;            // start-up runs; the median is reported
constexpr int kPrintoutRuns = 100;        // print-outs rendered warm; the median is reported
constexpr int kBankCheckRuns = 15;        // runs of --check-banks; the median is reported
constexpr int kBankCheckCreditors = 400;  // what a search reads
constexpr double kIdleSeconds = 5.0;      // each CPU measurement
constexpr int kSearchRuns = 11;           // searches of the demo drive; the median is reported
// Names beginning with the search text. With 20 entries the list scrolls (ten lines
// show) and the first Down moves the scroll-bar thumb as well as the highlight.
constexpr int kListMatches = 20;
constexpr int kOtherCreditors = 20;
// The list window's place (left 30, top 7, width 40, height 12).
constexpr e2e::ListPlace kList;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// --- the process -------------------------------------------------------------------------

// user + system time of a process in clock ticks (/proc/PID/stat fields 14 and 15).
long long cpuTicks(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t close = all.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream in(all.substr(close + 2));  // from field 3, the state
    std::string field;
    long long utime = -1, stime = -1;
    for (int n = 3; n <= 15 && in >> field; ++n) {
        if (n == 14) utime = std::atoll(field.c_str());
        if (n == 15) stime = std::atoll(field.c_str());
    }
    return (utime < 0 || stime < 0) ? -1 : utime + stime;
}

// A "Vm...:" line of /proc/PID/status, in kB; -1 if missing.
long statusKb(pid_t pid, const std::string& key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    return -1;
}

struct Idle {
    bool ok = false;
    double percent = 0, seconds = 0;
    long long ticks = 0;
    size_t bytes = 0;  // what the program sent meanwhile
};

// Leaves the program alone for kIdleSeconds, reading whatever it sends, and takes the
// CPU time it used meanwhile.
Idle measureIdle(Terminal& t) {
    Idle m;
    const long long before = cpuTicks(t.pid());
    const size_t bytesBefore = t.output().size();
    auto t0 = Clock::now();
    while (msSince(t0) < kIdleSeconds * 1000) {
        int left = static_cast<int>(kIdleSeconds * 1000 - msSince(t0));
        if (!t.pump(std::max(left, 1))) break;
    }
    const long long after = cpuTicks(t.pid());
    m.seconds = msSince(t0) / 1000;
    m.bytes = t.output().size() - bytesBefore;
    if (before < 0 || after < 0) return m;
    m.ticks = after - before;
    m.percent = 100.0 * (static_cast<double>(m.ticks) / static_cast<double>(sysconf(_SC_CLK_TCK))) / m.seconds;
    m.ok = true;
    return m;
}

// --- the drive and the screens -----------------------------------------------------------

std::vector<e2e::Creditor> creditors() {
    static const char* const ma[kListMatches] = {
        "MAIER BUEROTECHNIK GMBH", "MANN HOLZBAU KG",       "MARTIN ELEKTRO",        "MAYER & SOEHNE",
        "MARX DRUCKEREI",          "MAURER BAUSTOFFE GMBH", "MAHLER STAHLBAU",       "MAAS SPEDITION",
        "MACK REIFENDIENST",       "MADER GETRAENKE",       "MAGER PAPIER KG",       "MAI SANITAER",
        "MAILAENDER FEINKOST",     "MAJER METALLBAU",       "MALZ BRAUEREIBEDARF",   "MANGOLD SCHREINEREI",
        "MARQUARDT VERPACKUNG",    "MARTENS FLIESEN",       "MATTHES LOGISTIK GMBH", "MAUCH GARTENBAU",
    };
    static const char* const others[kOtherCreditors] = {
        "BAUER KFZ-TEILE",    "SCHMIDT & CO KG",     "WEBER BUERODIENST", "HOFMANN ELEKTRO",  "KOCH LEBENSMITTEL",
        "RICHTER TRANSPORTE", "KLEIN SOFTWARE GMBH", "WOLF HEIZUNGSBAU",  "SCHROEDER MOEBEL", "NEUMANN DRUCK",
        "SCHWARZ REINIGUNG",  "ZIMMERMANN DACHBAU",  "BRAUN OPTIK",       "KRUEGER STAHL",    "HARTMANN PAPIER",
        "LANGE VERSAND",      "SCHMITT GLASBAU",     "WERNER KUNSTSTOFF", "KRAUSE BETON",     "LEHMANN TEXTIL",
    };
    std::vector<e2e::Creditor> list;
    int n = 0;
    auto add = [&](const char* name) {
        ++n;
        e2e::Creditor c;
        char key[8];
        std::snprintf(key, sizeof key, "K%04d", n);
        c.key = key;
        c.name = name;
        c.phone = "0711/" + std::to_string(200000 + 137 * n);
        c.street = "HAUPTSTRASSE " + std::to_string(n);
        c.town = "70173 STUTTGART";
        c.account = std::to_string(4711000 + n);
        c.bankCode = "60050101";
        c.bankName = "LANDESBANK BADEN-WUERTTEMBERG";
        c.customerNumber = "KD-" + std::to_string(10000 + n);
        list.push_back(c);
    };
    for (const char* name : ma) add(name);
    for (const char* name : others) add(name);
    return list;
}

const char* const kLabels[] = {"EMPFÄNGER...:", "STRASSE.....:", "STADT.......:", "KUNDENNUMMER:",
                               "TELEFON.....:", "KONTO.......:", "BANKLEITZAHL:", "BANK........:"};
const int kLabelRows[] = {6, 8, 10, 12, 14, 17, 19, 21};

// The first frame is complete when the four double lines, the title and every label show.
bool frameComplete(const Terminal& t) {
    for (int row : {1, 3, 23, 25})
        if (!t.rowContains(row, e2e::kDoubleLine, 1)) return false;
    if (!t.rowContains(2, e2e::kTitle, 24)) return false;
    for (size_t i = 0; i < std::size(kLabels); ++i)
        if (!t.rowContains(kLabelRows[i], kLabels[i], 2)) return false;
    return true;
}

// The list window with its first line, whatever record that names.
bool listShown(const Terminal& t) {
    for (int r = kList.top + 1; r <= kList.top + kList.height - 2; ++r)
        if (t.rowContains(r, "  1 = (", kList.left + 1)) return true;
    return false;
}

// With KREDITOR_BENCH_DUMP set to a directory, the raw bytes of each measured step
// go there too (first-frame.bin, typed-M.bin, ...), for a closer look.
void dump(const std::string& name, std::string_view bytes) {
    const char* dir = std::getenv("KREDITOR_BENCH_DUMP");
    if (!dir || !*dir) return;
    std::ofstream f(std::string(dir) + "/" + name, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// --- the table -----------------------------------------------------------------------------

struct Row {
    std::string figure, measured, least, ratio, goal, result;
};
std::vector<Row> table;
std::vector<std::string> notes;

std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

std::string ratio(size_t measured, size_t least) {
    return least == 0 ? std::string("-") : fmt("%.2f", static_cast<double>(measured) / static_cast<double>(least));
}

void notMeasured(const std::string& figure, const std::string& goal, const std::string& why) {
    table.push_back({figure, "not measured", "-", "-", goal, "FAIL"});
    notes.push_back(figure + ": " + why);
}

void addIdle(const std::string& where, const Idle& m) {
    const std::string figure = "CPU waiting " + where;
    if (!m.ok) return notMeasured(figure, "< 1 %", "/proc/PID/stat could not be read");
    table.push_back({figure, fmt("%.2f %%", m.percent), "0 %", "-", "< 1 %", m.percent < 1.0 ? "PASS" : "FAIL"});
    notes.push_back(figure + ": " + std::to_string(m.ticks) + " ticks of " + std::to_string(sysconf(_SC_CLK_TCK)) +
                    "/s user+sys in " + fmt("%.2f", m.seconds) + " s; " + std::to_string(m.bytes) +
                    " bytes sent meanwhile");
}

void printTable() {
    std::array<size_t, 6> w{6, 8, 5, 5, 4, 6};
    auto widen = [&](const Row& r) {
        const std::string* f[6] = {&r.figure, &r.measured, &r.least, &r.ratio, &r.goal, &r.result};
        for (size_t i = 0; i < 6; ++i) w[i] = std::max(w[i], f[i]->size());
    };
    Row head{"figure", "measured", "least", "ratio", "goal", "result"};
    widen(head);
    for (auto& r : table) widen(r);
    auto line = [&](const Row& r) {
        std::printf("%-*s  %*s  %*s  %*s  %-*s  %s\n", static_cast<int>(w[0]), r.figure.c_str(), static_cast<int>(w[1]),
                    r.measured.c_str(), static_cast<int>(w[2]), r.least.c_str(), static_cast<int>(w[3]),
                    r.ratio.c_str(), static_cast<int>(w[4]), r.goal.c_str(), r.result.c_str());
    };
    line(head);
    std::string rule;
    for (size_t i = 0; i < 6; ++i) rule += std::string(w[i], '-') + (i < 5 ? "  " : "");
    std::printf("%s\n", rule.c_str());
    for (auto& r : table) line(r);
}

// --- the measurements ------------------------------------------------------------------------

// The program on the drive, on an xterm-256color terminal in a UTF-8 locale.
e2e::Options benchOptions(const e2e::TempDrive& drive) {
    e2e::Options o = drive.options();
    o.term = "xterm-256color";
    o.colorterm.clear();
    o.locale = "C.UTF-8";
    return o;
}

// One print-out rendered to a PDF page as the cups: and pdf: printers do, in this
// process before anything else: the bytes the print-out sends for a demo creditor,
// drawn cold (the fonts found and loaded) and then warm, many times over.
void measurePrintout() {
    kr::HeadlessConsole console;
    kr::beginRun(console, ".");
    kr::ps().fieldText[kr::fieldName] = "MAIER ELEKTRO KG";
    kr::ps().fieldText[kr::fieldStreet] = "K\x99NIGSTRASSE 27";
    kr::ps().fieldText[kr::fieldTown] = "70173 STUTTGART";
    kr::addressPrintout();
    const std::string job = console.printed;

    const long before = statusKb(::getpid(), "VmHWM");
    auto t0 = Clock::now();
    size_t pdfBytes = kr::jobToPdf(job).size();
    const double cold = msSince(t0);
    std::vector<double> ms;
    for (int i = 0; i < kPrintoutRuns; ++i) {
        t0 = Clock::now();
        pdfBytes = std::min(pdfBytes, kr::jobToPdf(job).size());
        ms.push_back(msSince(t0));
    }
    const long after = statusKb(::getpid(), "VmHWM");
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    table.push_back({"one print-out rendered to PDF (median of " + std::to_string(kPrintoutRuns) + ")",
                     fmt("%.2f ms", median), "-", "-", "< 5 ms", median < 5 && pdfBytes > 0 ? "PASS" : "FAIL"});
    const double mb = static_cast<double>(after - before) / 1024.0;
    table.push_back({"peak memory added by rendering (VmHWM)", fmt("%.1f MB", mb), "-", "-", "< 5 MB",
                     before > 0 && mb < 5 ? "PASS" : "FAIL"});
    notes.push_back("print-out: " + std::to_string(job.size()) + " printer bytes give a PDF of " +
                    std::to_string(pdfBytes) + " bytes; the first rendering, which finds and loads the fonts, took " +
                    fmt("%.1f", cold) + " ms, the warm ones " + fmt("%.2f", ms.front()) + " to " +
                    fmt("%.2f", ms.back()) + " ms; VmHWM " + std::to_string(before) + " kB before, " +
                    std::to_string(after) +
                    " kB after (fontconfig's "
                    "configuration, the fonts and cairo's caches; the program maps cairo and libcups only when it "
                    "prints to a queue or a PDF file)");
}

void measureStart(const e2e::TempDrive& drive) {
    std::vector<double> ms, firstByte;
    for (int i = 0; i < kStartRuns; ++i) {
        auto t0 = Clock::now();
        Terminal t(benchOptions(drive));  // fork and exec
        bool done = false;
        double first = -1;
        while (!done && msSince(t0) < e2e::defaultTimeoutMs()) {
            if (!t.pump(5) && !t.running()) break;
            if (first < 0 && !t.output().empty()) first = msSince(t0);
            done = frameComplete(t);
        }
        firstByte.push_back(first);
        if (!done)
            return notMeasured("start-up to first complete frame", "< 20 ms",
                               "the frame did not appear within " + std::to_string(e2e::defaultTimeoutMs()) + " ms");
        ms.push_back(msSince(t0));
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    table.push_back({"start-up to first complete frame (median of " + std::to_string(kStartRuns) + ")",
                     fmt("%.1f ms", median), "-", "-", "< 20 ms", median < 20 ? "PASS" : "FAIL"});
    std::string runs;
    for (double v : ms) runs += fmt(" %.1f", v);
    std::sort(firstByte.begin(), firstByte.end());
    notes.push_back("start-up runs (ms, fork/exec to the output completing the frame):" + runs + "; min " +
                    fmt("%.1f", sorted.front()) + ", max " + fmt("%.1f", sorted.back()) +
                    "; the first byte came after " + fmt("%.1f", firstByte[firstByte.size() / 2]) + " ms (median)");
}

// --check-banks over 400 creditors whose accounts pass their bank's check but every
// tenth, which has its last digit mistyped: the time of a whole run and its peak memory.
void measureBankCheck() {
    const std::string figure = "--check-banks over " + std::to_string(kBankCheckCreditors) + " creditors";
    kr::BankDirectory directory;
    try {
        directory = kr::loadBankDirectory();
    } catch (const kr::BankDataError& e) {
        return notMeasured(figure, "-", e.what());
    }
    std::vector<e2e::Creditor> list;
    const std::vector<e2e::Creditor> names = creditors();
    for (int n = 0; n < kBankCheckCreditors; ++n) {
        e2e::Creditor c = names[static_cast<size_t>(n) % names.size()];
        std::string account = std::to_string(4711000 + 10 * n);
        for (char d = '0'; d <= '9'; ++d) {
            account.back() = d;
            if (kr::checkBankDetails(directory, account, c.bankCode).check == kr::BankCheck::Ok) break;
        }
        if (n % 10 == 9) account.back() = static_cast<char>('0' + (account.back() - '0' + 1) % 10);
        c.account = account;
        list.push_back(c);
    }
    e2e::TempDrive drive;
    drive.writeCreditors(list);
    std::vector<double> ms;
    long peakKb = 0;
    int status = 0;
    for (int i = 0; i < kBankCheckRuns; ++i) {
        const auto t0 = Clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::setenv("KREDITOR_DRIVE", drive.root().c_str(), 1);
            ::unsetenv("KREDITOR_BANKDATA");
            ::execl(KREDITOR_BINARY, KREDITOR_BINARY, "--check-banks", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        rusage usage{};
        if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid)
            return notMeasured(figure, "-", "the run could not be started");
        ms.push_back(msSince(t0));
        peakKb = std::max(peakKb, usage.ru_maxrss);
    }
    std::sort(ms.begin(), ms.end());
    const double mb = static_cast<double>(peakKb) / 1024.0;
    // Status 1: the mistyped accounts were found.
    const bool found = WIFEXITED(status) && WEXITSTATUS(status) == 1;
    table.push_back({figure + " (median of " + std::to_string(kBankCheckRuns) + ")", fmt("%.1f ms", ms[ms.size() / 2]),
                     "-", "-", "-", found ? "-" : "FAIL"});
    table.push_back({"peak memory of --check-banks (maxrss)", fmt("%.1f MB", mb), "-", "-", "< 10 MB",
                     found && mb < 10 ? "PASS" : "FAIL"});
    notes.push_back(figure + ": " + std::to_string(kBankCheckCreditors / 10) + " mistyped accounts, exit status " +
                    std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "; runs " + fmt("%.1f", ms.front()) +
                    " to " + fmt("%.1f", ms.back()) + " ms; the directory " + directory.file + " read whole each run");
}

// One session of the program, step by step. Once a step does not come about, the
// figures after it are listed as not measured.
class Session {
public:
    explicit Session(Terminal& t) : t_(t) {}
    Terminal& terminal() { return t_; }
    bool ok() const { return ok_; }

    // Gets somewhere without measuring the way.
    void go(const std::function<void()>& action, const std::function<bool()>& done, const std::string& what) {
        if (!ok_) return;
        action();
        ok_ = t_.waitFor(done, what);
        if (ok_)
            t_.settle(150);
        else
            failure_ = what + " did not come about";
    }

    void idle(const std::string& where) {
        if (!ok_) return notMeasured("CPU waiting " + where, "< 1 %", failure_);
        addIdle(where, measureIdle(t_));
    }

    // A character typed into the field on row 6 whose cursor stands at col.
    void typed(const std::string& field, const std::string& ch, int col) {
        const std::string figure = "bytes: character typed into " + field + " (\"" + ch + "\")";
        const std::string goal = "<= " + std::to_string(e2e::kTypedCharacterMost) + " B";
        ScreenChange c;
        if (!measure(
                figure, goal, c, [&] { t_.type(ch); },
                [&] { return t_.rowContains(6, ch, col) && t_.cursorCol() == col + 1; }, "the typed \"" + ch + "\""))
            return;
        add(figure, "typed-" + ch + ".bin", c, goal, c.sent.size() <= e2e::kTypedCharacterMost, "");
    }

    // Down in the list: only the two lines whose highlight changed and the scroll bar.
    void highlight() {
        const std::string figure = "bytes: list highlight Down", goal = "2 lines + bar";
        ScreenChange c;
        // The second list line takes the selected colours (0 on 7).
        if (!measure(
                figure, goal, c, [&] { t_.press(Key::Down); },
                [&] { return t_.cell(kList.top + 2, kList.left + 1).bgPc() == 7; }, "the highlight on the second line"))
            return;
        const e2e::HighlightMove m = e2e::highlightMove(c);
        std::string rows;
        for (int r : c.writtenRows()) rows += " " + std::to_string(r);
        add(figure, "down.bin", c, goal, m.changedLines.size() == 2 && m.strays == 0,
            std::to_string(m.changedLines.size()) + " list line(s) and the bar changed; written on rows" + rows + ", " +
                std::to_string(m.strays) + " cell(s) outside the two lines and the scroll bar");
    }

    // Any other change of the screen, held to its ratio to the least.
    void change(const std::string& figure, const std::string& file, const std::function<void()>& action,
                const std::function<bool()>& done, const std::string& what) {
        const std::string goal = "ratio <= " + fmt("%.2f", e2e::kChangeRatioMost);
        ScreenChange c;
        if (!measure(figure, goal, c, action, done, what)) return;
        add(figure, file, c, goal, c.ratio() <= e2e::kChangeRatioMost, "");
    }

private:
    bool measure(const std::string& figure, const std::string& goal, ScreenChange& c,
                 const std::function<void()>& action, const std::function<bool()>& done, const std::string& what) {
        if (!ok_) {
            notMeasured(figure, goal, failure_);
            return false;
        }
        c = e2e::measureChange(t_, rep_, action, done, what);
        if (!c.ok) {
            ok_ = false;
            failure_ = what + " did not come about";
            notMeasured(figure, goal, what + " did not come about");
            failure_ = "an earlier step failed";
        }
        return c.ok;
    }

    void add(const std::string& figure, const std::string& file, const ScreenChange& c, const std::string& goal,
             bool met, const std::string& detail) {
        dump(file, c.sent);
        table.push_back({figure, std::to_string(c.sent.size()) + " B", std::to_string(c.least.bytes) + " B",
                         ratio(c.sent.size(), c.least.bytes), goal, met ? "PASS" : "FAIL"});
        const std::string shown = c.sent.size() > 160 ? escaped(c.sent.substr(0, 160)) + "..." : escaped(c.sent);
        notes.push_back(figure + ": " + std::to_string(c.least.cells) + " cell(s) changed, " +
                        std::to_string(c.written.size()) + " written" + (detail.empty() ? "" : "; " + detail) +
                        "; sent \"" + shown + "\"");
    }

    Terminal& t_;
    Replica rep_;
    bool ok_ = true;
    std::string failure_ = "an earlier step failed";
};

}  // namespace

// 5 MB pasted into the search field in one go, then the peak resident memory: the
// type-ahead queue keeps 4096 keystrokes and drops the rest, so the paste costs no more.
void measurePaste(const e2e::TempDrive& drive) {
    const std::string figure = "peak resident memory after a pasted 5 MB";
    Terminal t(benchOptions(drive));
    if (!t.waitFor([&] { return frameComplete(t); }, "the first frame"))
        return notMeasured(figure, "< 10 MB", "the first frame did not appear");
    std::string text;
    const std::string line = "Mueller & Soehne GmbH, Hauptstrasse 1, 80331 Muenchen, Konto 4711 ";
    while (text.size() < size_t{5} * 1024 * 1024) text += line;
    text.resize(size_t{5} * 1024 * 1024);
    const long before = statusKb(t.pid(), "VmHWM");
    const auto t0 = Clock::now();
    t.send(text);
    const double pasteMs = msSince(t0);
    t.settle(200);
    const long hwm = statusKb(t.pid(), "VmHWM"), anon = statusKb(t.pid(), "RssAnon");
    const int bells = t.bells();
    t.signal(SIGTERM);
    t.waitExit();
    if (hwm <= 0) return notMeasured(figure, "< 10 MB", "/proc/PID/status could not be read");
    const double mb = static_cast<double>(hwm) / 1024.0;
    table.push_back({figure, fmt("%.1f MB", mb), "-", "-", "< 10 MB", mb < 10 ? "PASS" : "FAIL"});
    notes.push_back(figure + ": VmHWM " + std::to_string(hwm) + " kB (" + std::to_string(before) +
                    " kB before the paste), RssAnon " + std::to_string(anon) + " kB after it; the paste went in in " +
                    fmt("%.0f", pasteMs) + " ms, " + std::to_string(bells) +
                    " bell(s) for the keys past the full type-ahead queue");
}

// The search "M" of the demo drive, from Enter to the list on the screen, kSearchRuns
// times; the median in ms, or -1 when the list did not come.
double searchMs(Terminal& t, std::string& detail) {
    std::vector<double> ms;
    for (int i = 0; i < kSearchRuns; ++i) {
        t.type("M");
        const auto t0 = Clock::now();
        t.press(Key::Enter);
        if (!t.waitFor([&] { return listShown(t); }, "the list window")) return -1;
        ms.push_back(msSince(t0));
        t.press(Key::Esc);
        if (!t.waitFor([&] { return !listShown(t) && t.cursorRow() == 6 && t.cursorCol() == 16; }, "the search field"))
            return -1;
    }
    std::sort(ms.begin(), ms.end());
    detail = fmt("%.1f", ms.front()) + " to " + fmt("%.1f", ms.back()) + " ms";
    return ms[ms.size() / 2];
}

bool layOutDemo(const std::filesystem::path& root) {
    return std::system((std::string(KREDITOR_DEMO) + " " + root.string() + " >/dev/null").c_str()) == 0;
}

// The system calls that the program makes on the drive's data files while action runs,
// as strace sees them: each with what it is for. Empty with why set when strace could
// not follow the program.
struct FileCalls {
    std::vector<std::string> calls;
    std::string why;
};

// Which data file (or fibu/ itself) a path in a line of strace's output names, or "".
std::string dataFileIn(const std::string& line) {
    if (line.find("/fibu/0124.rel\"") != std::string::npos) return "the creditor file";
    if (line.find("/fibu/KREDITOR.LOG\"") != std::string::npos) return "the journal";
    if (line.find("/fibu\"") != std::string::npos) return "fibu/";
    return "";
}

// What one line of strace's output does to a data file, or "" for a call on anything
// else (the terminal, the clock, the user's name). fds: the data files' descriptors.
std::string purposeOf(const std::string& line, std::map<int, std::string>& fds) {
    const size_t paren = line.find('(');
    if (paren == std::string::npos || paren == 0) return "";
    const std::string name = line.substr(0, paren), path = dataFileIn(line);
    const size_t eq = line.rfind(" = ");
    const long result = eq == std::string::npos ? -1 : std::atol(line.c_str() + eq + 3);
    if (!path.empty() && line.compare(paren + 1, 9, "AT_FDCWD,") == 0) {
        if (name.find("open") != std::string::npos) {
            if (result >= 0) fds[static_cast<int>(result)] = path;
            return name + ": open " + path + (path == "fibu/" ? " to look for a name in another case" : "");
        }
        if (line.find("AT_SYMLINK_NOFOLLOW") != std::string::npos) return name + ": look up " + path + "'s name";
        return name + ": " + path + "'s path, still the file kept open?";
    }
    const auto fd = fds.find(std::atoi(line.c_str() + paren + 1));
    if (fd == fds.end()) return "";
    const std::string of = name + ": " + fd->second + ", ";
    if (name == "close") {
        fds.erase(fd);
        return of + "closed";
    }
    if (name == "fcntl") {
        return of + (line.find("F_UNLCK") != std::string::npos   ? "unlock"
                     : line.find("F_WRLCK") != std::string::npos ? "write lock"
                                                                 : "read lock");
    }
    if (name == "pread64")
        return of + (fd->second == "the journal" ? "its last line" : "read " + std::to_string(result) + " bytes");
    if (name == "pwrite64") return of + "the record written";
    if (name == "write") return of + "the line appended";
    if (name == "fdatasync" || name == "fsync") return of + "flushed";
    if (name == "getdents64") return of + "its names";
    if (name == "fstat" || name == "newfstatat" || name == "statx") return of + "its length";
    return of + name;
}

FileCalls fileCallsOf(Terminal& t, const std::function<void()>& action, const std::function<bool()>& done) {
    FileCalls r;
    // The descriptors already open on a data file (the creditor file, kept open).
    std::map<int, std::string> fds;
    const std::string procFd = "/proc/" + std::to_string(t.pid()) + "/fd";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(procFd, ec)) {
        const std::string file = dataFileIn(std::filesystem::read_symlink(e.path(), ec).string() + "\"");
        if (!file.empty()) fds[std::atoi(e.path().filename().c_str())] = file;
    }
    const std::string log = (std::filesystem::temp_directory_path() /
                             ("kreditor-bench-strace-" + std::to_string(::getpid()) + ".txt"))
                                .string();
    const pid_t tracer = ::fork();
    if (tracer == 0) {
        const std::string pid = std::to_string(t.pid());
        ::execlp("strace", "strace", "-qq", "-p", pid.c_str(), "-o", log.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Attached once the program names its tracer.
    const auto until = Clock::now() + std::chrono::seconds(10);
    auto traced = [&] {
        std::ifstream status("/proc/" + std::to_string(t.pid()) + "/status");
        for (std::string l; std::getline(status, l);)
            if (l.rfind("TracerPid:", 0) == 0) return std::atoi(l.c_str() + 10) != 0;
        return false;
    };
    while (!traced() && Clock::now() < until) ::usleep(5000);
    if (!traced()) {
        ::kill(tracer, SIGKILL);
        ::waitpid(tracer, nullptr, 0);
        r.why = "strace could not follow the program (is it installed? may this user trace?)";
        return r;
    }
    action();
    const bool came = t.waitFor(done, "the end of the traced step");
    ::kill(tracer, SIGINT);
    ::waitpid(tracer, nullptr, 0);
    if (!came) r.why = "the traced step did not come to its end";
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        if (std::string purpose = purposeOf(line, fds); !purpose.empty()) r.calls.push_back(purpose);
    std::filesystem::remove(log, ec);
    return r;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
    return out;
}

// The demo drive searched and a creditor stored, on a local directory and on a GlusterFS
// volume mounted as a workstation mounts it, where each call on a file is a round trip
// to the brick: the time of a search, and the calls of a search and of a store.
void measureSearchAndStore(const std::filesystem::path& root, const std::string& where) {
    const std::string searchFigure = "search of the demo drive " + where + " (median of " +
                                     std::to_string(kSearchRuns) + ")",
                      callsFigure = "file calls of a search " + where, storeFigure = "file calls of a store " + where;
    if (!layOutDemo(root)) return notMeasured(searchFigure, "-", "the demo drive could not be laid out");
    e2e::Options o;
    o.binary = KREDITOR_BINARY;
    o.setEnv("KREDITOR_DRIVE", root.string());
    o.cwd = root.string();
    Terminal t(o);
    if (!t.waitFor([&] { return frameComplete(t); }, "the first frame"))
        return notMeasured(searchFigure, "-", "the first frame did not appear");
    std::string detail;
    const double ms = searchMs(t, detail);
    if (ms < 0) return notMeasured(searchFigure, "-", "the search did not show the list");
    table.push_back({searchFigure, fmt("%.1f ms", ms), "-", "-", "-", "-"});
    notes.push_back(searchFigure + ": " + detail);

    t.type("M");
    const FileCalls search = fileCallsOf(
        t, [&] { t.press(Key::Enter); }, [&] { return listShown(t); });
    if (!search.why.empty()) return notMeasured(callsFigure, "<= 4", search.why);
    const auto n = static_cast<double>(search.calls.size());
    table.push_back({callsFigure, fmt("%.0f", n), "-", "-", "<= 4", n <= 4 ? "PASS" : "FAIL"});
    notes.push_back(callsFigure + " (strace): " + joined(search.calls));

    // The first creditor shown, every field passed through, stored; the second store of
    // it is counted, the journal then there.
    const std::string stored = "!! ADRESSE GESPEICHERT !!";
    FileCalls store;
    for (int round = 0; round < 2; ++round) {
        if (round > 0) {
            t.type(" ");
            if (!t.waitFor([&] { return !t.rowContains(24, stored) && t.cursorRow() == 6; }, "the search field"))
                return notMeasured(storeFigure, "-", "the search field did not come back");
            t.type("X1\r");
        } else {
            t.press(Key::Enter);
        }
        if (!t.waitFor([&] { return t.rowContains(24, e2e::kFirstMenu, 14); }, "the first menu"))
            return notMeasured(storeFigure, "-", "the creditor was not shown");
        t.type("1");
        for (int field = 0; field < 8; ++field) t.press(Key::Enter);
        if (!t.waitFor([&] { return t.rowContains(24, "(3) = SPEICHERN"); }, "the second menu"))
            return notMeasured(storeFigure, "-", "the second menu did not come");
        store = fileCallsOf(
            t, [&] { t.type("3"); }, [&] { return t.rowContains(24, stored); });
        if (!store.why.empty()) return notMeasured(storeFigure, "-", store.why);
    }
    table.push_back({storeFigure, fmt("%.0f", static_cast<double>(store.calls.size())), "-", "-", "-", "-"});
    notes.push_back(storeFigure + " (strace): " + joined(store.calls));
    t.signal(SIGTERM);
    t.waitExit();
}

void measureSearchesAndStores() {
    e2e::TempDrive local;
    measureSearchAndStore(local.path("demo"), "on a local drive");
    e2e::GlusterVolume volume;
    const std::string where = "on a GlusterFS volume";
    if (!volume.unavailable().empty()) {
        // Not a failure of the program: this machine cannot have the volume.
        table.push_back({"search of the demo drive " + where, "not measured", "-", "-", "-", "SKIP"});
        notes.push_back("the figures " + where + ": SKIP, not counted as a failure, since " + volume.unavailable());
        return;
    }
    if (!volume.up()) return notMeasured("search of the demo drive " + where, "-", volume.failure());
    measureSearchAndStore(volume.mount(0) / "demo", where);
    notes.push_back(
        "the GlusterFS volume (one brick, two FUSE mounts with direct I/O and no attribute cache, strict "
        "locks) was set up in " +
        fmt("%.1f", volume.setupSeconds()) + " s; each file call there is a round trip to the brick");
}

int main() {
    const auto benchStart = Clock::now();
    std::printf("kreditor benchmark: %s on an 80 x 25 pseudo-terminal, TERM=xterm-256color, LANG=C.UTF-8\n\n",
                KREDITOR_BINARY);
    std::fflush(stdout);

    measurePrintout();

    e2e::TempDrive drive;
    drive.writeCreditors(creditors());
    const std::filesystem::path printer = drive.makePrinter();

    measureStart(drive);
    measurePaste(drive);
    measureBankCheck();
    measureSearchesAndStores();

    Terminal t(benchOptions(drive));
    Session s(t);
    s.change(
        "bytes: whole first frame", "first-frame.bin", [] {}, [&] { return frameComplete(t); }, "the first frame");
    s.idle("at the search field");
    s.typed("the search field", "M", 16);
    s.typed("the search field", "A", 17);
    s.change(
        "bytes: list opened", "list-opened.bin", [&] { t.press(Key::Enter); }, [&] { return listShown(t); },
        "the list window");
    s.idle("in the list window");
    s.highlight();
    // Esc leaves the list, and the screen under it comes back; the search starts over.
    s.change(
        "bytes: list closed, the screen under it back", "list-closed.bin", [&] { t.press(Key::Esc); },
        [&] { return !listShown(t) && t.cursorRow() == 6 && t.cursorCol() == 16; }, "the search field again");
    // "X7" finds no name, and its characters 2 to 5 read as record number 7.
    s.go([&] { t.type("X7"); }, [&] { return t.rowContains(6, "X7", 16); }, "the typed X7");
    s.change(
        "bytes: a creditor shown, with the first menu line", "creditor-shown.bin", [&] { t.press(Key::Enter); },
        [&] { return t.rowContains(24, e2e::kFirstMenu, 14); }, "the first menu");
    s.idle("at the first menu");
    // "1": the name field, with the creditor's name in it, is edited; "Z" overwrites its first letter.
    s.go([&] { t.type("1"); }, [&] { return t.cursorVisible() && t.cursorRow() == 6 && t.cursorCol() == 16; },
         "the name field");
    s.typed("the name field", "Z", 16);
    // Enter through the other fields; leaving the last one shows the second menu.
    s.go([&] { t.type("\r\r\r\r\r\r\r"); }, [&] { return t.cursorRow() == 21 && t.cursorCol() == 16; },
         "the bank field");
    s.change(
        "bytes: the second menu line", "second-menu.bin", [&] { t.press(Key::Enter); },
        [&] { return t.rowContains(24, "(3) = SPEICHERN"); }, "the second menu");
    s.change(
        "bytes: the stored message", "stored.bin", [&] { t.type("3"); },
        [&] { return t.rowContains(24, "!! ADRESSE GESPEICHERT !!"); }, "the stored message");
    s.change(
        "bytes: the search screen after the stored message", "search-again.bin", [&] { t.type(" "); },
        [&] { return !t.rowContains(24, "GESPEICHERT") && t.cursorRow() == 6 && t.cursorCol() == 16; },
        "the search field after storing");
    // A print-out with the printer port gone: error 68 until it is back.
    s.go([&] { t.type("X7\r"); }, [&] { return t.rowContains(24, e2e::kFirstMenu, 14); }, "the first menu again");
    std::filesystem::remove(printer);
    s.change(
        "bytes: the error message", "error.bin", [&] { t.type("3"); }, [&] { return t.rowContains(24, "Fehler: 68"); },
        "the error message");
    drive.makePrinter();
    s.change(
        "bytes: the first menu line after the error", "first-menu.bin", [&] { t.type(" "); },
        [&] { return t.rowContains(24, e2e::kFirstMenu, 14); }, "the first menu after the print-out");

    // Peak resident memory, read just before the program is told to end.
    const long hwm = statusKb(t.pid(), "VmHWM");
    if (hwm > 0) {
        const double mb = static_cast<double>(hwm) / 1024.0;
        table.push_back(
            {"peak resident memory (VmHWM)", fmt("%.1f MB", mb), "-", "-", "< 10 MB", mb < 10 ? "PASS" : "FAIL"});
        notes.push_back("peak resident memory: VmHWM " + std::to_string(hwm) + " kB, VmRSS " +
                        std::to_string(statusKb(t.pid(), "VmRSS")) + " kB at the end of the session");
    } else {
        notMeasured("peak resident memory (VmHWM)", "< 10 MB", "/proc/PID/status could not be read");
    }
    t.signal(SIGTERM);
    e2e::ExitStatus end = t.waitExit();
    if (!(end.exited || end.signal)) notes.push_back("the program did not end on SIGTERM: " + end.describe());

    printTable();
    std::printf(
        "\nleast: what the same change of the screen needs at the fewest (cells that changed written once,\n"
        "shortest cursor moves and colour changes, UTF-8 glyphs, blanks erased where shorter; mode\n"
        "switches left out); ratio = measured / least.\n\n");
    for (auto& n : notes) std::printf("- %s\n", n.c_str());
    std::printf("\nbench time %.1f s\n", msSince(benchStart) / 1000);
    const auto missed = std::count_if(table.begin(), table.end(), [](const Row& r) { return r.result == "FAIL"; });
    if (missed > 0) std::printf("%d figure(s) FAIL\n", static_cast<int>(missed));
    return missed > 0 ? 1 : 0;
}
