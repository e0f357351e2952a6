#include "shell/startup.h"

#include "console/console.h"
#include "console/files.h"
#include "shell/state.h"

namespace kr {

void startUp() {
    createProgramState();
    endProgram(0);
}

void leaveToStartProgram() {
    for (;;) {
        changeDirectory("\\glb");
        runProgram("start.exe");
    }
}

}  // namespace kr
