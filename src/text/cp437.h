#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kr {

// The glyph a code page 437 byte shows on the PC screen (0 shows as a blank).
char32_t cp437ToUnicode(uint8_t code);

// The code page 437 byte of a typed character, or -1 where the code page lacks it.
int unicodeToCp437(char32_t ch);

// A code page 437 glyph (below U+10000) in UTF-8, after out.
void appendUtf8(std::string& out, char32_t ch);

// The text as the screen shows it, in UTF-8: every byte becomes its glyph, so that
// no byte of the text comes out as a control character (0 as a blank).
std::string cp437ToUtf8(std::string_view text);

// The glyphs of code page 437 that the frame and the list window are drawn with.
enum Cp437Glyph : uint8_t {
    glyphArrowUp = 24,
    glyphArrowDown = 25,
    glyphShade = 177,  // the scroll bar's track
    glyphBlock = 219,  // its thumb
    glyphDoubleVertical = 186,
    glyphDoubleTopRight = 187,
    glyphDoubleBottomRight = 188,
    glyphDoubleBottomLeft = 200,
    glyphDoubleTopLeft = 201,
    glyphDoubleHorizontal = 205,
};

// A plain ASCII stand-in for terminals whose locale cannot show the glyphs.
char cp437ToAscii(uint8_t code);

}  // namespace kr
