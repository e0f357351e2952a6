// The whole program under seeded random input: keystrokes, mouse events, ticks and
// printer faults go into start-up on the headless console, with the creditor file on a
// drive of the run's own. Every time the program asks for input the run checks the
// screen, the program state and the file, and picks the next input by what the screen
// shows, so that it gets into every state of the creditor screen.
//
// make test runs a fixed set of seeds, each its own test, and then checks that together
// they reached every state. make fuzz runs fresh seeds: KREDITOR_FUZZ_SECONDS=N for about
// N seconds, KREDITOR_FUZZ_SEED=S seed S alone (and says what happened last).

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "random_run.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

using namespace randomrun;

// A sanitizer that stops the run says which seed it was running.
uint64_t runningSeed = 0;
#if defined(__SANITIZE_ADDRESS__)
void sayTheSeed() {
    std::fprintf(stderr, "\nkreditor random run: seed %llu\n", static_cast<unsigned long long>(runningSeed));
}
#endif

struct Totals {
    std::array<long, static_cast<int>(State::Count)> polls{};
    std::map<std::string, long> events;
    long seeds = 0;
    std::vector<std::string> failures;
};

void runSeed(uint64_t seed, long steps, Totals& totals) {
    runningSeed = seed;
    Driver d(seed, steps);
    std::string failure = d.run();
    ++totals.seeds;
    for (size_t i = 0; i < totals.polls.size(); ++i) totals.polls[i] += d.polls[i];
    for (const auto& [what, n] : d.events) totals.events[what] += n;
    if (!failure.empty()) totals.failures.push_back(failure);
}

std::string summary(const Totals& t) {
    std::string s = std::to_string(t.seeds) + " seeds; polls:";
    for (size_t i = 0; i < t.polls.size(); ++i)
        s += std::string(" ") + stateNames[i] + " " + std::to_string(t.polls[i]);
    s += "; events:";
    for (const auto& [what, n] : t.events) s += " [" + what + " " + std::to_string(n) + "]";
    return s;
}

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

constexpr long StepsPerSeed = 1800;

// The seeds make test runs, each its own test so that they run side by side. Seed 3 pastes
// more than 32767 characters into a field: the editor's 16-bit text position must stop
// there without losing the text.
constexpr uint64_t defaultSeeds[] = {1, 2, 3, 4, 5, 6, 7, 9, 11};

// Each default seed leaves what it reached in a tally file in the working directory, for
// the summary over all of them (ctest runs the seeds first).
std::string tallyPath(uint64_t seed) { return "random-run-seed-" + std::to_string(seed) + ".tally"; }

void writeTally(uint64_t seed, const Totals& t) {
    std::ofstream out(tallyPath(seed), std::ios::trunc);
    for (size_t i = 0; i < t.polls.size(); ++i) out << t.polls[i] << " state " << stateNames[i] << "\n";
    for (const auto& [what, n] : t.events) out << n << " event " << what << "\n";
}

bool readTally(uint64_t seed, Totals& t) {
    std::ifstream in(tallyPath(seed));
    if (!in) return false;
    long n = 0;
    std::string kind, name;
    while (in >> n >> kind && std::getline(in >> std::ws, name)) {
        if (kind == "event") t.events[name] += n;
        for (size_t i = 0; kind == "state" && i < t.polls.size(); ++i)
            if (name == stateNames[i]) t.polls[i] += n;
    }
    ++t.seeds;
    return true;
}

// The input must have taken the program everywhere, or the checks proved little.
void expectEverythingReached(const Totals& totals) {
    for (int st = 0; st < static_cast<int>(State::Other); ++st)
        EXPECT_GT(totals.polls[static_cast<size_t>(st)], 0) << "never reached: " << stateNames[st];
    for (const char* event : {"list opened", "list scrolls", "more matches than the list holds", "chosen from the list",
                              "shown", "printed", "edits followed", "stored", "stored past the end", "trap shown",
                              "trap 53", "trap 75", "handed over", "ended by ^", "script ran out", "expectations met"})
        EXPECT_GT(totals.events.count(event) ? totals.events.at(event) : 0, 0) << "never happened: " << event;
}

void reportFailures(const Totals& totals) {
    std::printf("%s\n", summary(totals).c_str());
    for (const std::string& f : totals.failures) ADD_FAILURE() << f;
}

class RandomRunSeed : public ::testing::TestWithParam<uint64_t> {};

}  // namespace

TEST_P(RandomRunSeed, KeepsScreenStateAndFileSound) {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(sayTheSeed);
#endif
    std::remove(tallyPath(GetParam()).c_str());
    Totals totals;
    runSeed(GetParam(), StepsPerSeed, totals);
    reportFailures(totals);
    writeTally(GetParam(), totals);
}

INSTANTIATE_TEST_SUITE_P(Default, RandomRunSeed, ::testing::ValuesIn(defaultSeeds),
                         [](const ::testing::TestParamInfo<uint64_t>& p) { return "seed" + std::to_string(p.param); });

TEST(RandomRun, DefaultSeedsTogetherReachEveryState) {
    Totals totals;
    for (uint64_t seed : defaultSeeds)
        if (!readTally(seed, totals)) ADD_FAILURE() << "no " << tallyPath(seed) << ": run the seeds first (ctest does)";
    if (totals.seeds == static_cast<long>(std::size(defaultSeeds))) expectEverythingReached(totals);
}

// make fuzz: fresh seeds for KREDITOR_FUZZ_SECONDS, or seed KREDITOR_FUZZ_SEED alone.
TEST(RandomRun, FreshSeeds) {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(sayTheSeed);
#endif
    Totals totals;
    const char* oneSeed = env("KREDITOR_FUZZ_SEED");
    const char* seconds = env("KREDITOR_FUZZ_SECONDS");
    if (oneSeed) {
        runSeed(std::strtoull(oneSeed, nullptr, 10), StepsPerSeed, totals);
    } else if (seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atol(seconds));
        uint64_t seed = std::random_device{}() % 1000000000ull + 1000;
        std::printf("random run from seed %llu\n", static_cast<unsigned long long>(seed));
        while (std::chrono::steady_clock::now() < deadline) runSeed(seed++, StepsPerSeed, totals);
    } else {
        GTEST_SKIP() << "make fuzz runs fresh seeds";
    }
    reportFailures(totals);
    if (totals.seeds >= 4) expectEverythingReached(totals);
}
