// libFuzzer: any bytes, in any pieces, decode to the same events as the bytes sent at
// once, and nothing stays pending once the Esc delay has passed.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal/inputdecoder.h"

namespace {

// The first byte picks the charset and whether terminfo's sequences are taught, and in
// its upper six bits how many cuts follow; the next as many bytes are the lengths of the
// pieces before each cut. Every later byte is fed, 0xFF and the rest alike.
struct Input {
    bool singleByte = false, taught = false;
    std::vector<std::string> pieces;
};

Input split(const uint8_t* data, size_t size) {
    Input in;
    if (size == 0) return in;
    in.singleByte = data[0] & 1;
    in.taught = data[0] & 2;
    const size_t cuts = std::min<size_t>(data[0] >> 2, size - 1);
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1 + cuts, size - 1 - cuts);
    for (size_t c = 0; c < cuts; ++c) {
        const size_t length = std::min<size_t>(data[1 + c], bytes.size());
        in.pieces.emplace_back(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    in.pieces.emplace_back(bytes);
    return in;
}

kr::InputDecoder decoderFor(const Input& in) {
    kr::InputDecoder d;
    if (in.singleByte) {
        std::array<char32_t, 256> latin1{};
        for (int b = 0; b < 256; ++b) latin1[b] = static_cast<char32_t>(b);
        d.useSingleByteCharset(latin1);
    }
    // Sequences as terminfo entries give them, one of them also a CSI form the decoder
    // reads on its own, so that the taught meaning has to win in every split.
    if (in.taught) {
        d.addSequence("\033[25~", kr::extendedKey(84));
        d.addSequence("\033\t", kr::extendedKey(15));
        d.addSequence("\033OP", kr::extendedKey(60));
    }
    return d;
}

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Input in = split(data, size);
    const int64_t settled = kr::InputDecoder::EscDelayMs;

    std::string whole;
    for (const std::string& p : in.pieces) whole += p;
    kr::InputDecoder once = decoderFor(in);
    once.feed(whole, 0);
    std::vector<kr::InputEvent> expected = once.take(0);
    for (const kr::InputEvent& e : once.take(settled)) expected.push_back(e);
    check(once.deadline() == -1);

    // The pieces arrive at the same moment, each taken at once: a terminal's read()
    // may cut a sequence anywhere.
    kr::InputDecoder pieces = decoderFor(in);
    std::vector<kr::InputEvent> got;
    for (const std::string& p : in.pieces) {
        pieces.feed(p, 0);
        for (const kr::InputEvent& e : pieces.take(0)) got.push_back(e);
    }
    for (const kr::InputEvent& e : pieces.take(settled)) got.push_back(e);
    check(pieces.deadline() == -1);
    check(got == expected);

    for (const kr::InputEvent& e : got) {
        if (e.kind == kr::InputEvent::Mouse) check(e.row >= 1 && e.col >= 1);
        if (e.kind == kr::InputEvent::Key) check(!e.key.empty());
    }
    return 0;
}
