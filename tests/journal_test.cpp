// The change journal after interruptions: its last line settled against the file, the
// chain of each record's lines checked, and stores killed at random moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "creditors/creditorfile.h"
#include "creditors/journal.h"
#include "forms/fields.h"
#include "platform/errors.h"
#include "shell/state.h"
#include "support.h"

namespace {

using kr::test::creditorRecord;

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
    const std::string first = kr::changeLine(1, meierNewStreet, meier);
    writeJournal(first.substr(0, first.size() - 1));
    kr::readCreditor(1);
    kr::ps().fieldText[kr::fieldStreet] = "WEG 2";
    ASSERT_TRUE(kr::storeCreditor(1));
    const std::string after = journal();
    ASSERT_GT(after.size(), first.size());
    EXPECT_EQ(after.substr(0, first.size()), first);
    EXPECT_EQ(after.substr(first.size(), 1), "{");
    EXPECT_EQ(check().first, 0) << check().second;
}

// The chain of each record's lines against each other and against the file.
TEST_F(Journal, CheckListsEveryBreakWithItsLineAndRecord) {
    const std::string toNew = kr::changeLine(1, meier, meierNewStreet),
                      toNewer = kr::changeLine(1, meierNewStreet, meierNewerStreet),
                      staleToNewer = kr::changeLine(1, meier, meierNewerStreet);
    struct Case {
        const char* what;
        std::string file, journal;
        int status;
        std::vector<std::string> listed;
    } cases[] = {
        {"a chain that holds", meierNewerStreet, toNew + toNewer, 0, {"2 lines, 0 breaks"}},
        {"a store that failed and said so", meierNewStreet, toNew + staleToNewer + kr::failureLine(1, 61), 0, {}},
        {"the last store did not take effect",
         meierNewStreet,
         toNew + toNewer,
         1,
         {"line 2, record 1, street: the file holds \"WEG 2\", not \"WEG 3\": the store did not take effect",
          "2 lines, 1 break"}},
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
    kr::readCreditor(3);
    for (int field = kr::fieldName; field <= kr::fieldBank; ++field) kr::ps().fieldText[field] = "";
    kr::ps().fieldText[kr::fieldName] = "HUBER";
    const std::string theirs = creditorRecord("", "", "0711", "", "", "", "", "", "", std::string(69, '\0'));
    drive.writeCreditors(meier + std::string(258, '\0') + std::string(5, '\0') + theirs.substr(5));
    ASSERT_TRUE(kr::storeCreditor(3));
    const std::string stored = drive.creditors().substr(size_t{2} * 258);
    EXPECT_EQ(stored.substr(5, 40), kr::test::padded("HUBER", 40));
    EXPECT_EQ(stored.substr(45, 16), kr::test::padded("0711", 16));
    // And a field both changed differently is a conflict: nothing is stored.
    kr::readCreditor(3);
    kr::ps().fieldText[kr::fieldTelephone] = "0815";
    const std::string before = drive.creditors();
    std::string changed = before;
    changed.replace(2 * 258 + 45, 16, kr::test::padded("0999", 16));
    drive.writeCreditors(changed);
    EXPECT_FALSE(kr::storeCreditor(3));
    EXPECT_TRUE(drive.creditors() == changed);
}

}  // namespace
