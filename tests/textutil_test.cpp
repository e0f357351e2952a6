#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/textutil.h"

namespace {

// Code page 437 bytes of the German letters.
const std::string ae = "\x84", oe = "\x94", ue = "\x81", AE = "\x8e", OE = "\x99", UE = "\x9a", sz = "\xe1";

struct TextCase {
    std::string in, out;
};

TEST(TextUtilTrim, Table) {
    const std::vector<TextCase> cases = {
        {"  7", "7"},
        {std::string(" \0 \0  ", 6), ""},
        {"", ""},
        {" A B ", "A B"},
        {std::string("M") + ue + "ller GmbH" + std::string(30, ' '), std::string("M") + ue + "ller GmbH"},
        {"\t\r\nX\x1f", "X"},
        {"\x21", "\x21"},
        // Bytes of 128 and above are letters of the code page, not blanks.
        {UE + "  " + sz, UE + "  " + sz},
        {"\xff ", "\xff"},
    };
    for (const auto& c : cases) {
        std::string t = c.in;
        kr::trimText(t);
        EXPECT_EQ(t, c.out) << "input of " << c.in.size() << " bytes";
    }
}

TEST(TextUtilUpperCase, Table) {
    const std::vector<TextCase> cases = {
        {"m" + ue + "ller", "M" + UE + "LLER"},
        {"wei" + sz, "WEISS"},
        {"stra" + sz + "e", "STRASSE"},
        {sz + sz, "SSSS"},
        {"", ""},
        {ae + oe + ue, AE + OE + UE},
        {"az AZ 09 @[`{", "AZ AZ 09 @[`{"},
        // Other letters of the code page stay as they are (e acute).
        {"\x82", "\x82"},
        {std::string("a\0b", 3), std::string("A\0B", 3)},
    };
    for (const auto& c : cases) {
        std::string t = c.in;
        kr::upperCaseText(t);
        EXPECT_EQ(t, c.out) << "input " << c.in;
    }
}

}  // namespace
