/*
 * Builds a temporary directory that serves as kreditor's drive, fills it with creditor records in
 * code page 437, and starts the program on it through environment variables in Options. At
 * glb/start.exe it puts either a shell script or a link to the test binary, whose static
 * StartProbe object then does the recording before main. Both write a marker file under a
 * temporary name, rename it and only then print their line, so a test that sees the line finds the
 * marker complete. makePrinter has to come before options(), which passes on the printer only if
 * one was made.
 */
#include "kreditor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace e2e {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------
// the drive

std::string cp437(std::string_view utf8) {
    // Holds only the characters the tests may write; another one outside ASCII ends in the
    // exception below and is never replaced by a question mark.
    static const std::map<char32_t, unsigned char> table = {
        {U'Ç', 0x80}, {U'ü', 0x81}, {U'é', 0x82}, {U'â', 0x83}, {U'ä', 0x84}, {U'à', 0x85}, {U'å', 0x86},
        {U'ç', 0x87}, {U'ê', 0x88}, {U'ë', 0x89}, {U'è', 0x8A}, {U'ï', 0x8B}, {U'î', 0x8C}, {U'ì', 0x8D},
        {U'Ä', 0x8E}, {U'Å', 0x8F}, {U'É', 0x90}, {U'ô', 0x93}, {U'ö', 0x94}, {U'ò', 0x95}, {U'û', 0x96},
        {U'ù', 0x97}, {U'Ö', 0x99}, {U'Ü', 0x9A}, {U'á', 0xA0}, {U'í', 0xA1}, {U'ó', 0xA2}, {U'ú', 0xA3},
        {U'ñ', 0xA4}, {U'Ñ', 0xA5}, {U'ß', 0xE1}, {U'§', 0x15}, {U'°', 0xF8}, {U'µ', 0xE6},
    };
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        // The top bits of the lead byte give the length, and its low bits start the code point.
        // For ü, C3 BC: C3 & 1F is 3, then 3 << 6 | 3C is FC, which the table turns into 81.
        auto b = static_cast<unsigned char>(utf8[i]);
        char32_t c;
        int len;
        if (b < 0x80) {
            c = b;
            len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            len = 3;
        } else {
            c = b & 0x07;
            len = 4;
        }
        // Checked before the loop below reads the following bytes, so a character cut off at the
        // end throws and nothing is read past the string.
        if (i + static_cast<size_t>(len) > utf8.size()) throw std::invalid_argument("cp437: truncated UTF-8");
        for (int k = 1; k < len; ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]) & 0x3F);
        i += static_cast<size_t>(len);
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        auto it = table.find(c);
        if (it == table.end())
            throw std::invalid_argument("cp437: no code page 437 byte for a character of \"" + std::string(utf8) +
                                        "\"");
        out += static_cast<char>(it->second);
    }
    return out;
}

// Joins the fields without separators, so the order and widths of the put calls are the file's
// layout. A text that is too long throws and is not cut, because a shifted field would spoil all
// that follow it.
std::string creditorRecord(const Creditor& c) {
    std::string rec;
    auto put = [&](const std::string& text, size_t width, bool convert) {
        std::string bytes = convert ? cp437(text) : text;
        // The width is measured after conversion: KÖNIGSTRASSE 12 is 16 bytes in UTF-8 but 15 in
        // the record.
        if (bytes.size() > width)
            throw std::invalid_argument("creditorRecord: \"" + text + "\" is longer than " + std::to_string(width));
        bytes.resize(width, ' ');
        rec += bytes;
    };
    put(c.key, 5, true);
    put(c.name, 40, true);
    put(c.phone, 16, true);
    put(c.street, 28, true);
    put(c.town, 28, true);
    put(c.account, 12, true);
    put(c.bankCode, 8, true);
    put(c.bankName, 40, true);
    put(c.customerNumber, 12, true);
    // The rest may hold arbitrary bytes, so it is padded but not converted.
    put(c.rest, 69, false);
    return rec;
}

TempDrive::TempDrive() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp writes the final name over the X's, which is why it
    // gets the string's own buffer.
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kreditor-e2e-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    // Programs report their directory with links resolved, and the tests compare those strings
    // with root().
    root_ = fs::canonical(tmpl);
}

TempDrive::~TempDrive() {
    // The error_code forms keep exceptions out of the destructor. Each directory gets its rights
    // when the walk reaches it, before the next increment opens it.
    std::error_code ec;
    // A test may have taken rights away to provoke an error; give them back to clean up.
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
}

// Makes missing parent directories, so a test can name a path such as fibu/0124.rel in an empty
// drive; an existing file is replaced.
void TempDrive::writeFile(const std::string& relative, const std::string& bytes) {
    fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

// A file that is missing or can't be opened reads as an empty string without an error; exists()
// tells the two apart.
std::string TempDrive::readFile(const std::string& relative) const {
    std::ifstream f(root_ / relative, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool TempDrive::exists(const std::string& relative) const { return fs::exists(root_ / relative); }

// Records follow one another with no header, so record n begins at byte (n - 1) * 258.
void TempDrive::writeCreditors(const std::vector<Creditor>& records, const std::string& relative) {
    std::string bytes;
    for (auto& c : records) bytes += creditorRecord(c);
    writeFile(relative, bytes);
}

namespace {
// Within single quotes the shell takes everything literally except the quote itself, so that one
// closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}
}  // namespace

void TempDrive::writeStartScript(int sleepMs, int exitCode) {
    std::string m = shellQuote(marker().string());
    std::string tmp = shellQuote(marker().string() + ".tmp");
    char sleep[32];
    // sleep takes seconds, so 1500 becomes 1.500 and 50 becomes 0.050, the zeros kept by %03d.
    std::snprintf(sleep, sizeof sleep, "%d.%03d", sleepMs / 1000, sleepMs % 1000);
    // The braces send all three commands into one file: the directory, $0 and the terminal's
    // settings, which stty reads from standard input. mv then gives the marker its name in one
    // step.
    std::string script =
        "#!/bin/sh\n"
        "{ pwd -P; printf '%s\\n' \"$0\"; stty -a 2>&1; } > " +
        tmp +
        "\n"
        "mv " +
        tmp + " " + m +
        "\n"
        "printf 'START.EXE UEBERNIMMT\\r\\n'\n" +
        (sleepMs > 0 ? std::string("sleep ") + sleep + "\n" : std::string()) + "exit " + std::to_string(exitCode) +
        "\n";
    writeFile("glb/start.exe", script);
    // Without the right to execute, kreditor could not start the script.
    fs::permissions(root_ / "glb/start.exe", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

void TempDrive::writeStartProbe() {
    // The link leads to the running test binary itself, so the probe needs no program of its own.
    fs::path self = fs::read_symlink("/proc/self/exe");
    fs::create_directories(root_ / "glb");
    std::error_code ec;
    // create_symlink fails if the name is taken, for example by the script; that there is nothing
    // to remove is no error.
    fs::remove(root_ / "glb/start.exe", ec);
    fs::create_symlink(self, root_ / "glb/start.exe");
}

// The variable both switches the probe on and tells it where to write.
std::pair<std::string, std::string> TempDrive::probeEnv() const { return {"KREDITOR_E2E_PROBE", marker().string()}; }

Options TempDrive::probeOptions() const {
    Options o = options();
    o.env.push_back(probeEnv());
    return o;
}

// No marker gives no lines, which is how a test sees that start.exe was never started.
std::vector<std::string> TempDrive::markerLines() const {
    std::vector<std::string> lines;
    std::ifstream f(marker());
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
}

// Looks for a setting as a whole word, so echo is not found in echoe. Returns 1 if it is on, 0 if
// it stands there with a minus, and -1 if it is not named. The first two lines are skipped because
// they hold paths; semicolons become blanks because stty -a puts them right after words.
int markerFlag(const std::vector<std::string>& lines, const std::string& flag) {
    for (size_t i = 2; i < lines.size(); ++i) {
        std::string words = lines[i];
        std::replace(words.begin(), words.end(), ';', ' ');
        std::istringstream in(words);
        for (std::string w; in >> w;) {
            if (w == flag) return 1;
            if (w == "-" + flag) return 0;
        }
    }
    return -1;
}

fs::path TempDrive::makePrinter(const std::string& relative) {
    writeFile(relative, "");
    printer_ = root_ / relative;
    return printer_;
}

Options TempDrive::options() const {
    Options o;
    o.binary = KREDITOR_BINARY;
    o.setEnv("KREDITOR_DRIVE", root_.string());
    if (!printer_.empty()) o.setEnv("KREDITOR_PRINTER", printer_.string());
    o.cwd = root_.string();
    return o;
}

// Takes a write lock that belongs to this open file and not to the process. It does not wait: if
// the file can't be opened or the range is already locked, locked_ is false. O_CLOEXEC keeps
// programs started later from inheriting the descriptor and holding the lock on.
LockElsewhere::LockElsewhere(const fs::path& file, long long start, long long length) {
    fd_ = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    // Zeroed because locks of this kind require l_pid to be 0.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    locked_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
}

// Closing the descriptor gives up the lock; the -1 makes a second call do nothing.
void LockElsewhere::letGo() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// ---------------------------------------------------------------------------------
// kreditor's screens

Creditor sampleCreditor() {
    // As the program stores them: in upper case, ß as SS.
    Creditor c;
    c.key = "K0001";
    c.name = "MÜLLER BÜROBEDARF GMBH";
    c.phone = "0711/2345678";
    c.street = "KÖNIGSTRASSE 12";
    c.town = "70173 STUTTGART";
    c.account = "4711081500";
    c.bankCode = "60050101";
    c.bankName = "LANDESBANK BADEN-WÜRTTEMBERG";
    c.customerNumber = "KD-10042";
    return c;
}

bool waitForSearchScreen(Terminal& t) {
    return t.waitFor(
        [&] {
            // Rows at the top, in the lower half and at the bottom must all be there at once, so a
            // frame that has arrived only in part does not count.
            return t.rowContains(2, kTitle, 24) && t.rowContains(21, "BANK........:", 2) &&
                   t.rowContains(25, kDoubleLine, 1);
        },
        "the search screen");
}

// Types the search text, waits for the list, takes its marked line with Enter and waits for the
// menu. It expects the search screen with the cursor in its field, so waitForSearchScreen comes
// first.
bool openFirstCreditor(Terminal& t, std::string_view searchText) {
    t.type(searchText);
    t.press(Key::Enter);
    // The list window: its first line carries the record number in parentheses.
    bool listed = t.waitFor(
        [&] {
            // The record may stand on any line of the window. The closing parenthesis keeps (1)
            // from matching (10).
            for (int r = 7; r <= 22; ++r)
                if (t.rowContains(r, "(1)")) return true;
            return false;
        },
        "the creditor list");
    // Without a list, a further Enter would go to some other screen, so the function gives up
    // here.
    if (!listed) return false;
    t.press(Key::Enter);
    return t.waitForText(24, kFirstMenu, 14);
}

// ---------------------------------------------------------------------------------
// The start.exe probe: when the test binary runs as glb/start.exe it records how it
// was started instead of running tests.

namespace {
struct StartProbe {
    // What the terminal holds for this program on arrival (what the one before left
    // unread) and what comes within 200 ms; read without waiting for a line end.
    static std::string pendingInput(const struct termios& cooked) {
        struct termios raw = cooked;
        // In canonical mode, bytes without a line end would stay hidden from poll and read. With
        // VMIN and VTIME at 0, read returns at once and poll does the waiting.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        // TCSANOW keeps the input already waiting; TCSAFLUSH would throw away just what is to be
        // counted.
        tcsetattr(0, TCSANOW, &raw);
        std::string got;
        // The 200 ms start afresh after each read, so the loop ends once nothing has come for that
        // long.
        for (struct pollfd p{0, POLLIN, 0}; poll(&p, 1, 200) > 0;) {
            char buf[256];
            ssize_t n = read(0, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        tcsetattr(0, TCSANOW, &cooked);
        return got;
    }
    // Runs while static objects are built, before main and so before any test. Without the
    // variable it returns at once and the binary is an ordinary test program.
    StartProbe() {
        const char* path = std::getenv("KREDITOR_E2E_PROBE");
        if (!path || !*path) return;
        std::string argv0;
        {
            // A constructor gets no argv. The kernel's copy separates the arguments with zero
            // bytes, so reading up to the first one gives argv[0].
            std::ifstream f("/proc/self/cmdline", std::ios::binary);
            std::getline(f, argv0, '\0');
        }
        char cwd[4096] = "";
        if (!getcwd(cwd, sizeof cwd)) std::strcpy(cwd, "?");
        struct termios t {};
        std::string line = "no-terminal", input = "no-terminal";
        if (tcgetattr(0, &t) == 0) {
            // Taken from the settings as found, before pendingInput changes them for a while.
            line = std::string((t.c_lflag & ICANON) ? "icanon" : "-icanon") + " " +
                   ((t.c_lflag & ECHO) ? "echo" : "-echo");
            input = "input " + std::to_string(pendingInput(t).size()) + " bytes";
        }
        struct sigaction onPipe {};
        // With no new action given, this only asks. An ignored signal stays ignored across exec,
        // so the answer shows what the program before left behind.
        sigaction(SIGPIPE, nullptr, &onPipe);
        const char* sigpipe = onPipe.sa_handler == SIG_IGN ? "sigpipe ignored" : "sigpipe default";
        // The other signals the program takes over, as the next program finds them.
        std::string others = "signals default";
        sigset_t blocked;
        sigprocmask(SIG_BLOCK, nullptr, &blocked);
        // Handlers fall back to the default on exec, but ignored signals and the blocked mask
        // carry over, so both are looked at. If SIGTERM were still blocked, the line would read
        // "signals default but TERM".
        for (int sig : {SIGXFSZ, SIGTERM, SIGHUP, SIGINT, SIGTSTP}) {
            struct sigaction a {};
            sigaction(sig, nullptr, &a);
            if (a.sa_handler != SIG_DFL || sigismember(&blocked, sig))
                others += std::string(" but ") + sigabbrev_np(sig);
        }
        std::string tmp = std::string(path) + ".tmp";
        if (FILE* f = std::fopen(tmp.c_str(), "w")) {
            std::fprintf(f, "%s\n%s\n%s\npid %ld\n%s\n%s\n%s\n", cwd, argv0.c_str(), line.c_str(),
                         static_cast<long>(getpid()), sigpipe, input.c_str(), others.c_str());
            std::fclose(f);
            std::rename(tmp.c_str(), path);
        }
        std::printf("START.EXE UEBERNIMMT\r\n");
        // _exit does not write out stdio's buffers, so the line would be lost without this.
        std::fflush(stdout);
        // Ends the process here, so main is never reached and no test runs under the name
        // start.exe.
        _exit(0);
    }
} startProbe;
}  // namespace

}  // namespace e2e
