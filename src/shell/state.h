#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace kr {

// Where each field stands on the screen; entries 1 to 100, index 0 unused.
struct FieldLayout {
    std::array<int16_t, 101> row{}, column{}, length{};
};

// The program-wide variables: created once at start-up, reached by every routine,
// never resized. Arrays are indexed from 1; index 0 is never used.
struct ProgramState {
    std::array<std::string, 101> fieldText{};
    FieldLayout layout{};
    int16_t currentField = 0;

    std::array<std::string, 200> selectionList{};

    std::array<uint16_t, 4001> windowBuffer{};
    int16_t windowBufferCapacity = 4000;
    std::array<int16_t, 11> windowBufferStart{0, 1};
    std::array<int16_t, 11> windowLeft{}, windowTop{}, windowWidth{}, windowHeight{};
    int16_t windowDepth = 1;

    int16_t mousePresent = 0;
    std::string doubleLine = std::string(80, static_cast<char>(205));
};

// The program state of this run. createProgramState makes it anew (start-up, and each test).
ProgramState& ps();
void createProgramState();

}  // namespace kr
