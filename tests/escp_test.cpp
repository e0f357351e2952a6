// The ESC/P interpreter alone: byte sequences against what the printer prints, each
// run of text with its mode, where the head stood and how far it moved.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "printing/module/page/escp.h"
#include "printing/module/page/page.h"

namespace {

using namespace std::string_literals;

struct Printed {
    std::u32string text;
    int mode;
    double x, y, advance;
    int page = 0;
};

std::ostream& operator<<(std::ostream& o, const Printed& p) {
    std::string ascii;
    for (char32_t c : p.text) ascii += c < 128 ? static_cast<char>(c) : '?';
    return o << "{\"" << ascii << "\" mode " << p.mode << " at " << p.x << "," << p.y << " page " << p.page
             << " advance " << p.advance << "}";
}

bool operator==(const Printed& a, const Printed& b) {
    auto near = [](double u, double v) { return u - v < 1e-6 && v - u < 1e-6; };
    return a.text == b.text && a.mode == b.mode && near(a.x, b.x) && near(a.y, b.y) && near(a.advance, b.advance) &&
           a.page == b.page;
}

// A proportional font of the test's own: every character as wide as its code's last
// digit plus 10, so that the table can say where proportional text ends.
double digitWidth(char32_t ch, int) { return 10 + static_cast<double>(ch % 10); }

// A short page, so that the table shows where a page ends: lines start at most 99/180
// inch below its top.
constexpr double kPageLength = 100;

std::vector<Printed> interpret(const std::string& job) {
    std::vector<Printed> out;
    for (const kr::PrintedText& t : kr::interpretEscp(job, digitWidth, kPageLength))
        out.push_back({t.text, t.mode, t.x, t.y, t.advance(), t.page});
    return out;
}

struct Case {
    const char* name;
    std::string job;
    std::vector<Printed> printed;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Escp : public testing::TestWithParam<Case> {};

TEST_P(Escp, PrintsWhatTheBytesSay) { EXPECT_EQ(interpret(GetParam().job), GetParam().printed); }

const double sixth = 30;  // the power-on line spacing, 1/6 inch
const std::string a80(80, 'A');
const std::u32string u80(80, U'A');

// Positions in 1/180 inch from the top-left corner of the page's printable area.
INSTANTIATE_TEST_SUITE_P(
    Table, Escp,
    testing::Values(
        Case{"PowerOnTenCpi", "AB", {{U"AB", 0, 0, 0, 36}}},
        Case{"CrLfStartsTheNextLine", "AB\r\nC", {{U"AB", 0, 0, 0, 36}, {U"C", 0, 0, sixth, 18}}},
        Case{"LfAloneReturnsToTheLeftMargin", "AB\nC", {{U"AB", 0, 0, 0, 36}, {U"C", 0, 0, sixth, 18}}},
        Case{"CrAloneOverprints", "AB\rC", {{U"AB", 0, 0, 0, 36}, {U"C", 0, 0, 0, 18}}},
        Case{"Elite",
             "\x1b!\x01"
             "AB",
             {{U"AB", 1, 0, 0, 30}}},
        Case{"Condensed",
             "\x1b!\x04"
             "AB",
             {{U"AB", 4, 0, 0, 21}}},
        Case{"CondensedElite",
             "\x1b!\x05"
             "AB",
             {{U"AB", 5, 0, 0, 18}}},
        Case{"DoubleWidth",
             "\x1b!\x20"
             "AB",
             {{U"AB", 32, 0, 0, 72}}},
        Case{"CondensedDoubleWidth",
             "\x1b!\x24"
             "A",
             {{U"A", 36, 0, 0, 21}}},
        Case{"BoldItalicUnderlineKeepThePitch",
             "\x1b!\xd8"
             "A",
             {{U"A", 0xd8, 0, 0, 18}}},
        Case{"ExtraSpace",
             "\x1b \x03"
             "AB",
             {{U"AB", 0, 0, 0, 42}}},
        Case{"ExtraSpaceDoublesInDoubleWidth",
             "\x1b \x03\x1b!\x20"
             "A",
             {{U"A", 32, 0, 0, 42}}},
        Case{"ProportionalTakesTheFontsWidths",
             "\x1b!\x02"
             "AB",
             {{U"AB", 2, 0, 0, (10 + 5) + (10 + 6)}}},
        Case{"ProportionalCondensed",
             "\x1b!\x06"
             "A",
             {{U"A", 6, 0, 0, 15 * 10.5 / 18}}},
        Case{"ProportionalWithExtraSpace",
             "\x1b \x02\x1b!\x02"
             "A",
             {{U"A", 2, 0, 0, 15 + 2}}},
        Case{"ModeChangeSplitsTheLine",
             "AB\x1b!\x28"
             "12\x1b!\x02"
             "3",
             {{U"AB", 0, 0, 0, 36}, {U"12", 40, 36, 0, 72}, {U"3", 2, 108, 0, 11}}},
        Case{"LineSpacing",
             "\x1b"
             "3\x17"
             "A\r\nB\r\n\r\nC",
             {{U"A", 0, 0, 0, 18}, {U"B", 0, 0, 23, 18}, {U"C", 0, 0, 69, 18}}},
        Case{"NoLineSpacingStaysOnTheLine",
             "\x1b"
             "3\x00"s
             "A\r\nB",
             {{U"A", 0, 0, 0, 18}, {U"B", 0, 0, 0, 18}}},
        Case{"EighthInch",
             "\x1b"
             "3\x10\x1b"
             "0"
             "A\nB",
             {{U"A", 0, 0, 0, 18}, {U"B", 0, 0, 22.5, 18}}},
        Case{"SixthInchAgain",
             "\x1b"
             "3\x10\x1b"
             "2"
             "A\nB",
             {{U"A", 0, 0, 0, 18}, {U"B", 0, 0, sixth, 18}}},
        Case{"SixtiethsOfAnInch",
             "\x1b"
             "A\x0c"
             "A\nB",
             {{U"A", 0, 0, 0, 18}, {U"B", 0, 0, 36, 18}}},
        Case{"ThreeHundredSixtiethsOfAnInch",
             "\x1b+\x2d"
             "A\nB",
             {{U"A", 0, 0, 0, 18}, {U"B", 0, 0, 22.5, 18}}},
        Case{"FeedOnceKeepsTheColumn",
             "AB\x1bJ\x0a"
             "C\nD",
             {{U"AB", 0, 0, 0, 36}, {U"C", 0, 36, 10, 18}, {U"D", 0, 0, 10 + sixth, 18}}},
        Case{"CodePage437", "\x8e\x99\x9a\x84\x94\x81\xe1\x82", {{U"ÄÖÜäöüßé", 0, 0, 0, 8 * 18}}},
        Case{"ResetGoesBackToPowerOn",
             "\x1b!\x20\x1b \x05\x1b"
             "3\x10\x1b@A\n",
             {{U"A", 0, 0, 0, 18}}},
        // Pages: a form feed, or a line that would start past the last line of the page.
        Case{"FormFeedBeginsANewPage",
             "AB\x0c"
             "C",
             {{U"AB", 0, 0, 0, 36}, {U"C", 0, 0, 0, 18, 1}}},
        Case{"FormFeedsWithNothingBetweenLeaveABlankPage",
             "A\x0c\x0c"
             "B",
             {{U"A", 0, 0, 0, 18}, {U"B", 0, 0, 0, 18, 2}}},
        Case{"LinePastTheBottomBeginsANewPage",
             "A\r\nB\r\nC\r\nD\r\nE",
             {{U"A", 0, 0, 0, 18},
              {U"B", 0, 0, 30, 18},
              {U"C", 0, 0, 60, 18},
              {U"D", 0, 0, 90, 18},
              {U"E", 0, 0, 0, 18, 1}}},
        Case{"FeedPastTheBottomBeginsANewPage",
             "A\x1bJ\x64"
             "B",
             {{U"A", 0, 0, 0, 18}, {U"B", 0, 0, 0, 18, 1}}},
        // The right margin, 80 columns at 10 cpi: the character that does not fit begins the next line.
        Case{"RightMarginWraps", a80 + "BC", {{u80, 0, 0, 0, 80 * 18}, {U"BC", 0, 0, sixth, 36}}},
        Case{"RightMarginWrapsDoubleWidth",
             "\x1bW\x01" + a80.substr(40) + "B",
             {{u80.substr(40), 32, 0, 0, 80 * 18}, {U"B", 32, 0, sixth, 36}}},
        Case{"RightMarginWrapsCondensed",
             "\x0f" + a80 + a80 + "B",
             {{std::u32string(137, U'A'), 4, 0, 0, 137 * 10.5},
              {std::u32string(23, U'A') + U"B", 4, 0, sixth, 24 * 10.5}}},
        // Backspace: one character of the pitch, extra space included, or the last proportional one.
        Case{"Backspace",
             "AB\x08"
             "C",
             {{U"AB", 0, 0, 0, 36}, {U"C", 0, 18, 0, 18}}},
        Case{"BackspaceWithExtraSpaceInDoubleWidth",
             "\x1b \x02\x0e"
             "AB\x08"
             "C",
             {{U"AB", 32, 0, 0, 80}, {U"C", 32, 40, 0, 40}}},
        Case{"BackspaceProportional",
             "\x1bp\x01"
             "AB\x08"
             "C",
             {{U"AB", 2, 0, 0, 31}, {U"C", 2, 15, 0, 17}}},
        Case{"BackspaceStopsAtTheLeftMargin",
             "\x08"
             "A\r\x08"
             "B",
             {{U"A", 0, 0, 0, 18}, {U"B", 0, 0, 0, 18}}},
        // Tab stops every 8 characters at 10 cpi, whatever the pitch; none past column 73.
        Case{"Tab", "A\tB\t\tC", {{U"A", 0, 0, 0, 18}, {U"B", 0, 144, 0, 18}, {U"C", 0, 432, 0, 18}}},
        Case{"TabStopsKeepTheirPlaceInElite",
             "\x1bM"
             "A\tB",
             {{U"A", 1, 0, 0, 15}, {U"B", 1, 144, 0, 15}}},
        Case{"NoTabStopPastTheLast",
             "\x1b$\xb2\x01"
             "A\tB",
             {{U"A", 0, 1302, 0, 18}, {U"B", 0, 1320, 0, 18}}},
        // Condensed and double width by control bytes.
        Case{"ShiftInCondensedDc2Ends",
             "\x0f"
             "A\x12"
             "B",
             {{U"A", 4, 0, 0, 10.5}, {U"B", 0, 10.5, 0, 18}}},
        Case{"EscShiftInCondensed",
             "\x1b\x0f"
             "A",
             {{U"A", 4, 0, 0, 10.5}}},
        Case{"ShiftOutDoubleWidthDc4Ends",
             "\x0e"
             "A\x14"
             "B",
             {{U"A", 32, 0, 0, 36}, {U"B", 0, 36, 0, 18}}},
        Case{"ShiftOutEndsWithTheLine",
             "\x1b\x0e"
             "A\r"
             "B\nC",
             {{U"A", 32, 0, 0, 36}, {U"B", 32, 0, 0, 36}, {U"C", 0, 0, sixth, 18}}},
        Case{"EscWStaysOverLineEnds",
             "\x1bW1"
             "A\r\nB\x14"
             "C\x1bW0"
             "D",
             {{U"A", 32, 0, 0, 36}, {U"B", 32, 0, sixth, 36}, {U"C", 32, 36, sixth, 36}, {U"D", 0, 72, sixth, 18}}},
        Case{"EscWOtherParameterIgnored",
             "\x1bW\x05"
             "A",
             {{U"A", 0, 0, 0, 18}}},
        // The single mode commands.
        Case{"BoldOnOff",
             "\x1b"
             "EA\x1b"
             "FB",
             {{U"A", 8, 0, 0, 18}, {U"B", 0, 18, 0, 18}}},
        Case{"DoubleStrikeOnOff",
             "\x1bG"
             "A\x1bH"
             "B",
             {{U"A", 16, 0, 0, 18}, {U"B", 0, 18, 0, 18}}},
        Case{"ItalicOnOff",
             "\x1b"
             "4A\x1b"
             "5B",
             {{U"A", 64, 0, 0, 18}, {U"B", 0, 18, 0, 18}}},
        Case{"UnderlineOnOff",
             "\x1b-\x01"
             "A\x1b-0B",
             {{U"A", 128, 0, 0, 18}, {U"B", 0, 18, 0, 18}}},
        Case{"ProportionalOnOff",
             "\x1bp1"
             "A\x1bp\x00"s
             "B",
             {{U"A", 2, 0, 0, 15}, {U"B", 0, 15, 0, 18}}},
        Case{"PitchTwelveFifteenTen",
             "\x1bM"
             "A\x1bg"
             "B\x1b"
             "0\x1bP"
             "C",
             {{U"A", 1, 0, 0, 15}, {U"B", 256, 15, 0, 12}, {U"C", 0, 27, 0, 18}}},
        Case{"MasterSelectEndsFifteen",
             "\x1bg\x1b!\x00"s
             "A",
             {{U"A", 0, 0, 0, 18}}},
        // The absolute position, in 1/60 inch from the left margin; none past the right margin.
        Case{"AbsolutePosition",
             "AB\x1b$\x01\x00"s
             "C\x1b$\x0a\x00"s
             "D",
             {{U"AB", 0, 0, 0, 36}, {U"C", 0, 3, 0, 18}, {U"D", 0, 30, 0, 18}}},
        Case{"AbsolutePositionPastTheMarginIgnored",
             "A\x1b$\xe1\x01"
             "B",
             {{U"A", 0, 0, 0, 18}, {U"B", 0, 18, 0, 18}}},
        // Other bytes and codes: skipped by their length.
        Case{"OtherControlBytesAreOneByte",
             "A\x07"
             "B\x7f"
             "C\x1c"
             "D\x00"s
             "E",
             {{U"A", 0, 0, 0, 18},
              {U"B", 0, 18, 0, 18},
              {U"C", 0, 36, 0, 18},
              {U"D", 0, 54, 0, 18},
              {U"E", 0, 72, 0, 18}}},
        Case{"UnknownEscapeTakesItsCommandByte", "\x1bzA", {{U"A", 0, 0, 0, 18}}},
        Case{"ParametersAreNotText",
             "\x1bx\x01"
             "B\x1bt\x01"
             "C",
             {{U"B", 0, 0, 0, 18}, {U"C", 0, 18, 0, 18}}},
        Case{"DotGraphicsAreSkippedWhole",
             "\x1bK\x03\x00"s
             "ABCD",
             {{U"D", 0, 0, 0, 18}}},
        Case{"BitImageByItsDensity",
             "\x1b*\x27\x02\x00"s
             "ABCDEF"
             "G"
             "\x1b*\x00\x01\x00"s
             "HI",
             {{U"G", 0, 0, 0, 18}, {U"I", 0, 18, 0, 18}}},
        Case{"ExtendedCommandByItsLength",
             "\x1b(U\x01\x00\x0a"s
             "A",
             {{U"A", 0, 0, 0, 18}}},
        Case{"TabStopsEndAtNul",
             "\x1b"
             "D\x08\x10\x00"s
             "A",
             {{U"A", 0, 0, 0, 18}}},
        Case{"PageLengthInInches",
             "\x1b"
             "C\x00\x0b"s
             "A\x1b"
             "C\x42"
             "B",
             {{U"A", 0, 0, 0, 18}, {U"B", 0, 18, 0, 18}}},
        Case{"UserCharactersByTheirColumns",
             "\x1b&\x00\x41\x42"s
             "\x00\x01\x00"
             "abc"
             "\x00\x02\x00"
             "defghi"
             "Z",
             {{U"Z", 0, 0, 0, 18}}},
        Case{"CutOffAfterEsc", "A\x1b", {{U"A", 0, 0, 0, 18}}},
        Case{"CutOffBeforeTheParameter", "A\x1b!", {{U"A", 0, 0, 0, 18}}},
        Case{"CutOffInsideGraphics",
             "A\x1bK\x05\x00"s
             "BCD",
             {{U"A", 0, 0, 0, 18}}},
        Case{"CutOffInsideALength", "A\x1b*\x27\x01", {{U"A", 0, 0, 0, 18}}},
        Case{"CutOffTabStops",
             "A\x1b"
             "D\x08\x10",
             {{U"A", 0, 0, 0, 18}}},
        Case{"CutOffUserCharacters",
             "A\x1b&\x00\x41\x41\x00\x05\x00"s
             "ab",
             {{U"A", 0, 0, 0, 18}}},
        Case{"HugeLengthCutOff",
             "A\x1b(X\xff\xff"
             "BC",
             {{U"A", 0, 0, 0, 18}}},
        Case{"EmptyJob", "", {}}),
    [](const auto& p) { return std::string(p.param.name); });

// Any bytes at all: every character is printed inside the margins and above the bottom,
// on pages in order, each line in order down its page.
TEST(EscpAnyBytes, StayInsideThePageInOrder) {
    // Text with control bytes and the commands the reader acts on, with small parameters.
    const std::string commands = "!3 EFGH45-pMPg02A+JW$@\x0e\x0f";
    std::mt19937 random(16);
    std::string job;
    while (job.size() < (1u << 18)) {
        const unsigned r = random() % 10;
        if (r == 0)
            job += "\x1b"s + commands[random() % commands.size()] + static_cast<char>(random() % 4) +
                   static_cast<char>(random() % 4);
        else
            job += static_cast<char>(r == 1 ? random() % 32 : 32 + random() % 224);
    }
    const auto printed = kr::interpretEscp(job, digitWidth, kPageLength);
    ASSERT_GT(printed.size(), 1000u);
    for (size_t i = 0; i < printed.size(); ++i) {
        const kr::PrintedText& t = printed[i];
        ASSERT_GE(t.x, 0);
        ASSERT_LE(t.x + t.advance(), kr::rightMargin + 1e-6) << "piece " << i;
        ASSERT_GE(t.y, 0);
        ASSERT_LT(t.y, kPageLength) << "piece " << i;
        if (i > 0) {
            const kr::PrintedText& before = printed[i - 1];
            ASSERT_TRUE(t.page > before.page || (t.page == before.page && t.y >= before.y)) << "piece " << i;
        }
    }
}

// Condensed proportional advances do not add up exactly: backspacing over them all ends
// at the left margin itself, not a rounding error to its left.
TEST(EscpBackspace, OverCondensedProportionalTextEndsAtTheMargin) {
    const auto printed = kr::interpretEscp(
        "\x0f\x1bp\x01"
        "GGG\x08\x08\x08"
        "EEEEEEE" +
            std::string(7, '\x08') + "D",
        digitWidth, kPageLength);
    ASSERT_EQ(printed.size(), 3u);
    EXPECT_GE(printed[1].x, 0);
    EXPECT_GE(printed[2].x, 0);
}

// The address print-out as the printer gets it: the sender line in condensed bold with
// extra space, the address proportional, the postcode in bold double width.
TEST(EscpPrintout, LinesAndModes) {
    const std::string job =
        "\x1b!\x0c\r\n\x1b \x03\r\n\x1b"
        "3\x00\r\n"s
        "FIRMA-ZEDL  KASTANIENWEG 4  10101 ORT\r\n\x1b"
        "3\x17\r\n\r\n\x1b!\x02\r\nAN\r\nMEIER\r\n"
        "HAUPTSTR. 1\r\n\r\n\x1b!\x28"
        "70173\x1b!\x02 STUTTGART\r\n";
    const auto printed = kr::interpretEscp(job, kr::proportionalWidth, 10000);
    ASSERT_EQ(printed.size(), 6u);
    EXPECT_EQ(printed[0].text, U"FIRMA-ZEDL  KASTANIENWEG 4  10101 ORT");
    EXPECT_EQ(printed[0].mode, 12);
    EXPECT_DOUBLE_EQ(printed[0].y, 60);  // two lines of 1/6 inch, then spacing 0
    EXPECT_DOUBLE_EQ(printed[0].advance(), 37 * 13.5);
    EXPECT_EQ(printed[1].text, U"AN");
    EXPECT_DOUBLE_EQ(printed[1].y, 60 + 3 * 23);
    EXPECT_EQ(printed[3].text, U"HAUPTSTR. 1");
    EXPECT_DOUBLE_EQ(printed[3].y, 60 + 5 * 23);
    EXPECT_EQ(printed[4].text, U"70173");
    EXPECT_EQ(printed[4].mode, 40);
    EXPECT_DOUBLE_EQ(printed[4].y, 60 + 7 * 23);
    EXPECT_DOUBLE_EQ(printed[4].advance(), 5 * 42);
    EXPECT_EQ(printed[5].text, U" STUTTGART");
    EXPECT_DOUBLE_EQ(printed[5].x, 5 * 42);
    // The proportional font's own widths with the 3 units between characters: an I is
    // narrower than an M.
    EXPECT_LT(kr::proportionalWidth(U'I', 2), kr::proportionalWidth(U'M', 2));
    EXPECT_DOUBLE_EQ(printed[1].advances[1], kr::proportionalWidth(U'N', 2) + 3);
}

}  // namespace
