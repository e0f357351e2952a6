// The change journal after interruptions: its last line settled against the file, the
// chain of each record's lines checked, and stores killed at random moments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "creditors/creditorfile.h"
#include "creditors/journal.h"
#include "forms/fields.h"
#include "forms/fieldscreen.h"
#include "forms/textutil.h"
#include "platform/errors.h"
#include "platform/filecalls.h"
#include "platform/linefile.h"
#include "platform/recordfile.h"
#include "shell/state.h"
#include "support.h"

namespace {

using kr::test::creditorRecord;

// This record and the two below differ in the street alone, so a journal line between any two of
// them changes one field.
const std::string meier = creditorRecord("70001", "MEIER", "089", "WEG 1", "80331 MUENCHEN", "4711", "70050000",
                                         "SPARKASSE", "K-1");
const std::string meierNewStreet = creditorRecord("70001", "MEIER", "089", "WEG 2", "80331 MUENCHEN", "4711",
                                                  "70050000", "SPARKASSE", "K-1");
const std::string meierNewerStreet = creditorRecord("70001", "MEIER", "089", "WEG 3", "80331 MUENCHEN", "4711",
                                                    "70050000", "SPARKASSE", "K-1");

class Journal : public kr::test::RunTest<> {
protected:
    std::string journal() const { return drive.read("fibu/KREDITOR.LOG"); }
    void writeJournal(const std::string& text) const { drive.write("fibu/KREDITOR.LOG", text); }
    // Returns the status with both streams joined, so a test can search the text without knowing
    // which stream a message went to. The tests expect 0 for agreement, 1 for breaks and 2 for a
    // journal that cannot be read.
    std::pair<int, std::string> check() {
        std::ostringstream out, err;
        const int status = kr::checkJournal(out, err);
        return {status, out.str() + err.str()};
    }
};

// The last line's store never reached the file: a notStored line follows it at start-up.
// One that did, and one already settled, are left alone; a missing line end is added.
TEST_F(Journal, StartUpSettlesTheLastLine) {
    struct Case {
        const char* what;
        std::string file, journal, appended;
        int check = 0;  // what --check-journal says afterwards
    } cases[] = {
        {"a store that never took effect", meier, kr::changeLine(1, meier, meierNewStreet), "notStored"},
        {"a store that did", meierNewStreet, kr::changeLine(1, meier, meierNewStreet), ""},
        {"a store already said not to have", meier, kr::changeLine(1, meier, meierNewStreet) + kr::failureLine(1, 61),
         ""},
        {"a line without its line end", meierNewStreet,
         kr::changeLine(1, meier, meierNewStreet).substr(0, kr::changeLine(1, meier, meierNewStreet).size() - 1), "\n"},
        {"a record past the end of the file", meier, kr::changeLine(3, std::string(258, '\0'), meier), "notStored"},
        {"a line torn in its write", meier, kr::changeLine(1, meier, meierNewStreet).substr(0, 120), "\n{"},
        {"a line torn before its record", meier, kr::changeLine(1, meier, meierNewStreet).substr(0, 20), "\n{"},
        {"a whole line that is none of the journal's", meier, "a note\n", "", 1},
        // Its new texts are what tells: the old ones are gone too.
        {"a store that never took effect, the record changed outside since",
         creditorRecord("70001", "MEIER", "089", "WEG 9", "80331 MUENCHEN", "4711", "70050000", "SPARKASSE", "K-1"),
         kr::changeLine(1, meier, meierNewStreet), "notStored"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        drive.writeCreditors(k.file);
        writeJournal(k.journal);
        kr::settleJournal();
        const std::string after = journal();
        ASSERT_EQ(after.substr(0, k.journal.size()), k.journal);
        const std::string appended = after.substr(k.journal.size());
        if (k.appended.empty())
            EXPECT_EQ(appended, "");
        else
            EXPECT_NE(appended.find(k.appended), std::string::npos) << appended;
        EXPECT_EQ(check().first, k.check) << check().second;
        EXPECT_EQ(drive.creditors(), k.file);
    }
    // No journal: none is made.
    std::filesystem::remove(drive.path("fibu/KREDITOR.LOG"));
    kr::settleJournal();
    EXPECT_FALSE(std::filesystem::exists(drive.path("fibu/KREDITOR.LOG")));
}

TEST_F(Journal, TheNextStoreBeginsOnALineOfItsOwn) {
    drive.writeCreditors(meier);
    // This line turns WEG 2 into WEG 1, which is what the file holds, so the chain is whole before
    // the new store continues it.
    const std::string first = kr::changeLine(1, meierNewStreet, meier);
    writeJournal(first.substr(0, first.size() - 1));
    // Reading first fills the fields, so the store changes the street and nothing else.
    kr::readCreditor(1);
    kr::ps().fieldText[kr::fieldStreet] = "WEG 2";
    ASSERT_TRUE(kr::storeCreditor(1));
    const std::string after = journal();
    ASSERT_GT(after.size(), first.size());
    // first includes its line end, which was cut off above. Equality therefore shows that the
    // store put it back before writing its own line.
    EXPECT_EQ(after.substr(0, first.size()), first);
    EXPECT_EQ(after.substr(first.size(), 1), "{");
    EXPECT_EQ(check().first, 0) << check().second;
}

// The chain of each record's lines against each other and against the file.
TEST_F(Journal, CheckListsEveryBreakWithItsLineAndRecord) {
    const std::string toNew = kr::changeLine(1, meier, meierNewStreet),
                      toNewer = kr::changeLine(1, meierNewStreet, meierNewerStreet),
                      staleToNewer = kr::changeLine(1, meier, meierNewerStreet),
                      newRecord2 = kr::changeLine(2, std::string(258, '\0'), meier),
                      customerToK2 = kr::changeLine(1, meierNewStreet,
                                                    creditorRecord("70001", "MEIER", "089", "WEG 2", "80331 MUENCHEN",
                                                                   "4711", "70050000", "SPARKASSE", "K-2"));
    std::string deepLine;
    for (int level = 0; level < 60000; ++level) deepLine += "{\"a\":";
    struct Case {
        const char* what;
        std::string file, journal;
        int status;
        std::vector<std::string> listed;
    } cases[] = {
        {"a chain that holds", meierNewerStreet, toNew + toNewer, 0, {"2 lines, 0 breaks"}},
        {"a store that failed and said so", meierNewStreet, toNew + staleToNewer + kr::failureLine(1, 61), 0, {}},
        {"a store that did not take effect, and others after it",
         meierNewStreet + meier,
         toNew + toNewer + newRecord2,
         1,
         {"line 2, record 1, street: the file holds \"WEG 2\", not \"WEG 3\": the store did not take effect",
          "3 lines, 1 break"}},
        {"the last store cut short, not yet settled",
         meierNewStreet,
         toNew + toNewer,
         0,
         {"line 2, record 1: abgebrochen, wird beim n\xc3\xa4"
          "chsten Start vermerkt",
          "2 lines, 0 breaks"}},
        {"the last line torn in its write",
         meierNewStreet,
         toNew + toNewer.substr(0, 90),
         0,
         {"line 2: abgebrochen", "2 lines, 0 breaks"}},
        {"the last store cut short after a break",
         meierNewStreet,
         staleToNewer + toNewer,
         1,
         {"line 2, record 1: abgebrochen", "line 1, record 1, street: the file holds \"WEG 2\", not \"WEG 3\"",
          "2 lines, 1 break"}},
        {"every break of one record counted",
         creditorRecord("70001", "MEIER", "089", "WEG 9", "80331 MUENCHEN", "4711", "70050000", "SPARKASSE", "K-9"),
         toNew + customerToK2,
         1,
         {"line 1, record 1, street: the file holds \"WEG 9\"",
          "line 2, record 1, customer_number: the file holds \"K-9\"", "2 lines, 2 breaks"}},
        {"a line nested deeper than any of the journal's",
         meierNewStreet,
         toNew + deepLine + "\n",
         1,
         {"line 2: not a journal line", "2 lines, 1 break"}},
        {"a change made outside kreditor",
         creditorRecord("70001", "MEIER", "089", "WEG 9", "80331 MUENCHEN", "4711", "70050000", "SPARKASSE", "K-1"),
         toNew,
         1,
         {"line 1, record 1, street: the file holds \"WEG 9\", not \"WEG 2\": changed outside kreditor"}},
        {"a stale read, or an earlier store that did not take effect",
         meierNewerStreet,
         toNew + staleToNewer,
         1,
         {"line 2, record 1, street: old \"WEG 1\" but line 1 left \"WEG 2\": line 1 did not take effect, or this "
          "store read a stale record"}},
        {"a line that is none of the journal's",
         meierNewStreet,
         toNew + "{\"record\":\n",
         1,
         {"line 2: not a journal line"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        drive.writeCreditors(k.file);
        writeJournal(k.journal);
        const auto [status, listed] = check();
        EXPECT_EQ(status, k.status) << listed;
        for (const std::string& part : k.listed) EXPECT_NE(listed.find(part), std::string::npos) << listed;
    }
    // No journal yet (a new drive): nothing that could break.
    std::filesystem::remove(drive.path("fibu/KREDITOR.LOG"));
    EXPECT_EQ(check(), std::make_pair(0, std::string("0 lines, 0 breaks\n")));
    std::filesystem::create_directory(drive.path("fibu/KREDITOR.LOG"));
    EXPECT_EQ(check().first, 2);
}

// Stores killed at random moments, again and again; after each the next start settles
// the journal, which then agrees with the file.
TEST_F(Journal, AgreesWithTheFileAfterAStoreIsKilledAtAnyMoment) {
    std::string file;
    for (int n = 1; n <= 3; ++n) file += meier;
    drive.writeCreditors(file);
    std::mt19937 random(15);
    const int runs = 40;
    for (int run = 0; run < runs; ++run) {
        const pid_t child = fork();
        if (child == 0) {
            kr::installErrorTrap([](int n) { _exit(n); });
            // A workstation of its own: the creditor file the parent keeps open is shared
            // with it, and locks on it would outlive the kill.
            kr::closeAllFiles();
            for (int i = 0;; ++i) {
                const long n = 1 + i % 3;
                kr::readCreditor(n);
                kr::ps().fieldText[kr::fieldStreet] = "WEG " + std::to_string(run) + "-" + std::to_string(i);
                kr::ps().fieldText[kr::fieldTown] = "ORT " + std::to_string(i % 7);
                kr::storeCreditor(n);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(200, 20000)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the store loop ended by itself, status " << WEXITSTATUS(status);
        kr::settleJournal();
        const auto [agreed, listed] = check();
        ASSERT_EQ(agreed, 0) << "run " << run << ":\n" << listed;
    }
}

}  // namespace

namespace {

// Two workstations show the same new record past the end of the file; the other stores
// its telephone first. Blanks and the zero bytes that stood there are alike: no conflict.
TEST_F(Journal, ANewRecordStoredOnBothSidesMerges) {
    drive.writeCreditors(meier);
    // The file holds one record, so record 3 lies beyond its end when it is read. The store below
    // compares against this state.
    kr::readCreditor(3);
    for (int field = kr::fieldName; field <= kr::fieldBank; ++field) kr::ps().fieldText[field] = "";
    kr::ps().fieldText[kr::fieldName] = "HUBER";
    const std::string theirs = creditorRecord("", "", "0711", "", "", "", "", "", "", std::string(69, '\0'));
    // Record 2 is a gap of 258 zero bytes, and record 3 keeps zeros in its first 5 bytes, where
    // the number stands.
    drive.writeCreditors(meier + std::string(258, '\0') + std::string(5, '\0') + theirs.substr(5));
    ASSERT_TRUE(kr::storeCreditor(3));
    const std::string stored = drive.creditors().substr(size_t{2} * 258);
    // The name begins at 5 and is 40 wide, so the telephone begins at 45. It must still be the
    // other side's 0711, as this side left that field alone.
    EXPECT_EQ(stored.substr(5, 40), kr::test::padded("HUBER", 40));
    EXPECT_EQ(stored.substr(45, 16), kr::test::padded("0711", 16));
    // And a field both changed differently is a conflict: nothing is stored.
    kr::readCreditor(3);
    kr::ps().fieldText[kr::fieldTelephone] = "0815";
    const std::string before = drive.creditors();
    std::string changed = before;
    // The other side's change, written after this side read 0711: it now has 0999 against 0815
    // here, so neither value can be taken.
    changed.replace(2 * 258 + 45, 16, kr::test::padded("0999", 16));
    drive.writeCreditors(changed);
    EXPECT_FALSE(kr::storeCreditor(3));
    // Comparing the whole file shows that the refused store wrote no part of the record.
    EXPECT_TRUE(drive.creditors() == changed);
}

}  // namespace

namespace {

// What the screen does to the field texts of a shown record that the user passes
// through up to the store: trims them, fills the bank code left forwards, upper-cases.
void passThroughEveryField() {
    for (int field = kr::fieldName; field <= kr::fieldBank; ++field) {
        std::string& text = kr::ps().fieldText[field];
        kr::trimText(text);
        if (field == kr::fieldBankCode) text = kr::zeroFilled(text);
        kr::upperCaseText(text);
    }
}

// A workstation's view of record 1: the record as shown, and the field texts after its
// user passed through them, with one field changed or not.
struct View {
    std::string shown;
    std::array<std::string, 101> texts;
};
View show(int field = 0, const std::string& text = "") {
    kr::readCreditor(1);
    passThroughEveryField();
    if (field) kr::ps().fieldText[field] = text;
    View v{kr::ps().shownRecord, {}};
    for (int f = 0; f <= 100; ++f) v.texts[f] = kr::ps().fieldText[f];
    return v;
}
bool store(const View& v) {
    kr::ps().shownRecord = v.shown;
    kr::ps().shownRecordNumber = 1;
    for (int f = 0; f <= 100; ++f) kr::ps().fieldText[f] = v.texts[f];
    return kr::storeCreditor(1);
}

}  // namespace

// A field that a user only passed through is no change of that user's, however the
// store normalises it (trimmed, upper-cased, ß as SS, the bank code filled with zeros):
// the other workstation's change of it stays, in either order of the two stores. The
// journal lists the normalisation only where nobody else changed the field.
TEST_F(Journal, AFieldOnlyPassedThroughTakesTheOtherWorkstationsChange) {
    struct Case {
        const char* what;
        int field, at, width;
        std::string held, normalised, theirs;  // in the file, as the store makes it, the other's change
        const char* name;                      // in the journal
    } cases[] = {
        {"a short bank code", kr::fieldBankCode, 129, 8, "7005", "70050000", "60010070", "bank_code"},
        {"an empty bank code", kr::fieldBankCode, 129, 8, "", "00000000", "60010070", "bank_code"},
        {"a leading blank", kr::fieldName, 5, 40, "  MEIER & SOEHNE", "MEIER & SOEHNE", "MEIER GMBH", "name"},
        {"an sz", kr::fieldStreet, 61, 28,
         "Hauptstra\xe1"
         "e 1",
         "HAUPTSTRASSE 1", "BAHNHOFSTRASSE 2", "street"},
        {"lower case", kr::fieldTown, 89, 28, "80331 m\x81nchen", "80331 M\x9aNCHEN", "80333 M\x9aNCHEN", "town"},
    };
    for (const Case& k : cases) {
        for (const bool passerFirst : {false, true}) {
            SCOPED_TRACE(std::string(k.what) + (passerFirst ? ", the passing store first" : ", the change first"));
            std::string record = meier;
            record.replace(k.at, k.width, kr::test::padded(k.held, k.width));
            drive.writeCreditors(record);
            std::filesystem::remove(drive.path("fibu/KREDITOR.LOG"));
            // Both show the record; this user changes the phone only, the other the field.
            const View passer = show(kr::fieldTelephone, "0711"), changer = show(k.field, k.theirs);
            ASSERT_TRUE(store(passerFirst ? passer : changer));
            ASSERT_TRUE(store(passerFirst ? changer : passer)) << "refused as a conflict";
            const std::string now = drive.creditors();
            EXPECT_EQ(now.substr(k.at, k.width), kr::test::padded(k.theirs, k.width));
            EXPECT_EQ(now.substr(45, 16), kr::test::padded("0711", 16));
            const std::vector<std::string> written = kr::test::lines(journal());
            ASSERT_EQ(written.size(), 2u);
            const std::string field = std::string("\"") + k.name + "\"";
            // The passing store's line names the field only where it was first: then its
            // normalisation was the one change the file saw.
            const std::string& passerLine = written[passerFirst ? 0 : 1];
            EXPECT_EQ(passerLine.find(field) != std::string::npos, passerFirst && k.held != k.normalised) << passerLine;
            EXPECT_NE(written[passerFirst ? 1 : 0].find(field), std::string::npos) << written[passerFirst ? 1 : 0];
            EXPECT_EQ(check().first, 0) << check().second;
        }
    }
}

namespace {

// Another workstation's line, appended through a descriptor of its own.
std::string otherLine;
std::string journalFile;
ssize_t othersLineThenFailure(int, const void*, size_t) {
    std::ofstream(journalFile, std::ios::binary | std::ios::app) << otherLine;
    errno = EIO;
    return -1;
}
ssize_t halfThenFailure(int fd, const void* bytes, size_t n) {
    if (::write(fd, bytes, n / 2) < 0) return -1;
    errno = EIO;
    return -1;
}

class JournalFaults : public Journal {
protected:
    void TearDown() override {
        kr::restoreFileSyscalls();
        Journal::TearDown();
    }
};

}  // namespace

// An append that fails takes back what it wrote of its own line, and never cuts what
// another workstation wrote after it (shorter or longer than this line).
TEST_F(JournalFaults, AFailedAppendTakesBackOnlyItsOwnBytes) {
    const std::string first = kr::changeLine(1, meier, meierNewStreet),
                      mine = kr::changeLine(1, meierNewStreet, meierNewerStreet);
    struct Case {
        const char* what;
        ssize_t (*write)(int, const void*, size_t);
        std::string other, after;
    } cases[] = {
        {"half of this line written", halfThenFailure, "", first},
        {"a shorter line of another's", othersLineThenFailure, "{\"record\":2}\n", first + "{\"record\":2}\n"},
        {"a longer line of another's", othersLineThenFailure, first + first, first + first + first},
    };
    journalFile = drive.path("fibu/KREDITOR.LOG").string();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        writeJournal(first);
        otherLine = k.other;
        kr::LineFile file;
        ASSERT_EQ(kr::openLineFile(file, kr::journalPath), 0);
        kr::fileSyscalls().write = k.write;
        long long start = 0;
        EXPECT_EQ(kr::appendLine(file, mine, start), kr::ErrIoError);
        kr::restoreFileSyscalls();
        EXPECT_EQ(start, static_cast<long long>(first.size()));
        EXPECT_EQ(journal(), k.after);
    }
}

// Settling reads the last line's record under a read lock: while another holds the
// record locked for writing, nothing is settled; once it lets go, the line is.
TEST_F(Journal, SettlingReadsTheRecordUnderItsLock) {
    drive.writeCreditors(meier);
    const std::string line = kr::changeLine(1, meier, meierNewStreet);
    writeJournal(line);
    const int fd = ::open(drive.creditorFile().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 258;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
    kr::settleJournal();
    EXPECT_EQ(journal(), line) << "settled while the record was locked";
    ::close(fd);
    kr::settleJournal();
    EXPECT_NE(journal().find("notStored", line.size()), std::string::npos) << journal();
}

// The key and bytes 189 to 257 are what the file holds under the store's lock: what
// another program wrote there since the record was shown stays.
TEST_F(Journal, AStoreKeepsTheKeyAndTheRestAsTheFileHoldsThem) {
    drive.writeCreditors(meier);
    kr::readCreditor(1);
    kr::ps().fieldText[kr::fieldStreet] = "WEG 2";
    std::string theirs = meier;
    theirs.replace(0, 5, "99999");
    theirs.replace(189, 69, std::string(69, '\x07'));
    drive.writeCreditors(theirs);
    ASSERT_TRUE(kr::storeCreditor(1));
    const std::string now = drive.creditors();
    EXPECT_EQ(now.substr(0, 5), "99999");
    EXPECT_EQ(now.substr(61, 28), kr::test::padded("WEG 2", 28));
    EXPECT_TRUE(now.substr(189) == std::string(69, '\x07')) << "bytes 189 to 257 lost";
}

namespace {

// A handle the server dropped: every lock on the creditor file through a descriptor
// opened before the drop fails with EBADFD, as on a network drive after a long cut;
// one opened afresh works.
int creditorOpens = 0, deadUpTo = -1;
ino_t creditorInode = 0;
std::vector<int> descriptorsOpen;  // by descriptor: the count of opens it came from
int countingOpen(const char* path, int flags, mode_t mode) {
    const int fd = ::open(path, flags, mode);
    if (fd >= 0 && std::string(path).find("0124.rel") != std::string::npos) {
        if (descriptorsOpen.size() <= static_cast<size_t>(fd)) descriptorsOpen.resize(static_cast<size_t>(fd) + 1, -1);
        descriptorsOpen[static_cast<size_t>(fd)] = ++creditorOpens;
    }
    return fd;
}
int droppedLock(int fd, int command, struct flock* lock) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_ino == creditorInode && static_cast<size_t>(fd) < descriptorsOpen.size() &&
        descriptorsOpen[static_cast<size_t>(fd)] <= deadUpTo)
        return errno = EBADFD, -1;
    return ::fcntl(fd, command, lock);
}
std::vector<int> trapped;
void noteError(int n) {
    trapped.push_back(n);
    if (trapped.size() > 3) throw std::runtime_error("the same error again and again");
}

}  // namespace

// After a lock failed on a dropped handle, the next try opens the creditor file afresh
// and stores: one error, then the store.
TEST_F(JournalFaults, ALockOnAHandleTheServerDroppedIsTriedOnAFreshOne) {
    drive.writeCreditors(meier);
    struct stat st;
    ASSERT_EQ(::stat(drive.creditorFile().c_str(), &st), 0);
    creditorInode = st.st_ino;
    kr::fileSyscalls().open = countingOpen;
    kr::readCreditor(1);
    kr::ps().fieldText[kr::fieldStreet] = "WEG 2";
    deadUpTo = creditorOpens;  // the server drops every handle open now
    kr::fileSyscalls().fcntlLock = droppedLock;
    trapped.clear();
    kr::installErrorTrap(noteError);
    bool stored = false;
    EXPECT_NO_THROW(stored = kr::storeCreditor(1));
    EXPECT_TRUE(stored);
    EXPECT_EQ(trapped, std::vector<int>{kr::ErrIoError});
    EXPECT_EQ(drive.creditors().substr(61, 28), kr::test::padded("WEG 2", 28));
    EXPECT_EQ(check().first, 0) << check().second;
}

namespace {

// Another program puts a new creditor file in place (written aside, renamed over the
// old one) just as the store takes its lock on the record.
std::string creditorPath, replacement;
bool replaced = false;
int replacingLock(int fd, int command, struct flock* lock) {
    if (!replaced && lock->l_type == F_WRLCK && lock->l_len == 258) {
        replaced = true;
        std::ofstream(creditorPath + ".new", std::ios::binary) << replacement;
        std::filesystem::rename(creditorPath + ".new", creditorPath);
    }
    return ::fcntl(fd, command, lock);
}

}  // namespace

// A store whose file was replaced while it took its locks stores into the file the path
// names now, opened afresh, and never into the old one, which is gone.
TEST_F(JournalFaults, AStoreIntoAFileReplacedUnderItsLocksGoesIntoTheNewOne) {
    drive.writeCreditors(meier);
    creditorPath = drive.creditorFile().string();
    const int old = ::open(creditorPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old, 0);
    kr::readCreditor(1);
    kr::ps().fieldText[kr::fieldStreet] = "WEG 2";
    replacement = meier + meier;
    replaced = false;
    kr::fileSyscalls().fcntlLock = replacingLock;
    ASSERT_TRUE(kr::storeCreditor(1));
    kr::restoreFileSyscalls();
    ASSERT_TRUE(replaced);
    const std::string now = drive.creditors();
    EXPECT_EQ(now.size(), size_t{2} * 258);
    EXPECT_EQ(now.substr(61, 28), kr::test::padded("WEG 2", 28));
    std::string inOld(258, '\0');
    EXPECT_EQ(::pread(old, inOld.data(), inOld.size(), 0), 258);
    EXPECT_TRUE(inOld == meier) << "stored into the file that was replaced";
    ::close(old);
    EXPECT_EQ(check().first, 0) << check().second;
    // A search now reads the new file too: one stat of the path notices it.
    kr::readCreditor(2);
    EXPECT_EQ(kr::ps().fieldText[kr::fieldStreet], kr::test::padded("WEG 1", 28));
}

// --check-journal beside a live store on another workstation: it holds the journal's
// lock while it reads both files, so it sees each store before its line or after its
// record, never between: no break, no store taken for cut short.
TEST_F(Journal, ACheckBesideALiveStoreSeesNoBreak) {
    std::string file;
    for (int n = 1; n <= 3; ++n) file += meier;
    drive.writeCreditors(file);
    const pid_t child = fork();
    if (child == 0) {
        kr::installErrorTrap([](int) {});  // a lock the check holds: tried again
        kr::closeAllFiles();
        for (int i = 0; i < 100000; ++i) {
            const long n = 1 + i % 3;
            kr::readCreditor(n);
            kr::ps().fieldText[kr::fieldStreet] = "WEG " + std::to_string(i);
            kr::storeCreditor(n);
            // A user's pace, if a brisk one: a check polling for the journal's lock
            // finds it free between two stores.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        _exit(0);
    }
    int checks = 0;
    std::string troubled;
    // Until the stores have begun, then 500 checks while they go on.
    while (checks < 500) {
        const auto [status, listed] = check();
        if (journal().empty()) continue;
        ++checks;
        if (status != 0 || listed.find("abgebrochen") != std::string::npos) troubled = listed;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the stores ended by themselves, status " << WEXITSTATUS(status);
    EXPECT_EQ(troubled, "") << "a check saw a store half-done";
}
