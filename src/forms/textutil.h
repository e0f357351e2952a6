#pragma once
#include <string>

namespace kr {

// Removes the characters of code 0 to 32 at both ends; bytes of 128 and above stay.
void trimText(std::string& text);

// Lower-case letters become capitals, the German umlauts included; ß becomes "SS".
void upperCaseText(std::string& text);
// The length of the text after upperCaseText: ß counts twice.
int upperCasedLength(const std::string& text);

}  // namespace kr
