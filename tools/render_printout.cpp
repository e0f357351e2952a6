// Draws a file of printer bytes as the pages the printer forms make of them:
//   kreditor_printout PRINTER-BYTES OUT.pdf     (what cups: and pdf: send, a page each)
//   kreditor_printout PRINTER-BYTES OUT.png     (a picture at 100 dpi, the pages one below the other)
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "printing/module/page/page.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kreditor_printout PRINTER-BYTES OUT.pdf|OUT.png\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    const std::string job{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string out = argv[2];
    if (out.size() > 4 && out.substr(out.size() - 4) == ".png") return kr::jobToPng(job, out) ? 0 : 1;
    const std::string pdf = kr::jobToPdf(job);
    std::ofstream file(out, std::ios::binary);
    file << pdf;
    return !pdf.empty() && file.flush() ? 0 : 1;
}
