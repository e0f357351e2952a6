/*
 * Checks the kr conversions between text and numbers, dates and times against fixed expected
 * results. The two large tables are value-parameterised suites: each row is a case struct that
 * INSTANTIATE_TEST_SUITE_P hands to a TEST_P body, so a new case needs only a new row. The smaller
 * tests loop over a local table or state their expectations directly. One test switches the
 * process-wide LC_NUMERIC and sets it to "C" again before its last check, because the tests after
 * it share that setting.
 */
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "text/convert.h"

namespace {

struct ValCase {
    std::string text;
    double value;
};

class ConvertVal : public testing::TestWithParam<ValCase> {};

TEST_P(ConvertVal, ReadsNumberLikeThePc) {
    const ValCase& c = GetParam();
    // Equal here means within 4 units in the last place, so 2d-2 and the 128-digit number need not
    // match to the last bit.
    EXPECT_DOUBLE_EQ(kr::numberFromText(c.text), c.value) << "text: \"" << c.text << "\"";
}

// One short of the 128-character limit: in zeros127 + "12" the 1 is character 128 and still
// counts, the 2 is dropped, and the value is 1.
const std::string zeros127(127, '0');

// Blanks, tabs and line ends inside a number are skipped, D works as an exponent letter like E, &H
// starts hexadecimal, and &O or a bare & octal. Reading stops at the first character that does not
// fit: "&o19" gives 1, since 9 is no octal digit.
INSTANTIATE_TEST_SUITE_P(
    Table, ConvertVal,
    testing::Values(ValCase{"", 0}, ValCase{"   ", 0}, ValCase{"12", 12}, ValCase{" -1.5e2", -150}, ValCase{"+7", 7},
                    ValCase{"1 2 3", 123}, ValCase{"\t1\r\n2", 12}, ValCase{"- 4", -4}, ValCase{"12abc", 12},
                    ValCase{"abc12", 0}, ValCase{".5", 0.5}, ValCase{"-.25", -0.25}, ValCase{".", 0}, ValCase{"-", 0},
                    ValCase{"1.2.3", 1.2}, ValCase{"1D3", 1000}, ValCase{"2d-2", 0.02}, ValCase{"1E+2", 100},
                    ValCase{"3E", 3}, ValCase{"3E-x", 3}, ValCase{"1 e 2", 100}, ValCase{"--5", 0}, ValCase{"&H1F", 31},
                    ValCase{"&h ff", 255}, ValCase{"&HG", 0}, ValCase{"&O17", 15}, ValCase{"&17", 15}, ValCase{"&8", 0},
                    ValCase{"&o19", 1}, ValCase{"0124", 124}, ValCase{"(0124)", 0},
                    // only the first 128 characters after the leading blanks count
                    ValCase{"    " + zeros127 + "12", 1}, ValCase{zeros127 + "1", 1},
                    ValCase{std::string(128, '1') + "999", 1.1111111111111111e127}));

// The German locale the bookkeepers run in; built into a temporary directory when the
// machine has its source but not the compiled locale.
static const char* setGermanNumbers() {
    if (const char* set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return set;
    const std::string dir = testing::TempDir() + "kreditor-locale";
    const std::string build = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    std::filesystem::create_directories(dir);
    if (std::system(build.c_str()) != 0) return nullptr;
    // LOCPATH is set only around the second attempt, so later locale lookups and child processes
    // do not search the temporary directory.
    setenv("LOCPATH", dir.c_str(), 1);
    const char* set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    unsetenv("LOCPATH");
    return set;
}

TEST(ConvertValue, DoesNotDependOnTheLocaleDecimalSeparator) {
    const char* set = setGermanNumbers();
    if (!set) GTEST_SKIP() << "no German locale on this machine";
    // Without a decimal comma in force the check below would prove nothing.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    // A parser that follows LC_NUMERIC, as strtod does, would stop at the point and give 1.
    double v = kr::numberFromText("1.5");
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_DOUBLE_EQ(v, 1.5);
}

// -0.0 compares equal to 0.0, so only the sign bit can tell them apart.
TEST(ConvertValue, MinusZeroIsZero) { EXPECT_FALSE(std::signbit(kr::numberFromText("-0"))); }

struct PictureCase {
    std::string picture;
    double value;
    std::string text;
};

class ConvertPicture : public testing::TestWithParam<PictureCase> {};

TEST_P(ConvertPicture, FormatsThroughPicture) {
    const PictureCase& c = GetParam();
    EXPECT_EQ(kr::formatNumber(c.picture, c.value), c.text) << "picture \"" << c.picture << "\", " << c.value;
}

// The sign takes up a place of the field, and a number too wide for it is written in full after a
// %. Rounding comes first: 99.996 becomes 100.00, which no longer fits "##.##". A zero before the
// point gives way when room is short, so -0.5 is "-.50" in "#.##" but "-0.50" in "##.##".
INSTANTIATE_TEST_SUITE_P(Table, ConvertPicture,
                         testing::Values(PictureCase{"###", 5, "  5"}, PictureCase{"###", 0, "  0"},
                                         PictureCase{"###", 123, "123"}, PictureCase{"###", 1234, "%1234"},
                                         PictureCase{"### = ", 7, "  7 = "}, PictureCase{"### = ", 199, "199 = "},
                                         PictureCase{"Nr: ###", 42, "Nr:  42"}, PictureCase{"(###)", 3, "(  3)"},
                                         PictureCase{"###", -12, "-12"}, PictureCase{"###", -123, "%-123"},
                                         PictureCase{"##", -5, "-5"}, PictureCase{"##.##", 3.14159, " 3.14"},
                                         PictureCase{"##.##", 0.5, " 0.50"}, PictureCase{"#.##", -0.5, "-.50"},
                                         PictureCase{"##.##", -0.5, "-0.50"}, PictureCase{".##", 0.5, ".50"},
                                         PictureCase{".##", 1.5, "%1.50"}, PictureCase{".##", -0.5, "%-0.50"},
                                         PictureCase{"#.###", 1.5, "1.500"}, PictureCase{"##.", 12, "12."},
                                         PictureCase{"##.##", 99.996, "%100.00"}, PictureCase{"#.##", -0.001, "0.00"},
                                         // halves go to the even neighbour
                                         PictureCase{"#", 2.5, "2"}, PictureCase{"#", 3.5, "4"},
                                         PictureCase{"##", -2.5, "-2"}, PictureCase{"#", 0.5, "0"},
                                         PictureCase{"#.##", 0.125, "0.12"}, PictureCase{"#.##", 0.375, "0.38"},
                                         PictureCase{"###", 9.5, " 10"}, PictureCase{"no field", 3, "no field"}));

// Results beyond the range of long are held at its limits, as the 1e30 rows show.
TEST(ConvertRound, HalvesGoToTheEvenNeighbour) {
    const struct {
        double in;
        long out;
    } cases[] = {{0.5, 0},    {1.5, 2},    {2.5, 2},   {-0.5, 0},  {-1.5, -2},       {-2.5, -2},
                 {2.4999, 2}, {2.5001, 3}, {-7.2, -7}, {17.5, 18}, {1e30, LONG_MAX}, {-1e30, LONG_MIN}};
    for (const auto& c : cases) EXPECT_EQ(kr::roundHalfEven(c.in), c.out) << c.in;
}

// A number that is not negative gets a blank where the minus would stand.
TEST(ConvertText, WholeNumberHasSignPlace) {
    EXPECT_EQ(kr::textFromNumber(7), " 7");
    EXPECT_EQ(kr::textFromNumber(0), " 0");
    EXPECT_EQ(kr::textFromNumber(-3), "-3");
    EXPECT_EQ(kr::textFromNumber(53), " 53");
}

TEST(ConvertDate, MonthDayYear) {
    EXPECT_EQ(kr::dateText({1994, 3, 5}), "03-05-1994");
    EXPECT_EQ(kr::dateText({2024, 12, 31}), "12-31-2024");
}

// The zone's distance from UTC as ISO 8601 writes it: east plus, west minus, half hours too.
TEST(ConvertTime, IsoTimeWithItsZone) {
    // The last number of a time is its offset in minutes: -210 is 3 hours 30 west, written -03:30,
    // and 0 is written +00:00, not Z.
    const struct {
        kr::LocalTime time;
        const char* text;
    } cases[] = {{{{1994, 3, 5}, 9, 30, 0, 60}, "1994-03-05T09:30:00+01:00"},
                 {{{2026, 12, 24}, 23, 5, 9, -210}, "2026-12-24T23:05:09-03:30"},
                 {{{2026, 7, 1}, 0, 0, 59, 0}, "2026-07-01T00:00:59+00:00"},
                 {{{2026, 7, 1}, 12, 0, 0, 345}, "2026-07-01T12:00:00+05:45"}};
    for (const auto& c : cases) EXPECT_EQ(kr::isoTimeText(c.time), c.text);
}

}  // namespace
