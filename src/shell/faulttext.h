#pragma once
#include <string>

namespace kr {

// The command-line modes' messages on standard error, in German like their output:
// one fault gives one text, whichever mode meets it.

// The files as the messages name them.
inline constexpr const char* creditorFileWhat = "Die Kreditorendatei";
inline constexpr const char* journalWhat = "Das Journal";
inline constexpr const char* bankDirectoryWhat = "Das Bankverzeichnis";

// A run-time error number's text: "Zugriff verweigert (Fehler 75)".
std::string errorNumberText(int number);

// Why the file at hostPath cannot be used. What stands there decides first, since the
// error numbers lump such cases together: a directory, a symbolic link, a device or
// pipe, a missing file or a missing directory above it. A regular file: the number's
// text.
std::string fileFaultText(const std::string& hostPath, int errorNumber);

// "<what> <hostPath> kann nicht gelesen werden: <why>".
std::string unreadableText(const char* what, const std::string& hostPath, int errorNumber);

// A text as a line on standard error: "kreditor: " before it, a line end after it.
std::string messageLine(const std::string& text);

// The line of unreadableText.
std::string unreadableMessage(const char* what, const std::string& hostPath, int errorNumber);

}  // namespace kr
