// Stub: replaced by the real conversions.
#include "console/convert.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>
namespace kr {
double numberFromText(std::string_view text) { return std::atof(std::string(text).c_str()); }
// A blank takes the place of the minus sign: 5 gives " 5", -5 gives "-5".
std::string textFromNumber(long value) { return (value < 0 ? "" : " ") + std::to_string(value); }
std::string formatNumber(std::string_view, double value) { return std::to_string(value); }
// lrint follows the current rounding mode; in the default one 2.5 gives 2 and 3.5 gives 4.
long roundHalfEven(double value) { return std::lrint(value); }
std::string dateText(const Date& d) {
    char buf[16];
    // The remainders bound each part, so the text fits buf.
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", d.month % 100, d.day % 100, d.year % 10000);
    return buf;
}
}  // namespace kr
