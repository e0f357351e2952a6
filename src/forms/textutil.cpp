/*
 * Edits text in place, byte by byte in code page 437, where an umlaut or ß is one byte. Only ß
 * makes upperCaseText lengthen a text, so upperCasedLength can give the new length without
 * converting.
 */
#include "forms/textutil.h"

#include <algorithm>

namespace kr {
namespace {

// Without the cast, a signed char would make bytes from 128 up negative, and they would count as
// blank.
bool isBlankish(char c) { return static_cast<unsigned char>(c) <= 32; }

constexpr unsigned char SharpS = 225;  // code page 437's ß, which has no capital of its own

}  // namespace

void trimText(std::string& text) {
    auto first = std::find_if_not(text.begin(), text.end(), isBlankish);
    if (first == text.end()) {
        text.clear();
        return;
    }
    // A kept character exists here, so base() lands just past the last one.
    auto last = std::find_if_not(text.rbegin(), text.rend(), isBlankish).base();
    text = std::string(first, last);
}

void upperCaseText(std::string& text) {
    std::string out;
    out.reserve(text.size() + 4);
    for (char c : text) {
        unsigned char b = static_cast<unsigned char>(c);
        switch (b) {
        case 148: out += static_cast<char>(153); break;  // ö -> Ö
        case 132: out += static_cast<char>(142); break;  // ä -> Ä
        case 129: out += static_cast<char>(154); break;  // ü -> Ü
        case SharpS: out += "SS"; break;
        default: out += (b >= 'a' && b <= 'z') ? static_cast<char>(b - 32) : c; break;
        }
    }
    text = std::move(out);
}

int upperCasedLength(const std::string& text) {
    return static_cast<int>(text.size() +
                            static_cast<size_t>(std::count(text.begin(), text.end(), static_cast<char>(SharpS))));
}

}  // namespace kr
