#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "console/files.h"
#include "console/terminal.h"
#include "shell/startup.h"

// The two settings say where the PC's drive and printer port are on this host.
int main() {
    const char* drive = std::getenv("KREDITOR_DRIVE");
    const char* printer = std::getenv("KREDITOR_PRINTER");
    std::string root;
    if (drive && *drive) {
        root = drive;
    } else {
        char buf[4096];
        root = getcwd(buf, sizeof buf) ? buf : ".";
    }
    kr::setDriveRoot(root);

    std::string error;
    auto console = kr::openTerminal(printer && *printer ? printer : "/dev/lp0", error);
    if (!console) {
        std::fprintf(stderr, "kreditor: %s\n", error.c_str());
        return 1;
    }
    kr::setConsole(console.get());
    kr::startUp();
}
