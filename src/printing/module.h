#pragma once
// The printing module: the parts of printing that need cairo and libcups. The program
// loads it when a print-out first goes to a CUPS queue or a PDF file, so that a run
// that prints to a port never maps those libraries, which would more than double its
// resident memory. Plain C calls, so that the module shares nothing but them.
#include <cstddef>

extern "C" {

// One job drawn as a one-page PDF into *pdf, which the caller frees with free().
// 0, or the run-time error number.
int kreditorJobToPdf(const char* job, size_t length, char** pdf, size_t* pdfLength);

// Hands a document to a CUPS queue as sendToCupsQueue does; every wait on the scheduler
// goes through pause(ms), the program's own interruptible wait.
int kreditorSendToCups(const char* queue, const char* document, size_t length, int raw, void (*pause)(int ms));
}
