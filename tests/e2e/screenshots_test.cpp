// The pictures of the screens: the tool runs the program over a fresh demo drive and
// draws its cells; the pictures have the screen's size and the VGA colours where the
// screen has them, and the drive it was given is left as it was.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int CellWidth = 10, CellHeight = 20;

std::string bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Picture {
public:
    explicit Picture(const fs::path& file) : surface(cairo_image_surface_create_from_png(file.c_str())) {}
    ~Picture() { cairo_surface_destroy(surface); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    bool loaded() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(surface); }
    int height() const { return cairo_image_surface_get_height(surface); }
    uint32_t pixel(int x, int y) const {
        const unsigned char* row = cairo_image_surface_get_data(surface) +
                                   static_cast<ptrdiff_t>(y) * cairo_image_surface_get_stride(surface);
        return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
    }
    // The colour in the middle of a cell of the screen (rows and columns from 1).
    uint32_t cell(int row, int col) const {
        return pixel((col - 1) * CellWidth + CellWidth / 2, (row - 1) * CellHeight + CellHeight / 2);
    }
    // Whether some pixel of the cell has this colour (a glyph's ink).
    bool cellHas(int row, int col, uint32_t colour) const {
        for (int y = (row - 1) * CellHeight; y < row * CellHeight; ++y)
            for (int x = (col - 1) * CellWidth; x < col * CellWidth; ++x)
                if (pixel(x, y) == colour) return true;
        return false;
    }

private:
    cairo_surface_t* surface;
};

constexpr uint32_t Blue = 0x0000AA, Cyan = 0x00AAAA, LightGrey = 0xAAAAAA, Black = 0x000000, White = 0xFFFFFF;

TEST(Screenshots, TheToolDrawsEveryScreenInItsColours) {
    const fs::path work = fs::temp_directory_path() / ("kreditor-shots-" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    const std::string drive = (work / "demo").string(), out = (work / "docs").string();
    ASSERT_EQ(std::system((std::string(KREDITOR_DEMO) + " " + drive + " >/dev/null").c_str()), 0);
    const std::string before = bytesOf(work / "demo" / "fibu" / "0124.rel");
    ASSERT_EQ(std::system((std::string(KREDITOR_SCREENS) + " " + drive + " " + out).c_str()), 0);
    EXPECT_EQ(bytesOf(work / "demo" / "fibu" / "0124.rel"), before) << "the tool stores into a copy only";

    for (const char* name :
         {"screen-search.png", "screen-list.png", "screen-creditor.png", "screen-editing.png", "screen-stored.png"}) {
        Picture p(work / "docs" / name);
        ASSERT_TRUE(p.loaded()) << name;
        EXPECT_EQ(p.width(), 80 * CellWidth) << name;
        EXPECT_EQ(p.height(), 25 * CellHeight) << name;
        EXPECT_EQ(p.cell(2, 2), Cyan) << name << ": the left banner";
        EXPECT_EQ(p.cell(2, 79), Cyan) << name << ": the right banner";
        EXPECT_EQ(p.cell(2, 1), Blue) << name << ": the frame beside the banner";
        EXPECT_EQ(p.cell(16, 75), Blue) << name << ": the work area";
        EXPECT_TRUE(p.cellHas(2, 24, White)) << name << ": the K of the title in bright white";
        EXPECT_FALSE(p.cellHas(16, 75, White)) << name << ": a blank cell has no ink";
    }

    // The pick list over the search screen: its third line highlighted in black on light
    // grey, the others bright white on cyan, the shadow black.
    Picture list(work / "docs" / "screen-list.png");
    EXPECT_EQ(list.cell(10, 60), LightGrey);
    EXPECT_TRUE(list.cellHas(10, 33, Black)) << "the highlighted line's number in black";
    EXPECT_EQ(list.cell(9, 69), Cyan) << "the line above";
    EXPECT_EQ(list.cell(11, 69), Cyan) << "the line below";
    EXPECT_EQ(list.cell(10, 72), Black) << "the shadow";
    EXPECT_EQ(list.cell(10, 10), Blue) << "the search screen beside the list";

    // The print-out of the creditor shown: the upper half of an A4 page at 120 dpi, ink
    // only right of the alignment line of a DIN 5008 letter (25 mm from the left, from 45 mm down).
    Picture page(work / "docs" / "printout.png");
    ASSERT_TRUE(page.loaded());
    EXPECT_EQ(page.width(), 992);
    EXPECT_EQ(page.height(), 496);
    const int left = 25 * 120 * 10 / 254, top = 45 * 120 * 10 / 254;
    int ink = 0, strayInk = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (page.pixel(x, y) != White) ++(x >= left && y >= top ? ink : strayInk);
    EXPECT_GT(ink, 1000) << "the address is printed";
    EXPECT_EQ(strayInk, 0) << "ink left of 25 mm or above 45 mm";

    fs::remove_all(work);
}

}  // namespace
