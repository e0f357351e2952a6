// libFuzzer: whatever bytes a printer gets, what it prints stays inside the margins and
// above the bottom of the page, on pages in order, each line in order down its page.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "printing/module/page/escp.h"

namespace {

constexpr double kPageLength = 11 * kr::unitsPerInch;

// A proportional font whose characters differ in width, as real ones do.
double width(char32_t ch, int) { return 10 + static_cast<double>(ch % 10); }

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view job(reinterpret_cast<const char*>(data), size);
    const auto printed = kr::interpretEscp(job, width, kPageLength);
    for (size_t i = 0; i < printed.size(); ++i) {
        const kr::PrintedText& t = printed[i];
        check(t.text.size() == t.advances.size());
        check(t.x >= 0 && t.x + t.advance() <= kr::rightMargin + 1e-6);
        check(t.y >= 0 && t.y < kPageLength);
        if (i > 0) {
            const kr::PrintedText& before = printed[i - 1];
            check(t.page > before.page || (t.page == before.page && t.y >= before.y));
        }
    }
    return 0;
}
