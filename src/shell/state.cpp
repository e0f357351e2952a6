/*
 * Owns the one ProgramState; createProgramState() must run before ps() and ends references taken
 * earlier.
 */
#include "shell/state.h"

#include <memory>

namespace kr {
namespace {
std::unique_ptr<ProgramState> state;
}

ProgramState& ps() { return *state; }
void createProgramState() { state = std::make_unique<ProgramState>(); }

}  // namespace kr
