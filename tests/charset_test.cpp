#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "console/terminal/charset.h"

namespace {

// The process's character type for the length of a test.
class CharacterTypeLocale {
public:
    explicit CharacterTypeLocale(const char* name) : saved_(std::setlocale(LC_CTYPE, nullptr)) {
        set_ = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~CharacterTypeLocale() { std::setlocale(LC_CTYPE, saved_.c_str()); }
    bool set() const { return set_; }

private:
    std::string saved_;
    bool set_ = false;
};

}  // namespace

// Plain ASCII knows no byte from 128 up: typed ones are read as UTF-8, and only
// ASCII goes out. UTF-8 has every glyph. (Latin-1 runs end to end.)
TEST(LocaleCharset, AsciiAndUtf8) {
    {
        CharacterTypeLocale c("C");
        ASSERT_TRUE(c.set());
        EXPECT_TRUE(kr::localeCharset().utf8);
        EXPECT_TRUE(kr::localeShows(U'A'));
        EXPECT_FALSE(kr::localeShows(U'\u00FC'));
        EXPECT_FALSE(kr::localeShows(U'\u2550'));
    }
    {
        CharacterTypeLocale utf8("C.UTF-8");
        ASSERT_TRUE(utf8.set());
        EXPECT_TRUE(kr::localeCharset().utf8);
        EXPECT_TRUE(kr::localeShows(U'\u00FC'));
        EXPECT_TRUE(kr::localeShows(U'\u2550'));
        EXPECT_FALSE(kr::localeShows(U'\u4E00')) << "a wide character would shift the row";
    }
}
