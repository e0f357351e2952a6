#pragma once
#include <string>

namespace kr {

// Hands a document to a CUPS queue (empty: the default destination) as one job, a PDF
// or the printer's own bytes (raw). 0, or the run-time error number: 24 when no
// scheduler answers or the queue is stopped, 68 when there is no such queue, 25 when
// the job is refused or aborted. A job that failed half-way is cancelled. Every wait
// on the scheduler is cut into slices, with pause(ms) between them.
int sendToCupsQueue(const std::string& queue, const std::string& document, bool raw, void (*pause)(int ms));

}  // namespace kr
