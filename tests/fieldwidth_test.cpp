// What is typed into an address field is what the file and the journal hold: no
// character past the record field's width, no zero byte or scan code of a stray key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/headless.h"
#include "creditors/creditorfile.h"
#include "creditors/creditorscreen.h"
#include "forms/fields.h"
#include "forms/keycode.h"
#include "shell/state.h"
#include "support.h"

namespace {

using kr::Keystroke;
using kr::test::Keys;
using kr::test::operator+;
using kr::test::times;
using kr::test::typed;

const Keystroke Enter = kr::test::byteKey(kr::codeEnter), Clear = kr::test::byteKey(kr::codeClear);
const Keystroke Ins = kr::extendedKey(kr::scanIns), Right = kr::extendedKey(kr::scanRight),
                Left = kr::extendedKey(kr::scanLeft);
const std::string SharpS = "\xE1";  // ß in code page 437, which the store writes as SS

// The extended keys without a meaning in a field, each as the keyboard gives it:
// Ctrl+Left, Right, Home, End, PgUp, PgDn, F11, F12, Alt+1, Alt+0, Ctrl+F4 to F10,
// Alt+F1, F1, F2, Alt+Q.
Keys strayKeys() {
    Keys k;
    for (int scan : {115, 116, 119, 117, 132, 118, 133, 134, 120, 129, 97, 98, 99, 100, 101, 102, 103, 104, 59, 60, 16})
        k.push_back(kr::extendedKey(scan));
    return k;
}

// The address fields in screen order, with the index of each in the record.
struct AddressField {
    int field, recordIndex;
};
const AddressField addressFields[] = {{kr::fieldName, 1},           {kr::fieldStreet, 3},    {kr::fieldTown, 4},
                                      {kr::fieldCustomerNumber, 8}, {kr::fieldTelephone, 2}, {kr::fieldAccount, 5},
                                      {kr::fieldBankCode, 6},       {kr::fieldBank, 7}};

int offsetOf(int recordIndex) {
    int at = 0;
    for (int i = 0; i < recordIndex; ++i) at += kr::CreditorRecord::width[i];
    return at;
}

// A digit pattern of n characters: 1234567890123...
std::string digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "1234567890"[i % 10];
    return s;
}

class FieldWidth : public kr::test::RunTest<> {
protected:
    void SetUp() override {
        RunTest::SetUp();
        drive.writeStartExe();
        // Record 1 short texts, record 2 every field full to its width.
        original = kr::test::creditorRecord("00001", "ALT", "1", "WEG", "STADT", "2", "37040044", "BANK", "4");
        std::string full = "00002";
        for (int i = 1; i < kr::CreditorRecord::FieldCount; ++i) full += digits(kr::CreditorRecord::width[i]);
        full += std::string(69, ' ');
        original += full;
        drive.writeCreditors(original);
    }
    // Opens record n, edits the field at place (0 to 7) with keys and stores.
    void storeWith(int n, int place, const Keys& keys) {
        c.script.clear();
        c.type("X" + std::to_string(n) + "\r1");
        for (int i = 0; i < place; ++i) c.key(Enter);
        for (const auto& k : keys) c.key(k);
        for (int i = place; i < 8; ++i) c.key(Enter);
        c.type("3x");
        c.beeps = 0;
        try {
            kr::creditorScreen();
        } catch (const kr::ScriptExhausted&) {}
    }
    std::string journalTail() const {
        std::string j = drive.read("fibu/KREDITOR.LOG");
        size_t at = j.rfind("\"record\":");
        return at == std::string::npos ? j : j.substr(at);
    }
    std::string original;
};

}  // namespace

// Every case in every address field: the file's bytes and the journal's line exactly.
TEST_F(FieldWidth, EveryAddressFieldStoresWhatWasTypedAndNoMore) {
    const Keys stray = strayKeys();
    struct Case {
        const char* name;
        int record;
        Keys keys;          // given the field's width
        std::string typed;  // what the store writes, given its width (empty: unchanged)
        int beeps;
    };
    for (const AddressField& f : addressFields) {
        const int width = kr::CreditorRecord::width[f.recordIndex];
        const int place = static_cast<int>(&f - addressFields);
        const std::string name = kr::CreditorRecord::name[f.recordIndex];
        const std::string fullText = digits(width);
        const std::vector<Case> cases = {
            {"three characters past the width", 1, Keys{Clear} + typed(digits(width + 3)), digits(width), 3},
            {"stray keys among digits", 1, Keys{Clear} + typed("12") + stray + typed("34"), "1234",
             static_cast<int>(stray.size())},
            {"Ins and a character at the end of a full field", 2, Keys{Ins} + times(width, Right) + typed("7"), "", 2},
            {"Ins after the last place of a full field", 2, times(width, Right) + Keys{Ins}, "", 1},
            // ß takes two places: it is stored as SS
            {"ß in the last place", 1, Keys{Clear} + typed(digits(width - 1) + SharpS), digits(width - 1), 1},
            {"ß first, then Ins at the end and at the start", 1,
             Keys{Clear} + typed(SharpS + digits(width)) + Keys{Ins} + times(width - 1, Left) + Keys{Ins},
             "SS" + digits(width - 2), 4},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(name + ": " + k.name);
            drive.writeCreditors(original);
            drive.write("fibu/KREDITOR.LOG", "");
            storeWith(k.record, place, k.keys);
            EXPECT_EQ(c.beeps, k.beeps + 1) << "one bell a refused key, and the stored message's";

            std::string want = original.substr(static_cast<size_t>(k.record - 1) * 258, 258);
            const std::string old = want.substr(static_cast<size_t>(offsetOf(f.recordIndex)),
                                                static_cast<size_t>(width));
            std::string stored = k.typed.empty() ? old : kr::test::padded(k.typed, static_cast<size_t>(width));
            if (f.field == kr::fieldBankCode && !k.typed.empty()) stored = (k.typed + "00000000").substr(0, 8);
            want.replace(static_cast<size_t>(offsetOf(f.recordIndex)), static_cast<size_t>(width), stored);
            EXPECT_EQ(drive.creditors().substr(static_cast<size_t>((k.record - 1) * 258), 258), want);

            auto trimmed = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
            const std::string changes = k.typed.empty() ? "{}"
                                                        : "{\"" + name + "\":{\"old\":\"" + trimmed(old) +
                                                              "\",\"new\":\"" + trimmed(stored) + "\"}}";
            EXPECT_EQ(journalTail(), "\"record\":" + std::to_string(k.record) + ",\"changes\":" + changes + "}\n");
        }
    }
}

// An IBAN typed into KONTO: what the screen shows after the store is what the file holds.
TEST_F(FieldWidth, AnIbanInKontoStopsAtTheFieldsWidthAndSaysSo) {
    storeWith(1, 5, Keys{Clear} + typed("DE89370400440532013000"));
    EXPECT_EQ(drive.creditors().substr(offsetOf(5), 12), "DE8937040044");
    EXPECT_EQ(c.beeps, 10 + 1);
    // Shown again as stored, from the first character.
    c.script.clear();
    c.type("X1\r");
    try {
        kr::creditorScreen();
    } catch (const kr::ScriptExhausted&) {}
    EXPECT_EQ(kr::test::screenText(c.screen, 17, 16, 27), "DE8937040044");
}

// The search field keeps scrolling: its text is no record field.
TEST_F(FieldWidth, TheSearchFieldStillTakesMoreThanItShows) {
    c.type("MUELLER");
    try {
        kr::creditorScreen();
    } catch (const kr::ScriptExhausted&) {}
    EXPECT_EQ(kr::ps().fieldText[kr::fieldSearch], "MUELLER");
    EXPECT_EQ(c.beeps, 0);
}

// The editor stops at the field's length on the screen: that must be the width of the
// record field the text is stored in, for every address field.
TEST_F(FieldWidth, EachAddressFieldShowsExactlyItsRecordFieldsWidth) {
    for (const AddressField& f : addressFields) {
        const char* name = kr::CreditorRecord::name[f.recordIndex];
        EXPECT_EQ(kr::CreditorRecord::fieldText[f.recordIndex], f.field) << name;
        EXPECT_EQ(kr::ps().layout.length[static_cast<size_t>(f.field)], kr::CreditorRecord::width[f.recordIndex])
            << name;
    }
}
