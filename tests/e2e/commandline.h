#pragma once
// The program's command-line modes run as a script or a package tool runs them: no
// terminal anywhere (a session of its own, standard input from /dev/null, output into pipes).
#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct Outcome {
    int status = -1;  // the exit status; -1 when the program did not exit by itself
    std::string out, err;
};

// The environment's changes for one run: each name set to its value, or unset where the
// value is empty.
using EnvChanges = std::vector<std::pair<std::string, std::string>>;

// Runs the program with these arguments and environment changes, standard output into
// stdoutTo when given; gives up after 20 s without output.
Outcome runCommand(const std::vector<std::string>& args, const EnvChanges& env = {}, const char* stdoutTo = nullptr);

// The Commerzbank's line in Köln of the Bundesbank's bank-code file, as the modes that
// check banks read it: ISO 8859-1, with the IBAN rule's column (174 characters).
std::string commerzbankDirectoryLine();

}  // namespace e2e
