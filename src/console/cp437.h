#pragma once
#include <cstdint>

namespace kr {

// The glyph a code page 437 byte shows on the PC screen (0 shows as a blank).
char32_t cp437ToUnicode(uint8_t code);

// The code page 437 byte of a typed character, or -1 where the code page lacks it.
int unicodeToCp437(char32_t ch);

// A plain ASCII stand-in for terminals whose locale cannot show the glyphs.
char cp437ToAscii(uint8_t code);

}  // namespace kr
