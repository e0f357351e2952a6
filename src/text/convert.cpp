#include "text/convert.h"

#include <locale.h>
#include <stdlib.h>

#include <climits>
#include <cmath>
#include <cstdio>

namespace kr {
namespace {

bool skipped(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int digitValue(int c, int base) {
    int d = -1;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
    return d < base ? d : -1;
}

// The number text in the C locale's form, whatever locale the terminal set up:
// in a German locale strtod alone would stop at the point.
double decimalValue(const std::string& text) {
    static locale_t plain = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return strtod_l(text.c_str(), nullptr, plain);
}

// Halves to the even neighbour; exact, since x - floor(x) is.
double nearestEven(double x) {
    if (!std::isfinite(x)) return x;
    double below = std::floor(x), rest = x - below;
    if (rest > 0.5) return below + 1;
    if (rest < 0.5) return below;
    return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

// A number's text, read from the left; blanks between its characters are skipped.
struct NumberReader {
    std::string_view text;
    size_t i = 0;

    int peek() {
        while (i < text.size() && skipped(text[i])) ++i;
        return i < text.size() ? static_cast<unsigned char>(text[i]) : -1;
    }
    // Takes the next character if it is one of these.
    bool take(std::string_view these) {
        const int c = peek();
        if (c < 0 || these.find(static_cast<char>(c)) == std::string_view::npos) return false;
        ++i;
        return true;
    }
    // Appends the decimal digits that follow; false when there is none.
    bool digitsInto(std::string& to) {
        bool any = false;
        for (int c; (c = peek()) >= '0' && c <= '9'; ++i) {
            to += static_cast<char>(c);
            any = true;
        }
        return any;
    }
};

// What follows an &: octal digits, or after H hexadecimal ones (O for octal may stand before them).
double radixNumber(NumberReader& r) {
    const int base = r.take("Hh") ? 16 : 8;
    if (base == 8) r.take("Oo");
    double value = 0;
    for (int d; (d = digitValue(r.peek(), base)) >= 0; ++r.i) value = value * base + d;
    return value;
}

// What follows the E or D of an exponent: a sign and digits, as strtod reads them; empty
// without a digit.
std::string exponentOf(NumberReader& r) {
    std::string exponent = "e";
    const int sign = r.peek();
    if (r.take("+-")) exponent += static_cast<char>(sign);
    return r.digitsInto(exponent) ? exponent : std::string();
}

}  // namespace

double numberFromText(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size() && skipped(text[begin])) ++begin;
    NumberReader r{text.substr(begin, 128)};
    if (r.take("&")) return radixNumber(r);

    std::string number;
    if (r.peek() == '-') number += '-';
    r.take("+-");
    bool anyDigit = r.digitsInto(number);
    if (r.take(".")) {
        number += '.';
        anyDigit = r.digitsInto(number) || anyDigit;
    }
    if (!anyDigit) return 0;
    if (r.take("EeDd")) number += exponentOf(r);
    const double value = decimalValue(number);
    return value == 0 ? 0.0 : value;  // no negative zero from "-0"
}

std::string textFromNumber(long value) { return (value < 0 ? "" : " ") + std::to_string(value); }

std::string formatNumber(std::string_view picture, double value) {
    // The field: the first "#" (or a point right before one) and the "#" and the
    // one point that follow it.
    size_t start = 0;
    while (start < picture.size() && !(picture[start] == '#' || (picture[start] == '.' && start + 1 < picture.size() &&
                                                                 picture[start + 1] == '#')))
        ++start;
    if (start == picture.size()) return std::string(picture);
    size_t end = start;
    bool point = false;
    size_t before = 0, after = 0;
    for (; end < picture.size(); ++end) {
        char p = picture[end];
        if (p == '#')
            ++(point ? after : before);
        else if (p == '.' && !point)
            point = true;
        else
            break;
    }

    const double rounded = nearestEven(value * std::pow(10.0, static_cast<double>(after)));
    const bool negative = rounded < 0;  // a value that rounds to 0 shows no sign
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", std::fabs(rounded));
    std::string digits = buf;
    if (digits.size() < after + 1) digits.insert(0, after + 1 - digits.size(), '0');
    std::string whole = digits.substr(0, digits.size() - after);
    const std::string fraction = digits.substr(digits.size() - after);
    if (whole == "0") whole.clear();

    std::string body = (negative ? "-" : "") + whole;
    if (body.size() <= before) {
        if (whole.empty() && body.size() < before) body += '0';
        body.insert(0, before - body.size(), ' ');
    } else {
        if (whole.empty()) body += '0';
        body.insert(0, 1, '%');
    }
    if (point) body += "." + fraction;
    return std::string(picture.substr(0, start)) + body + std::string(picture.substr(end));
}

long roundHalfEven(double value) {
    double r = nearestEven(value);
    if (std::isnan(r)) return 0;
    if (r >= static_cast<double>(LONG_MAX)) return LONG_MAX;
    if (r <= static_cast<double>(LONG_MIN)) return LONG_MIN;
    return static_cast<long>(r);
}

std::string dateText(const Date& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", d.month % 100, d.day % 100, d.year % 10000);
    return buf;
}

std::string isoTimeText(const LocalTime& t) {
    const int offset = t.utcOffsetMinutes < 0 ? -t.utcOffsetMinutes : t.utcOffsetMinutes;
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.date.year, t.date.month, t.date.day,
                  t.hour, t.minute, t.second, t.utcOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text;
}

}  // namespace kr
