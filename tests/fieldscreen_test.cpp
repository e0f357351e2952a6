/*
 * Checks how fields are put on the 25 by 80 screen, by calling zeroFillField and writeField and
 * reading back cells, cursor and attribute. zeroFillField is given only the text and finds its
 * place through the shared kr::ps().currentField, so that must be set before the call; writeField
 * is given row and column. Errors arrive through an installed trap that stores the number in
 * lastError, which a test clears before the call it checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/headless.h"
#include "forms/fields.h"
#include "forms/fieldscreen.h"
#include "platform/errors.h"
#include "shell/state.h"
#include "support.h"

namespace {

struct TextCase {
    std::string in, out;
};

// Row 19, column 16 follows from the field number set here, so the expected columns 16 to 23 hold
// only for this field.
struct FieldScreenZeroFill : kr::test::RunTest<> {
    void SetUp() override {
        RunTest::SetUp();
        kr::ps().currentField = kr::fieldBankCode;  // row 19, column 16
    }
    std::string row19(int col, int n) const {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>(c.screen.cell(19, col + i).ch);
        return s;
    }
};

// Zeros go in at the right up to eight characters, and the ninth is cut off. Leading blanks count
// as characters: "  12" has four, so four zeros follow. String and screen must agree.
TEST_F(FieldScreenZeroFill, Table) {
    const std::vector<TextCase> cases = {
        {"1234", "12340000"}, {"", "00000000"},         {"123456789", "12345678"},
        {"  12", "  120000"}, {"87654321", "87654321"},
    };
    for (const auto& tc : cases) {
        std::string t = tc.in;
        kr::zeroFillField(t);
        EXPECT_EQ(t, tc.out) << "input " << tc.in;
        EXPECT_EQ(row19(16, 8), tc.out);
    }
}

// The colours 4 and 2 are set first to show that the fill brings its own: 0x1F is background 1,
// foreground 15. It stays the current attribute afterwards.
TEST_F(FieldScreenZeroFill, WritesInWhiteOnBlueWithALineEnd) {
    c.screen.setColours(4, 2);
    std::string t = "5";
    kr::zeroFillField(t);
    for (int col = 16; col < 24; ++col) EXPECT_EQ(c.screen.cell(19, col).attr, 0x1F) << col;
    EXPECT_EQ(c.screen.cell(19, 24), kr::Cell{}) << "nothing written right of the eight digits";
    EXPECT_EQ(c.screen.cursorRow(), 20);
    EXPECT_EQ(c.screen.cursorCol(), 1);
    EXPECT_EQ(c.screen.attribute(), 0x1F);
}

int lastError = 0;
void recordError(int n) { lastError = n; }

// The trap returns, so the call goes on after the error: the text is still filled, but no cell
// changes.
TEST_F(FieldScreenZeroFill, NoFieldNumberWritesNothing) {
    kr::installErrorTrap(recordError);
    lastError = 0;
    kr::ps().currentField = -1;
    std::string t = "12";
    kr::zeroFillField(t);
    kr::installErrorTrap(nullptr);
    EXPECT_EQ(t, "12000000");
    EXPECT_EQ(lastError, kr::ErrIllegalCall);
    kr::Screen blank;
    for (int r = 1; r <= 25; ++r)
        for (int col = 1; col <= 80; ++col) ASSERT_EQ(c.screen.cell(r, col), blank.cell(r, col)) << r << "," << col;
}

using FieldScreenWriteField = kr::test::RunTest<>;

TEST_F(FieldScreenWriteField, ControlBytesShowAsCharacters) {
    c.screen.setCell(1, 1, kr::Cell{'Z', 0x07});
    c.screen.setColours(14, 4);
    // The zero byte is appended by itself because a string built from a plain literal would end
    // there. The twelve bytes take columns 10 to 21, leaving the cursor at 22.
    std::string text = std::string("\x07\x09\x0a\x0b\x0c\x0d\x1c\x1d\x1e\x1f", 10) + std::string(1, '\0') + "A";
    kr::writeField(5, 10, text);
    for (size_t i = 0; i < text.size(); ++i) {
        EXPECT_EQ(c.screen.cell(5, 10 + static_cast<int>(i)).ch, static_cast<uint8_t>(text[i])) << i;
        EXPECT_EQ(c.screen.cell(5, 10 + static_cast<int>(i)).attr, 0x4E) << i;
    }
    EXPECT_EQ(c.screen.cell(1, 1).ch, 'Z') << "a form feed in the text must not clear the screen";
    EXPECT_EQ(c.screen.beepsPending, 0);
    EXPECT_EQ(c.screen.cursorRow(), 5);
    EXPECT_EQ(c.screen.cursorCol(), 10 + static_cast<int>(text.size()));
    EXPECT_FALSE(c.screen.wrapPending());
}

// From column 78 there is room for A, B and C; D and E are dropped.
TEST_F(FieldScreenWriteField, StopsAtColumn80WithTheWrapPending) {
    kr::writeField(7, 78, "ABCDE");
    EXPECT_EQ(c.screen.charAt(7, 78), 'A');
    EXPECT_EQ(c.screen.charAt(7, 80), 'C');
    EXPECT_EQ(c.screen.charAt(8, 1), ' ') << "nothing wraps to the next row";
    EXPECT_EQ(c.screen.cursorRow(), 7);
    EXPECT_EQ(c.screen.cursorCol(), 80);
    EXPECT_TRUE(c.screen.wrapPending());
    // Ending exactly at column 80 also leaves the wrap pending, with the byte kept.
    kr::writeField(9, 80, "\x0d");
    EXPECT_EQ(c.screen.cell(9, 80).ch, 0x0d);
    EXPECT_TRUE(c.screen.wrapPending());
    // The next ordinary write goes on at the next row, as after any write.
    c.screen.write("x");
    EXPECT_EQ(c.screen.charAt(10, 1), 'x');
}

TEST_F(FieldScreenWriteField, EmptyTextOnlyPlacesTheCursor) {
    kr::writeField(3, 40, "");
    EXPECT_EQ(c.screen.cursorRow(), 3);
    EXPECT_EQ(c.screen.cursorCol(), 40);
    EXPECT_EQ(c.screen.cell(3, 40), kr::Cell{});
}

TEST_F(FieldScreenWriteField, PlaceOffTheScreenRaisesError5) {
    kr::installErrorTrap(recordError);
    // Each place lies just one step outside rows 1 to 25 or columns 1 to 80.
    for (auto [row, col] : std::vector<std::pair<int, int>>{{0, 1}, {26, 1}, {1, 0}, {1, 81}}) {
        lastError = 0;
        kr::writeField(row, col, "AB");
        EXPECT_EQ(lastError, kr::ErrIllegalCall) << row << "," << col;
    }
    kr::installErrorTrap(nullptr);
    EXPECT_EQ(c.screen.cursorRow(), 1);
    EXPECT_EQ(c.screen.cursorCol(), 1);
}

}  // namespace
