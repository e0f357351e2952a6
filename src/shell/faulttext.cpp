/*
 * Builds the German texts that say why a file cannot be used. fileFaultText looks at the path
 * first and falls back on errorNumberText; unreadableText puts the file's name before that reason,
 * and unreadableMessage makes it a line for standard error. Nothing is printed here.
 */
#include "shell/faulttext.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/errors.h"

namespace kr {

std::string errorNumberText(int number) {
    const char* text = nullptr;
    switch (number) {
    case ErrFileNotFound: text = "Datei nicht vorhanden"; break;
    case ErrPathNotFound: text = "Pfad nicht gefunden"; break;
    case ErrAccessDenied: text = "Zugriff verweigert"; break;
    case ErrDiskFull: text = "Datenträger voll"; break;
    case ErrTooManyFiles: text = "zu viele offene Dateien"; break;
    case ErrLocked: text = "von einer anderen Arbeitsstation gesperrt"; break;
    case ErrIoError: text = "Ein-/Ausgabefehler"; break;
    default: text = "Laufzeitfehler"; break;
    }
    return std::string(text) + " (Fehler " + std::to_string(number) + ")";
}

std::string fileFaultText(const std::string& hostPath, int errorNumber) {
    struct stat st;
    // lstat, not stat, so that a link is named as one even when its target is a regular file.
    if (::lstat(hostPath.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return "ist ein Verzeichnis, keine Datei";
        if (S_ISLNK(st.st_mode)) return "ist ein symbolischer Link, keine Datei";
        if (!S_ISREG(st.st_mode)) return "ist keine gewöhnliche Datei (ein Gerät, eine Pipe oder ein Socket)";
    } else if (errno == ENOENT || errno == ENOTDIR) {
        const size_t slash = hostPath.find_last_of('/');
        // The parent of "x" is ".", of "/x" it is "/", and of "/a/b" it is "/a".
        const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
        if (::stat(parent.c_str(), &st) != 0) return "das Verzeichnis " + parent + " fehlt";
        if (!S_ISDIR(st.st_mode)) return parent + " ist kein Verzeichnis";
        return "Datei nicht vorhanden";
    }
    // Reached for a regular file, and when lstat fails for another reason, such as a refused
    // directory.
    return errorNumberText(errorNumber);
}

std::string unreadableText(const char* what, const std::string& hostPath, int errorNumber) {
    return std::string(what) + " " + hostPath + " kann nicht gelesen werden: " + fileFaultText(hostPath, errorNumber);
}

std::string messageLine(const std::string& text) { return "kreditor: " + text + "\n"; }

std::string unreadableMessage(const char* what, const std::string& hostPath, int errorNumber) {
    return messageLine(unreadableText(what, hostPath, errorNumber));
}

}  // namespace kr
