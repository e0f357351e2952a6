// The model of what the program must do: the creditor file it starts with, and where
// a key moves the list window's mark.
#include <random>
#include <string>

#include "random_run.h"

namespace randomrun {

// A creditor file of a few dozen records: many names with M (the list scrolls), names
// that share beginnings, umlauts, control bytes, leading blanks, a name of 40 characters,
// a blank and a zero record; the rest of each record holds arbitrary bytes.
std::string creditorFileFor(std::mt19937_64& rng, bool longFile) {
    auto uniform = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    std::vector<std::string> names = {
        "MEIER",
        "MEIER & SOEHNE",
        "MEIERHOF GMBH",
        "MAIER ELEKTRO",
        "M\x9aLLER B\x9aROBEDARF",
        "M\x9aNCHNER PAPIER",
        "MERTENS DRUCK",
        "MOSER METALLBAU",
        "MARKTKAUF",
        "MENZEL MALER",
        "MEDIENHAUS",
        "MAYER MOTOREN",
        "MARX & PARTNER",
        "MEYER MAKLER",
        "MAURER BAUSTOFFE",
        "M\231BEL MANN",  // \231 is \x99, which would swallow the B
        "MANN",
        "M",
        "M\x07\x09\x0a\x0b\x0c\x0dSTEUER",
        "M\x1b\x1c\x1d\x1e\x1fKONTROLLE",
        std::string(40, 'M'),
        "BAUER TRANSPORTE",
        "BECKER ENERGIE",
        "SCHNEIDER IT",
        "FISCHER",
        "WEBER",
        "KOCH",
        "RICHTER",
        "\232BERSEE HANDEL",
        "\x8eRZTEBEDARF",
        "  LEER VORNE",
        "",
        "ZIMMERMANN",
        "WOLF",
        "KLEIN",
        "mueller klein",
        "SCHULZ \xe1TRASSE",
    };
    std::shuffle(names.begin(), names.end(), rng);
    names.resize(static_cast<size_t>(uniform(26, static_cast<int>(names.size()))));
    if (longFile) {
        // Now and then a file longer than the 400 records a search reads, with more
        // names of one beginning than the list holds.
        for (int i = static_cast<int>(names.size()); i < 460; ++i)
            names.push_back(i % 7 ? "MASSE " + std::to_string(i) : "ANDERE " + std::to_string(i));
    }
    auto digits = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + uniform(0, 9));
        return s;
    };
    auto anyBytes = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>(uniform(0, 255));
        return s;
    };
    std::string file;
    int key = 70000;
    for (const std::string& name : names) {
        if (uniform(0, 29) == 0) {  // a record nobody filled in
            file += std::string(RecordLength, '\0');
            continue;
        }
        std::string town = uniform(0, 5) == 0 ? std::string("AB") : digits(5) + " STADT " + digits(uniform(0, 3));
        std::string street = uniform(0, 7) == 0 ? anyBytes(28) : "WEG " + digits(uniform(1, 3));
        std::string r = padded(std::to_string(++key), 5) + padded(name, 40) + padded("0" + digits(9), 16) +
                        padded(street, 28) + padded(town, 28) + padded(digits(uniform(0, 12)), 12) +
                        padded(digits(uniform(0, 8)), 8) + padded("BANK " + digits(2), 40) +
                        padded("K-" + digits(uniform(0, 4)), 12) + anyBytes(69);
        file += r;
    }
    if (uniform(0, 4) == 0) file += anyBytes(uniform(1, 257));  // a torn last record
    return file;
}

ListOutcome listStep(int n, int visible, ListView v, int code, const kr::Keystroke& k) {
    if (n < 10 && code >= kr::codeDigit1 && code <= kr::codeDigit9) {
        const int d = k.size() == 1 ? k[0] - '0' : 0;  // an extended key reads as no number
        if (d <= n) return d >= 1 ? ListOutcome{ListOutcome::Take, v, d} : ListOutcome{ListOutcome::Cancel, v, 0};
    }
    int& F = v.first;
    int& S = v.selected;
    if (code == kr::codeHome) {
        F = S = 1;
    } else if (visible == n) {
        if (code == kr::codeDown && S < n) ++S;
        if (code == kr::codeUp && S > 1) --S;
    } else if (code == kr::codePgDn) {
        if (n > F + visible - 1) {
            F += visible - 1;
            S = std::min(S + visible - 1, n);
        }
    } else if (code == kr::codePgUp) {
        if (F > 1) {
            F = std::max(F - (visible - 1), 1);
            S = std::max(S - (visible - 1), 1);
        }
    } else if (code == kr::codeDown) {
        if (S < n) {
            if (S - F + 1 == visible) ++F;
            ++S;
        }
    } else if (code == kr::codeUp) {
        if (S > 1) {
            if (S == F) --F;
            --S;
        }
    }
    if (code == kr::codeEnter) return {ListOutcome::Take, v, S};
    if (code == kr::codeEsc) return {ListOutcome::Cancel, v, 0};
    return {ListOutcome::Stay, v, 0};
}

// Typed from a field's first character on, a text keeps this many: the place in it is a
}  // namespace randomrun
