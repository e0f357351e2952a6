#pragma once
#include <string>

namespace kr {

// How long one hand-over to a CUPS queue may take, a cancel included.
constexpr int cupsHandOverMs = 5000;

// libcups waits up to this long for the scheduler's "100 Continue" after each request,
// whatever its timeout says.
constexpr int continueWaitMs = 1000;
// A request's answer is waited for in slices of this length, the clock read after each.
constexpr int answerSliceMs = 50;

// How long a request begun with msLeft of the hand-over left may wait for its answer, so
// that its worst case, libcups's wait for "100 Continue", then the answer's wait to the
// end of its last slice, still ends by the deadline. 0: too little is left to begin it.
constexpr int answerWaitMs(int msLeft) {
    const int wait = msLeft - continueWaitMs - answerSliceMs;
    return wait >= answerSliceMs ? wait : 0;
}

// Hands a document to a CUPS queue (empty: the default destination) as one job, a PDF
// or the printer's own bytes (raw), carrying A4 unscaled. 0 once the scheduler holds
// the whole job and the queue is not stopped; else the run-time error number: 24 when
// no scheduler answers in time or the queue is stopped, 27 when a stopped queue reports
// media-empty, 68 when there is no such queue, 25 when the job is refused. A queue that
// is idle or printing takes the job whatever its reasons say. A job that must not print
// (half-sent, stopped, waiting in a stopped queue) is cancelled; one whose fate stayed
// unknown is asked about by the next call, which sends again only when no complete job
// of it is at the scheduler. When the answer to a job's creation was lost, the next call
// first cancels this user's jobs of that name that never got a document. pause(ms) is
// the caller's wait between connection attempts and before each request, where an end
// signal may end the program.
int sendToCupsQueue(const std::string& queue, const std::string& document, bool raw, void (*pause)(int ms));

// What the scheduler says of a queue (empty: the default destination), for the set-up
// check: error is what a print-out would meet now, as sendToCupsQueue gives it.
struct QueueReport {
    bool answered = false;  // a scheduler answered
    int error = 0;
    std::string name;  // the queue asked about, for an empty one the default destination's
    bool stopped = false, accepting = true;
    std::string reasons;  // printer-state-reasons but none, comma-separated
};
QueueReport reportQueue(const std::string& queue, void (*pause)(int ms));

}  // namespace kr
