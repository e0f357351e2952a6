// Lays out the demo drive: the creditor file, the bookkeeping's menu program that
// takes over on leaving, and an empty file that stands for the printer port.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "text/cp437.h"

namespace {

// The demo's texts in code page 437, through the program's own table; they hold no
// character of more than two UTF-8 bytes.
std::string cp437(const std::string& utf8) {
    // Builds the result one byte per character, which is what lets field() count columns in bytes:
    // MÜNCHEN is 8 bytes in UTF-8 and 7 here.
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        // The cast keeps a byte of 0x80 and above in the range 128 to 255; where char is signed it
        // would otherwise widen to a huge char32_t.
        char32_t ch = static_cast<unsigned char>(utf8[i]);
        // A byte of the form 110xxxxx leads a two-byte sequence: its low five bits go above the
        // low six of the next byte, which ++i consumes. Ü is C3 9C, so 3 << 6 | 0x1C gives 0xDC.
        // The length test keeps a lead byte at the very end from reading past the text. Longer
        // sequences are not joined; their bytes would be looked up singly.
        if ((ch & 0xE0) == 0xC0 && i + 1 < utf8.size()) ch = (ch & 0x1F) << 6 | (utf8[++i] & 0x3F);
        const int code = kr::unicodeToCp437(ch);
        // A negative code means that the table has no byte for the character; the question mark
        // still fills one column, so later text does not shift.
        out += code < 0 ? '?' : static_cast<char>(code);
    }
    return out;
}

// Gives exactly width bytes, with no terminator. The conversion comes before the cut, so width
// counts code page bytes and no character is split: "80802 MÜNCHEN" in 28 becomes 13 bytes and 15
// blanks. Longer text is cut without notice.
std::string field(const std::string& text, size_t width) {
    std::string t = cp437(text).substr(0, width);
    t.resize(width, ' ');
    return t;
}

// The accounts pass their banks' checks in the Bundesbank's directory but two, which
// show what --check-banks finds: MAIER ELEKTRO's account has a digit mistyped (6677004
// passes), and MALERBETRIEB MENZEL's bank code is mistyped (86055592 is the bank's).
struct Creditor {
    // One row of the table below, its texts in UTF-8 as the source holds them. The rows are filled
    // by position and every member has the same type, so the compiler would not notice two swapped
    // values.
    const char *key, *name, *phone, *street, *town, *account, *bankCode, *bank, *customer;
};

// The keys ascend, and main writes the records in just this order. A row may be added at the end
// without changing a count elsewhere, since both the loop and the closing message take their
// number from the array.
const Creditor creditors[] = {
    {"70001", "MÜLLER BÜROBEDARF GMBH", "089/5523190", "LEOPOLDSTRASSE 114", "80802 MÜNCHEN", "4711008150", "70050000",
     "BAYERISCHE LANDESBANK", "K-10023"},
    {"70002", "BAUER TRANSPORTE KG", "0911/447120", "FÜRTHER STRASSE 8", "90429 NÜRNBERG", "20034551", "76050101",
     "SPARKASSE NÜRNBERG", "BT-4471"},
    {"70003", "MEIER & SÖHNE HOLZHANDEL", "07531/22876", "SEESTRASSE 3", "78462 KONSTANZ", "3308913", "69050001",
     "SPARKASSE BODENSEE", "M-220"},
    {"70004", "SCHNEIDER IT-SERVICE", "0221/9012345", "AACHENER STRASSE 201", "50931 KÖLN", "1122334459", "37050198",
     "SPARKASSE KÖLNBONN", "SIT-0815"},
    {"70005", "MAIER ELEKTRO KG", "0711/6402211", "KÖNIGSTRASSE 27", "70173 STUTTGART", "6677001", "60050101",
     "LANDESBANK STUTTGART", "E-3301"},
    {"70006", "FISCHER GEBÄUDEREINIGUNG", "040/3987712", "ELBCHAUSSEE 45", "22763 HAMBURG", "99001232", "20050550",
     "HAMBURGER SPARKASSE", "FG-17"},
    {"70007", "MÜNCHNER PAPIERWERKE AG", "089/3017720", "DACHAUER STRASSE 90", "80335 MÜNCHEN", "500600", "70020270",
     "HYPOVEREINSBANK", "PW-2024"},
    {"70008", "WEBER VERPACKUNGEN", "0351/4418800", "PRAGER STRASSE 2", "01069 DRESDEN", "3120040", "85050300",
     "OSTSÄCHSISCHE SPARKASSE", "WV-9"},
    {"70009", "MERTENS DRUCKEREI", "0231/5577330", "HÖRDER BAHNHOFSTR. 6", "44263 DORTMUND", "771236", "44050199",
     "SPARKASSE DORTMUND", "D-1190"},
    {"70010", "WAGNER WERKZEUGE GMBH", "0621/1290034", "AUGUSTAANLAGE 12", "68165 MANNHEIM", "4400887", "67050505",
     "SPARKASSE RHEIN NECKAR", "WW-301"},
    {"70011", "MÖBEL MANN GMBH", "0511/8812340", "PODBIELSKISTRASSE 33", "30163 HANNOVER", "12121215", "25050180",
     "SPARKASSE HANNOVER", "MM-77"},
    {"70012", "BECKER ENERGIE", "0421/3367780", "AM WALL 120", "28195 BREMEN", "9988775", "29050101",
     "SPARKASSE BREMEN", "BE-5"},
    {"70013", "METALLBAU MOSER", "08031/40123", "KUFSTEINER STRASSE 71", "83022 ROSENHEIM", "2300457", "71150000",
     "SPARKASSE ROSENHEIM", "MB-12"},
    {"70014", "HOFFMANN KOPIERSYSTEME", "069/2445601", "HANAUER LANDSTR. 150", "60314 FRANKFURT", "80045001",
     "50050201", "FRANKFURTER SPARKASSE", "HK-4040"},
    {"70015", "MARKTKAUF GROSSHANDEL", "0521/9661200", "HERFORDER STRASSE 45", "33602 BIELEFELD", "7012008", "48050161",
     "SPARKASSE BIELEFELD", "MG-88"},
    {"70016", "SCHULZ GETRÄNKE", "030/6125590", "SONNENALLEE 211", "12059 BERLIN", "5544330", "10050000",
     "BERLINER SPARKASSE", "SG-3"},
    {"70017", "MALERBETRIEB MENZEL", "0341/2250871", "KARL-LIEBKNECHT-STR. 9", "04107 LEIPZIG", "1100220", "86055599",
     "SPARKASSE LEIPZIG", "MM-1402"},
    {"70018", "KOCH STEUERBERATUNG", "0201/7790012", "RÜTTENSCHEIDER STR. 60", "45130 ESSEN", "3003003", "36050105",
     "SPARKASSE ESSEN", "ST-61"},
    {"70019", "MEDIENHAUS MÜNSTER", "0251/4901233", "PRINZIPALMARKT 21", "48143 MÜNSTER", "6060602", "40050150",
     "SPARKASSE MÜNSTERLAND", "MH-9"},
    {"70020", "RICHTER BÜROMÖBEL", "0361/5508822", "ANGER 44", "99084 ERFURT", "2211009", "82051000",
     "SPARKASSE MITTELTHÜRINGEN", "RB-700"},
    {"70021", "MÜHLENBECK LOGISTIK", "0381/4440090", "LANGE STRASSE 5", "18055 ROSTOCK", "8123454", "13050000",
     "OSTSEESPARKASSE ROSTOCK", "ML-2"},
    {"70022", "KLEIN SOFTWARE GMBH", "0681/9385500", "BAHNHOFSTRASSE 99", "66111 SAARBRÜCKEN", "4455661", "59050101",
     "SPARKASSE SAARBRÜCKEN", "KS-1"},
    {"70023", "MOTOREN MAYER OHG", "0821/3402277", "MAXIMILIANSTRASSE 18", "86150 AUGSBURG", "9090903", "72050000",
     "STADTSPARKASSE AUGSBURG", "MOT-45"},
    {"70024", "WOLF HAUSTECHNIK", "0761/2780044", "KAISER-JOSEPH-STR. 240", "79098 FREIBURG", "1357910", "68050101",
     "SPARKASSE FREIBURG", "WH-12"},
    {"70025", "MARX & PARTNER TELEFONBAU", "0631/3611500", "MARKTSTRASSE 13", "67655 KAISERSLAUTERN", "2468023",
     "54050220", "SPARKASSE KAISERSLAUTERN", "MP-3"},
    {"70026", "NEUMANN KAFFEEDIENST", "0234/6120099", "KORTUMSTRASSE 50", "44787 BOCHUM", "7531973", "43050001",
     "SPARKASSE BOCHUM", "NK-10"},
    {"70027", "MÜLLER & KÜHN SPEDITION", "0961/4012001", "FRAUENRICHTER STR. 7", "92637 WEIDEN", "1212000", "75350000",
     "SPARKASSE OBERPFALZ NORD", "MK-505"},
    {"70028", "SCHWARZ ARBEITSSCHUTZ", "0451/7993311", "BREITE STRASSE 66", "23552 LÜBECK", "3434347", "23050101",
     "SPARKASSE ZU LÜBECK", "SA-8"},
    {"70029", "MEYER VERSICHERUNGSMAKLER", "0441/2170808", "LANGE STRASSE 2", "26122 OLDENBURG", "5656566", "28050100",
     "LANDESSPARKASSE OLDENBURG", "MV-31"},
    {"70030", "ZIMMERMANN REISEN", "0541/3308844", "GROSSE STRASSE 21", "49074 OSNABRÜCK", "8989899", "26550105",
     "SPARKASSE OSNABRÜCK", "ZR-6"},
    {"70031", "MAURER BAUSTOFFE", "0951/9622100", "LUITPOLDSTRASSE 4", "96052 BAMBERG", "4040408", "77050000",
     "SPARKASSE BAMBERG", "MB-900"},
    {"70032", "KRÜGER REIFENDIENST", "0391/5431200", "BREITER WEG 180", "39104 MAGDEBURG", "6070809", "81053272",
     "STADTSPARKASSE MAGDEBURG", "KR-14"},
    {"70033", "MÜLLERSCHÖN ETIKETTEN", "0911/9345670", "ALLERSBERGER STR. 185", "90461 NÜRNBERG", "1010107", "76050101",
     "SPARKASSE NÜRNBERG", "ME-2"},
    {"70034", "HARTMANN LABORBEDARF", "0931/3567112", "JULIUSPROMENADE 64", "97070 WÜRZBURG", "2020204", "79050000",
     "SPARKASSE MAINFRANKEN", "HL-71"},
    {"70035", "MAGNUS DATENTECHNIK", "0228/9151300", "KÖLNSTRASSE 77", "53111 BONN", "3030301", "37050198",
     "SPARKASSE KÖLNBONN", "MD-404"},
};

// True only if the file was opened, written, closed and given its mode. Truncating matters on a
// second run: a longer older file would otherwise leave its tail behind.
bool writeFile(const std::string& path, const std::string& bytes, mode_t mode) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Closing before the test pushes out what is still buffered, so a write that fails only then,
    // on a full disk for example, also turns the stream false.
    out.close();
    // The mode is set by chmod because the stream takes none; it is then exact whatever the umask,
    // and also applies to a file that existed before.
    return out && chmod(path.c_str(), mode) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kreditor_demo DIRECTORY\n");
        return 2;
    }
    std::string root = argv[1];
    // The results are not looked at: a directory that already exists makes mkdir fail harmlessly,
    // and one that could not be made shows when writeFile cannot open its file. Only the last
    // level of the path is created, so the parent must exist, and root has to come before its two
    // subdirectories.
    mkdir(root.c_str(), 0755);
    mkdir((root + "/fibu").c_str(), 0755);
    mkdir((root + "/glb").c_str(), 0755);

    std::string file;
    for (const Creditor& c : creditors) {
        // The widths add up to 258 bytes: 189 for the nine fields and 69 blanks for the rest.
        // Their order and widths are the file's layout, so a change to one moves everything after
        // it.
        std::string record = field(c.key, 5) + field(c.name, 40) + field(c.phone, 16) + field(c.street, 28) +
                             field(c.town, 28) + field(c.account, 12) + field(c.bankCode, 8) + field(c.bank, 40) +
                             field(c.customer, 12) + std::string(69, ' ');
        // Records follow each other with no separator, so a record's place comes from its number
        // alone: the third, 70003, starts at byte 516.
        file += record;
    }
    // A shell script in spite of its name, run through its first line. $(pwd) is left for the
    // shell to expand when the script runs, and the umlauts stay in UTF-8, as this text does not
    // pass through cp437().
    const std::string startExe =
        "#!/bin/sh\n"
        "# Stands for the bookkeeping's menu program, which takes over when kreditor is left.\n"
        "echo\n"
        "echo \"start.exe hat übernommen: Hauptmenü der Buchhaltung (Demo).\"\n"
        "echo \"Arbeitsverzeichnis: $(pwd)\"\n";
    // The first failure stops the rest, and files already written stay. The script needs 0755 to
    // be executable; printer.out is emptied on each run, so earlier print-outs in it are lost.
    bool ok = writeFile(root + "/fibu/0124.rel", file, 0644) && writeFile(root + "/glb/start.exe", startExe, 0755) &&
              writeFile(root + "/printer.out", "", 0644);
    if (!ok) {
        std::fprintf(stderr, "kreditor_demo: cannot write the demo drive in %s\n", root.c_str());
        return 1;
    }
    std::printf("Demo drive laid out in %s (%zu creditors).\n", root.c_str(), sizeof creditors / sizeof creditors[0]);
    return 0;
}
