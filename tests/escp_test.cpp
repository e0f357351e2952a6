// The ESC/P interpreter alone: byte sequences against what the printer prints, each
// run of text with its mode, where the head stood and how far it moved.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "printing/escp.h"
#include "printing/page.h"

namespace {

using namespace std::string_literals;

struct Printed {
    std::u32string text;
    int mode;
    double x, y, advance;
};

std::ostream& operator<<(std::ostream& o, const Printed& p) {
    std::string ascii;
    for (char32_t c : p.text) ascii += c < 128 ? static_cast<char>(c) : '?';
    return o << "{\"" << ascii << "\" mode " << p.mode << " at " << p.x << "," << p.y << " advance " << p.advance << "}";
}

bool operator==(const Printed& a, const Printed& b) {
    auto near = [](double u, double v) { return u - v < 1e-6 && v - u < 1e-6; };
    return a.text == b.text && a.mode == b.mode && near(a.x, b.x) && near(a.y, b.y) && near(a.advance, b.advance);
}

// A proportional font of the test's own: every character as wide as its code's last
// digit plus 10, so that the table can say where proportional text ends.
double digitWidth(char32_t ch, int) { return 10 + static_cast<double>(ch % 10); }

std::vector<Printed> interpret(const std::string& job) {
    std::vector<Printed> out;
    for (const kr::PrintedText& t : kr::interpretEscp(job, digitWidth)) out.push_back({t.text, t.mode, t.x, t.y, t.advance()});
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

INSTANTIATE_TEST_SUITE_P(
    Table, Escp,
    testing::Values(
        Case{"PowerOnTenCpi", "AB", {{U"AB", 0, 0, 0, 36}}},
        Case{"CrLfStartsTheNextLine", "AB\r\nC", {{U"AB", 0, 0, 0, 36}, {U"C", 0, 0, sixth, 18}}},
        Case{"LfAloneKeepsTheColumn", "AB\nC", {{U"AB", 0, 0, 0, 36}, {U"C", 0, 36, sixth, 18}}},
        Case{"CrAloneOverprints", "AB\rC", {{U"AB", 0, 0, 0, 36}, {U"C", 0, 0, 0, 18}}},
        Case{"Elite", "\x1b!\x01" "AB", {{U"AB", 1, 0, 0, 30}}},
        Case{"Condensed", "\x1b!\x04" "AB", {{U"AB", 4, 0, 0, 21}}},
        Case{"CondensedElite", "\x1b!\x05" "AB", {{U"AB", 5, 0, 0, 18}}},
        Case{"DoubleWidth", "\x1b!\x20" "AB", {{U"AB", 32, 0, 0, 72}}},
        Case{"CondensedDoubleWidth", "\x1b!\x24" "A", {{U"A", 36, 0, 0, 21}}},
        Case{"BoldItalicUnderlineKeepThePitch", "\x1b!\xd8" "A",
             {{U"A", 0xd8, 0, 0, 18}}},
        Case{"ExtraSpace", "\x1b \x03" "AB", {{U"AB", 0, 0, 0, 42}}},
        Case{"ExtraSpaceDoublesInDoubleWidth", "\x1b \x03\x1b!\x20" "A", {{U"A", 32, 0, 0, 42}}},
        Case{"ProportionalTakesTheFontsWidths", "\x1b!\x02" "AB", {{U"AB", 2, 0, 0, (10 + 5) + (10 + 6)}}},
        Case{"ProportionalCondensed", "\x1b!\x06" "A", {{U"A", 6, 0, 0, 15 * 10.5 / 18}}},
        Case{"ProportionalWithExtraSpace", "\x1b \x02\x1b!\x02" "A", {{U"A", 2, 0, 0, 15 + 2}}},
        Case{"ModeChangeSplitsTheLine", "AB\x1b!\x28" "12\x1b!\x02" "3",
             {{U"AB", 0, 0, 0, 36}, {U"12", 40, 36, 0, 72}, {U"3", 2, 108, 0, 11}}},
        Case{"LineSpacing", "\x1b" "3\x17" "A\r\nB\r\n\r\nC",
             {{U"A", 0, 0, 0, 18}, {U"B", 0, 0, 23, 18}, {U"C", 0, 0, 69, 18}}},
        Case{"NoLineSpacingStaysOnTheLine", "\x1b" "3\x00"s "A\r\nB", {{U"A", 0, 0, 0, 18}, {U"B", 0, 0, 0, 18}}},
        Case{"CodePage437", "\x8e\x99\x9a\x84\x94\x81\xe1\x82", {{U"ÄÖÜäöüßé", 0, 0, 0, 8 * 18}}},
        Case{"ResetGoesBackToPowerOn", "\x1b!\x20\x1b \x05\x1b" "3\x10\x1b@A\n",
             {{U"A", 0, 0, 0, 18}}},
        Case{"OtherControlBytesAreOneByte", "A\tB\x08" "C\x0e" "D\x7f" "E\x1c" "F",
             {{U"A", 0, 0, 0, 18}, {U"B", 0, 18, 0, 18}, {U"C", 0, 36, 0, 18}, {U"D", 0, 54, 0, 18},
              {U"E", 0, 72, 0, 18}, {U"F", 0, 90, 0, 18}}},
        Case{"UnknownEscapeTakesItsCommandByte", "\x1bzA\x1b" "EB",
             {{U"A", 0, 0, 0, 18}, {U"B", 0, 18, 0, 18}}},
        Case{"KnownEscapesWithoutParameters", "\x1b" "EA\x1b" "0B", {{U"A", 0, 0, 0, 18}, {U"B", 0, 18, 0, 18}}},
        Case{"ParametersAreNotText", "\x1b-\x01" "A\x1bx\x01" "B\x1bt\x01" "C",
             {{U"A", 0, 0, 0, 18}, {U"B", 0, 18, 0, 18}, {U"C", 0, 36, 0, 18}}},
        Case{"DotGraphicsAreSkippedWhole", "\x1bK\x03\x00"s "ABCD", {{U"D", 0, 0, 0, 18}}},
        Case{"BitImageByItsDensity", "\x1b*\x27\x02\x00"s "ABCDEF" "G" "\x1b*\x00\x01\x00"s "HI",
             {{U"G", 0, 0, 0, 18}, {U"I", 0, 18, 0, 18}}},
        Case{"ExtendedCommandByItsLength", "\x1b(U\x01\x00\x0a"s "A", {{U"A", 0, 0, 0, 18}}},
        Case{"TabStopsEndAtNul", "\x1b" "D\x08\x10\x00"s "A", {{U"A", 0, 0, 0, 18}}},
        Case{"PageLengthInInches", "\x1b" "C\x00\x0b"s "A\x1b" "C\x42" "B", {{U"A", 0, 0, 0, 18}, {U"B", 0, 18, 0, 18}}},
        Case{"UserCharactersByTheirColumns", "\x1b&\x00\x41\x42"s "\x00\x01\x00" "abc" "\x00\x02\x00" "defghi" "Z",
             {{U"Z", 0, 0, 0, 18}}},
        Case{"FormFeedEndsThePage", "A\x0c" "B", {{U"A", 0, 0, 0, 18}}},
        Case{"CutOffAfterEsc", "A\x1b", {{U"A", 0, 0, 0, 18}}},
        Case{"CutOffBeforeTheParameter", "A\x1b!", {{U"A", 0, 0, 0, 18}}},
        Case{"CutOffInsideGraphics", "A\x1bK\x05\x00"s "BCD", {{U"A", 0, 0, 0, 18}}},
        Case{"CutOffInsideALength", "A\x1b*\x27\x01", {{U"A", 0, 0, 0, 18}}},
        Case{"CutOffTabStops", "A\x1b" "D\x08\x10", {{U"A", 0, 0, 0, 18}}},
        Case{"CutOffUserCharacters", "A\x1b&\x00\x41\x41\x00\x05\x00"s "ab", {{U"A", 0, 0, 0, 18}}},
        Case{"HugeLengthCutOff", "A\x1b(X\xff\xff" "BC", {{U"A", 0, 0, 0, 18}}},
        Case{"EmptyJob", "", {}}),
    [](const auto& p) { return std::string(p.param.name); });

// The address print-out as the printer gets it: the sender line in condensed bold with
// extra space, the address proportional, the postcode in bold double width.
TEST(EscpPrintout, LinesAndModes) {
    const std::string job =
        "\x1b!\x0c\r\n\x1b \x03\r\n\x1b" "3\x00\r\n"s
        "FIRMA-ZEDL  KASTANIENWEG 4  10101 ORT\r\n\x1b" "3\x17\r\n\r\n\x1b!\x02\r\nAN\r\nMEIER\r\n"
        "HAUPTSTR. 1\r\n\r\n\x1b!\x28" "70173\x1b!\x02 STUTTGART\r\n";
    const auto printed = kr::interpretEscp(job, kr::proportionalWidth);
    ASSERT_EQ(printed.size(), 6u);
    EXPECT_EQ(printed[0].text, U"FIRMA-ZEDL  KASTANIENWEG 4  10101 ORT");
    EXPECT_EQ(printed[0].mode, 12);
    EXPECT_DOUBLE_EQ(printed[0].y, 60);            // two lines of 1/6 inch, then spacing 0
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
