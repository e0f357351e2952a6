// Stub: replaced by the real decoder.
#include "console/keyboard.h"
namespace kr {
KeyDecoder::KeyDecoder() {}
void KeyDecoder::addSequence(const std::string& s, const Keystroke& k) { sequences_.push_back({s, k}); }
void KeyDecoder::feed(std::string_view bytes, int64_t nowMs) { pending_ += bytes; lastArrival_ = nowMs; }
// Each pending byte becomes a key event of its own, in order of arrival. Nothing is held back for
// a later call, so the time does not matter.
std::vector<InputEvent> KeyDecoder::take(int64_t) {
    std::vector<InputEvent> out;
    for (char c : pending_) out.push_back(InputEvent{InputEvent::Key, Keystroke(1, c)});
    pending_.clear();
    return out;
}
// Negative means no input is waiting to be settled, so idle keeps its own timeout.
int64_t KeyDecoder::deadline() const { return -1; }
const std::vector<std::pair<const char*, Keystroke>>& terminfoKeys() {
    static const std::vector<std::pair<const char*, Keystroke>> keys;
    return keys;
}
}  // namespace kr
