#pragma once
#include "console/screen.h"

namespace kr {

// The program's colours, as the PC screen shows them.
inline constexpr Colours TextColours{15, 1};     // field texts, the title, messages: white on blue
inline constexpr Colours FrameColours{7, 1};     // the frame, the labels, the date: grey on blue
inline constexpr Colours WindowColours{15, 11};  // the list window and the frame's name: white on cyan
inline constexpr Colours SelectedColours{0, 7};  // the list's chosen line: black on grey
inline constexpr Colours ShadowColours{7, 0};    // the list window's shadow: grey on black
inline constexpr Colours MarkerColours{0, 0};    // a field's overflow marker ">": black on black

}  // namespace kr
