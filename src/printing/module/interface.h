#pragma once
// The printing modules: the parts of printing that need cairo or libcups. The program
// loads each when a print-out first needs it, so that a run printing to a port maps
// neither library (they would more than double its resident memory), and cups-raw:
// needs no cairo. Each module exports one entry point, which hands out its table of
// plain C functions for the interface version the program was built with, and null
// for any other.
#include <cstddef>

extern "C" {

// Raised whenever a table or the meaning of one of its functions changes.
enum { KREDITOR_MODULE_INTERFACE = 3 };

// kreditor-page.so: the page drawn with cairo.
struct KreditorPageModule {
    // One job drawn as a one-page PDF into *pdf, which the caller frees with free().
    // 0, or the run-time error number.
    int (*jobToPdf)(const char* job, size_t length, char** pdf, size_t* pdfLength);
};
const KreditorPageModule* kreditorPageModule(int interfaceVersion);

// What the scheduler says of a queue, as reportQueue gives it; texts cut to fit.
struct KreditorQueueReport {
    int answered, error, stopped, accepting;
    char name[256];
    char reasons[512];
};

// kreditor-cups.so: the hand-over to CUPS with libcups.
struct KreditorCupsModule {
    // Hands a document to a CUPS queue as sendToCupsQueue does; pause(ms) is the
    // program's own interruptible wait.
    int (*sendToCups)(const char* queue, const char* document, size_t length, int raw, void (*pause)(int ms));
    // Asks the scheduler about a queue (empty: the default destination), for the set-up check.
    void (*reportQueue)(const char* queue, KreditorQueueReport* report, void (*pause)(int ms));
};
const KreditorCupsModule* kreditorCupsModule(int interfaceVersion);
}
