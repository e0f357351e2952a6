#pragma once
#include <cstdint>

#include "console/console.h"

namespace kr {

// The signed code of a keystroke: its byte, or for an extended key its scan code minus 65.
using KeyCode = int16_t;

inline KeyCode keyCode(const Keystroke& k) {
    if (k.empty()) return 0;
    unsigned char first = static_cast<unsigned char>(k.front());
    if (first != 0) return first;
    return static_cast<KeyCode>(static_cast<unsigned char>(k.back()) - 65);
}

}  // namespace kr
