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

// A plain ASCII stand-in for terminals whose locale cannot show the glyphs.
char cp437ToAscii(uint8_t code);

}  // namespace kr
