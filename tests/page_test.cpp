// The page the PDF and picture forms draw: where the ink falls, how many pages the
// bytes fill, and what the PDF asks of a viewer, read back by tools of their own.
#include <cairo.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "printing/module/page/page.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// What a command prints on standard output, and its exit status.
std::pair<std::string, int> run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {"", -1};
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    const int status = ::pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The number of pages pdfinfo counts, or -1.
int pageCount(const fs::path& pdf) {
    const std::string info = run("pdfinfo '" + pdf.string() + "'").first;
    const size_t at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

class Page : public testing::Test {
protected:
    kr::test::TempDrive scratch;
    fs::path pdfOf(const std::string& job) {
        const fs::path file = scratch.path("job.pdf");
        kr::test::writeFile(file, kr::jobToPdf(job));
        return file;
    }
};

// The runs of a picture's rows, or of its columns within rows from to to, that hold ink,
// as [first, last] pairs.
using Runs = std::vector<std::pair<int, int>>;
Runs inkRuns(const fs::path& png, bool columns, int from = 0, int to = 1 << 30) {
    Runs runs;
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int lines = columns ? w : h, first = columns ? std::max(from, 0) : 0,
              last = columns ? std::min(to, h - 1) : w - 1;
    for (int i = 0; data && i < lines; ++i) {
        bool inked = false;
        for (int j = first; j <= last && !inked; ++j) {
            const unsigned char* px = data + static_cast<ptrdiff_t>(columns ? j : i) * stride +
                                      static_cast<ptrdiff_t>(4) * (columns ? i : j);  // B G R X
            inked = px[0] < 160 || px[1] < 160 || px[2] < 160;
        }
        if (!inked) continue;
        if (!runs.empty() && runs.back().second == i - 1)
            runs.back().second = i;
        else
            runs.push_back({i, i});
    }
    cairo_surface_destroy(s);
    return runs;
}

// ESC SP leaves a gap after each character: two full blocks, which fill their cells,
// touch without it and stand its width apart with it, each as wide as before.
TEST_F(Page, ExtraSpaceIsAGapNotWiderLetters) {
    constexpr double dpi = 360;  // 2 columns a 1/180 inch
    const fs::path png = scratch.path("gap.png");
    for (const int mode : {0, 4, 32}) {
        ASSERT_TRUE(
            kr::jobToPng("\x1b!"s + static_cast<char>(mode) + "\xdb\xdb", png.string(), dpi, kr::headTopPt + 12));
        const auto touching = inkRuns(png, true);
        ASSERT_EQ(touching.size(), 1u) << "mode " << mode;
        ASSERT_TRUE(kr::jobToPng("\x1b \x0a\x1b!"s + static_cast<char>(mode) + "\xdb\xdb", png.string(), dpi,
                                 kr::headTopPt + 12));
        const auto apart = inkRuns(png, true);
        ASSERT_EQ(apart.size(), 2u) << "mode " << mode;
        const int width = (touching[0].second - touching[0].first + 1) / 2;
        const int gap = apart[1].first - apart[0].second - 1;
        const int expectedGap = (mode & 32 ? 2 : 1) * 10 * 2;  // doubled in double width
        EXPECT_NEAR(gap, expectedGap, 2) << "mode " << mode;
        EXPECT_NEAR(apart[0].second - apart[0].first + 1, width, 2) << "mode " << mode << ": the letter widened";
    }
}

// Italic leans the upright face: a bar's top stands right of its foot.
TEST_F(Page, ItalicLeans) {
    const fs::path png = scratch.path("italic.png");
    for (const bool italic : {false, true}) {
        ASSERT_TRUE(kr::jobToPng(std::string(italic ? "\x1b"
                                                      "4"
                                                    : "") +
                                     "|",
                                 png.string(), 360, kr::headTopPt + 12));
        const Runs lines = inkRuns(png, false);
        ASSERT_EQ(lines.size(), 1u);
        const Runs head = inkRuns(png, true, lines[0].first, lines[0].first + 3);
        const Runs foot = inkRuns(png, true, lines[0].second - 3, lines[0].second);
        ASSERT_FALSE(head.empty());
        ASSERT_FALSE(foot.empty());
        const int lean = head[0].first - foot[0].first;
        if (italic)
            EXPECT_GT(lean, 5) << "an upright bar";  // 2.6 mm high at 12 degrees: about 0.55 mm, 7 columns
        else
            EXPECT_EQ(lean, 0);
    }
}

// Lines 23/180 inch apart never touch: the tallest letters (Å, É, Ä) under the
// deepest (brackets, descenders) leave blank rows between them in every mode.
TEST_F(Page, LinesAtTwentyThreeUnitsNeverTouch) {
    constexpr double dpi = 360;  // 2 rows a 1/180 inch
    const std::string tallAndDeep = "\x8f\x90\x8e\x99\x9a\x80gjpqy()|[]QJ_";
    for (const int mode : {0, 2, 4, 8, 10, 16, 32, 40, 64, 66, 128}) {
        const std::string job =
            "\x1b"
            "3\x17\x1b!"s +
            static_cast<char>(mode) + tallAndDeep + "\r\n" + tallAndDeep + "\r\n" + tallAndDeep + "\r\n";
        const fs::path png = scratch.path("lines.png");
        ASSERT_TRUE(kr::jobToPng(job, png.string(), dpi, kr::headTopPt + 30));
        const Runs bands = inkRuns(png, false);
        ASSERT_EQ(bands.size(), 3u) << "mode " << mode << ": the lines' ink runs together";
        const double mmPerRow = 25.4 / dpi;
        for (size_t i = 0; i < bands.size(); ++i) {
            const int rows = bands[i].second - bands[i].first + 1;
            EXPECT_LE(rows, 22 * 2 + 1) << "mode " << mode << ": a line's ink is higher than 22 of the 24 dots";
            if (i > 0) {
                const int gap = bands[i].first - bands[i - 1].second - 1;
                EXPECT_GE(gap, 1) << "mode " << mode;
                if (mode == 0 || mode == 2 || mode == 40)
                    std::printf("mode %3d: ink %.2f mm high, %.2f mm blank below the line above\n", mode,
                                rows * mmPerRow, gap * mmPerRow);
            }
        }
        // The first letter begins on the 25 mm alignment line, no further in than its side bearing.
        const int left = inkRuns(png, true).front().first;
        EXPECT_GE(left * mmPerRow, 25.0 - 0.05) << "mode " << mode;
        EXPECT_LE(left * mmPerRow, 25.6) << "mode " << mode;
        // The head's top pin prints the top of Å 45 mm from the top edge.
        EXPECT_NEAR(bands[0].first * mmPerRow, 45.0, 0.15) << "mode " << mode;
    }
}

// The PDF is sound after its incremental update, and its catalog asks not to be scaled.
TEST_F(Page, PdfAsksViewersNotToScaleIt) {
    const fs::path pdf = pdfOf(
        "\x1b!\x02"
        "AN\r\n");
    const auto [check, status] = run("qpdf --check '" + pdf.string() + "' 2>&1");
    EXPECT_EQ(status, 0) << check;
    EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
    // qpdf's rewritten document holds the newest catalog only.
    const auto [qdf, qdfStatus] = run("qpdf --qdf --object-streams=disable '" + pdf.string() + "' - 2>&1");
    ASSERT_EQ(qdfStatus, 0) << qdf;
    EXPECT_NE(qdf.find("/PrintScaling /None"), std::string::npos) << qdf.substr(0, 400);
    EXPECT_NE(qdf.find("/Type /Catalog"), std::string::npos);
    // The key is PDF 1.6's, and the catalog says so.
    EXPECT_NE(run("pdfinfo '" + pdf.string() + "'").first.find("PDF version:     1.6\n"), std::string::npos);
    EXPECT_EQ(pageCount(pdf), 1);
    EXPECT_EQ(run("pdftotext '" + pdf.string() + "' -").first, "AN\n\n\f");
}

// A print-out for each of ten creditors in one file of printer bytes: the lines run
// over the bottom of the first page onto the second, and every name comes back in order.
TEST_F(Page, ManyPrintOutsFillAsManyPagesAsTheyNeed) {
    std::string job;
    for (int i = 0; i < 10; ++i)
        job +=
            "\x1b!\x0c\r\n\x1b \x03\r\n\x1b"
            "3\x00\r\nFIRMA-ZEDL  KASTANIENWEG 4  10101 ORT\r\n\x1b"
            "3\x17\r\n\r\n"s
            "\x1b!\x02\r\nAN\r\nFIRMA NUMMER " +
            std::to_string(i + 1) +
            "\r\nHAUPTSTR. 1\r\n\r\n"
            "\x1b!\x28"
            "70173\x1b!\x02 STUTTGART\r\n";
    const fs::path pdf = pdfOf(job);
    EXPECT_EQ(pageCount(pdf), 2);
    const std::string text = run("pdftotext -layout '" + pdf.string() + "' -").first;
    size_t at = 0;
    for (int i = 1; i <= 10; ++i) {
        at = text.find("FIRMA NUMMER " + std::to_string(i) + "\n", at);
        ASSERT_NE(at, std::string::npos) << "the name of print-out " << i << " in order:\n" << text;
    }
    EXPECT_NE(text.find('\f'), text.rfind('\f')) << "two pages of text";

    // The picture holds the pages one below the other.
    const fs::path png = scratch.path("pages.png");
    ASSERT_TRUE(kr::jobToPng(job, png.string(), 20));
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    EXPECT_EQ(cairo_image_surface_get_height(s), std::lround(2 * kr::pageHeightPt * 20 / 72));
    cairo_surface_destroy(s);
}

// A form feed begins a page; one at the end leaves no blank page behind.
TEST_F(Page, FormFeedsAndPages) {
    struct Case {
        std::string job;
        int pages;
    };
    for (const Case& c : {Case{"A\x0c"
                               "B",
                               2},
                          Case{"A\x0c", 1},
                          Case{"A\x0c\x0c"
                               "B\x0c",
                               3},
                          Case{"", 1}})
        EXPECT_EQ(pageCount(pdfOf(c.job)), c.pages) << testing::PrintToString(c.job);
}

}  // namespace
