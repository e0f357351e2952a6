#pragma once
#include <string>
#include <string_view>

#include "platform/host.h"

namespace kr {

// The number a text reads as: blanks, tabs, CR and LF skipped anywhere, a sign,
// digits, one point, an E or D exponent, &H / &O (or & alone) for hexadecimal /
// octal. Only the first 128 characters after leading blanks count; no digits give 0.
double numberFromText(std::string_view text);

// A whole number with its sign place: " 7", "-3", " 0".
std::string textFromNumber(long value);

// A number through a picture: the first run of "#" with at most one "." is the
// number's field, every other character stands as it is ("### = " gives "  5 = ").
// Rounded to the places after the point, halves to the even neighbour; "%" in
// front of the whole number when it does not fit.
std::string formatNumber(std::string_view picture, double value);

// To the nearest whole number, halves to the even neighbour.
long roundHalfEven(double value);

// The date as the PC gives it: "MM-DD-YYYY".
std::string dateText(const Date& date);

// The time with its zone, ISO 8601: "2026-03-05T14:07:09+01:00".
std::string isoTimeText(const LocalTime& time);

}  // namespace kr
