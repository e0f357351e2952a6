#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.h"

namespace kr {

// What the terminal's input bytes mean: a PC keystroke, a mouse report, a typed
// character that code page 437 lacks (the console beeps), or the terminal's answer
// to the program's question for its cursor style.
struct InputEvent {
    enum Kind { Key, Mouse, Refused, CursorStyle } kind = Key;
    Keystroke key;         // Key: one byte, or 0 and the scan code
                           // CursorStyle: the DECSCUSR number the terminal gave, as text
    int button = 0;        // Mouse: 0 left, 1 right, 2 middle; -1 none (an X10 release, which
                           // names no button, or a move with no button held)
    bool pressed = false;  // Mouse: a press (true) or a release (false); false for a move
    bool motion = false;   // Mouse: a move, button the one held; never a press or release
    int wheel = 0;         // Mouse: -1 a notch up, 1 a notch down (then no button)
    int row = 1, col = 1;  // Mouse: text row and column from 1
    bool operator==(const InputEvent&) const = default;
};

// Turns the bytes a terminal sends into PC keystrokes and mouse reports.
// A pure decoder: bytes and their arrival times in, events out; no terminal needed.
class InputDecoder {
public:
    static constexpr int64_t EscDelayMs = 25;

    InputDecoder();

    // Teaches the decoder a terminfo key sequence (kf1, kcuu1, kLFT5, ...). Sequences that
    // do not begin with Esc are ignored. A taught sequence means what terminfo says, also
    // where the built-in reading of its CSI form would say otherwise.
    void addSequence(const std::string& sequence, const Keystroke& key);

    // Typed characters come in a single-byte charset (Latin-1, ...), not in UTF-8:
    // byteChars gives the character of each byte, 0 where it stands for none.
    void useSingleByteCharset(const std::array<char32_t, 256>& byteChars);

    // Bytes that arrived at nowMs.
    void feed(std::string_view bytes, int64_t nowMs);

    // Every event complete at nowMs: a lone Esc (or an unfinished sequence) only once
    // EscDelayMs have passed since its last byte.
    std::vector<InputEvent> take(int64_t nowMs);

    // When take() must be called again to settle bytes still pending; -1 when none are.
    int64_t deadline() const;

private:
    void decode(bool settle);

    std::vector<std::pair<std::string, Keystroke>> sequences_;
    std::optional<std::array<char32_t, 256>> byteChars_;  // empty: UTF-8
    std::string pending_;                                 // an unfinished sequence or character
    int64_t lastArrival_ = 0;
    std::vector<InputEvent> ready_;  // decoded, not yet taken
};

// The terminfo capability names the terminal looks up, with the keystroke each stands for.
const std::vector<std::pair<const char*, Keystroke>>& terminfoKeys();

}  // namespace kr
