#include "printing/module/cups/cupsqueue.h"

#include <cups/cups.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/errors.h"

namespace kr {
namespace {

using Clock = std::chrono::steady_clock;

// The caller's wait, between connection attempts and before each request: a chance for
// an end signal to act.
void (*pause)(int ms) = nullptr;

// The whole hand-over, a cancel included, ends within this deadline.
struct Deadline {
    Clock::time_point at = Clock::now() + std::chrono::milliseconds(cupsHandOverMs);
    bool passed() const { return Clock::now() >= at; }
    int msLeft() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    }
};

// A job the last attempt made but could not settle: whether the scheduler holds it
// whole, or whether the cancel it needed went through. The retry asks about it before
// anything is sent again, so that an address never prints twice.
struct UnsettledJob {
    std::string queue;
    int id = 0;
    bool cancelWanted = false;
};
UnsettledJob unsettled;

// A queue whose last job creation went unanswered: a job without a document may have
// been left there, which the next call cancels before it makes a new one.
std::string creationLost;

// The name every job of the program gets, by which a left-over one is known.
constexpr const char* jobName = "Adresse";

// The end of the current request's wait for its answer.
Clock::time_point answerEnd;

// Every wait on the scheduler ends by the deadline: the request begins only when its
// worst case still fits (answerWaitMs), and its answer is waited for in slices until
// the end of that case. False when too little is left to begin a request.
bool limitTo(http_t* http, const Deadline& deadline, int requests = 1) {
    // Each request after the first brings a wait for "100 Continue" of its own.
    const int wait = answerWaitMs(deadline.msLeft() - (requests - 1) * continueWaitMs);
    if (wait == 0) return false;
    answerEnd = Clock::now() + std::chrono::milliseconds(continueWaitMs + wait);
    httpSetTimeout(
        http, answerSliceMs / 1000.0, [](http_t*, void*) -> int { return Clock::now() < answerEnd ? 1 : 0; }, nullptr);
    return true;
}

// A connection to the scheduler the CUPS client settings name (CUPS_SERVER, client.conf,
// the local scheduler); null when none answers before the deadline. One refused at
// once is not tried again.
http_t* connectToScheduler(const Deadline& deadline) {
    // A scheduler that asks for a password gets none: the terminal is the program's, and
    // the job counts as refused.
    cupsSetPasswordCB2([](const char*, http_t*, const char*, const char*, void*) -> const char* { return nullptr; },
                       nullptr);
    while (!deadline.passed()) {
        const auto start = Clock::now();
        const int slice = std::min(deadline.msLeft(), 1000);
        if (http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, slice,
                                        nullptr)) {
            return http;
        }
        if (Clock::now() - start < std::chrono::milliseconds(slice / 2)) break;
        pause(0);
    }
    return nullptr;
}

// The run-time error number of a request the scheduler answered with an error.
int answerErrorNumber(ipp_status_t status) {
    switch (status) {
    case IPP_STATUS_ERROR_NOT_FOUND: return ErrDeviceUnavailable;
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
    case IPP_STATUS_ERROR_INTERNAL:
    case IPP_STATUS_ERROR_TEMPORARY:
    case IPP_STATUS_ERROR_BUSY:
    case IPP_STATUS_ERROR_TIMEOUT: return ErrPrinterTimeout;
    default:  // refused: not accepting jobs, not allowed, a document it will not take
        return ErrDeviceFault;
    }
}

bool failed(ipp_t* answer) { return ippGetStatusCode(answer) > IPP_STATUS_OK_EVENTS_COMPLETE; }

std::string queueUri(const std::string& queue) {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     queue.c_str());
    return uri;
}

// A request about the queue (and one of its jobs).
ipp_t* request(ipp_op_t op, const std::string& queue, int jobId) {
    ipp_t* r = ippNewRequest(op);
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, queueUri(queue).c_str());
    if (jobId) ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return r;
}

// The scheduler's answer, or null when none came before the deadline.
ipp_t* ask(http_t* http, ipp_t* r, const Deadline& deadline) {
    pause(0);
    if (limitTo(http, deadline)) return cupsDoRequest(http, r, "/");
    ippDelete(r);
    return nullptr;
}

bool hasKeyword(ipp_attribute_t* a, const char* keyword) {
    const size_t n = std::strlen(keyword);
    for (int i = 0; a && i < ippGetCount(a); ++i) {
        const char* k = ippGetString(a, i, nullptr);
        // printer-state-reasons carry a severity: media-empty-error, offline-report.
        if (k && std::strncmp(k, keyword, n) == 0 && (k[n] == '\0' || k[n] == '-')) return true;
    }
    return false;
}

struct QueueState {
    int error = 0;  // no answer (24), or the scheduler's refusal
    bool stopped = false, mediaEmpty = false, accepting = true;
    std::string reasons;  // printer-state-reasons, comma-separated
};

QueueState queueState(http_t* http, const std::string& queue, const Deadline& deadline) {
    ipp_t* r = request(IPP_OP_GET_PRINTER_ATTRIBUTES, queue, 0);
    static const char* const wanted[] = {"printer-state", "printer-state-reasons", "printer-is-accepting-jobs"};
    ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, wanted);
    ipp_t* answer = ask(http, r, deadline);
    QueueState q;
    if (!answer) {
        q.error = ErrPrinterTimeout;
    } else if (failed(answer)) {
        q.error = answerErrorNumber(ippGetStatusCode(answer));
    } else {
        ipp_attribute_t* state = ippFindAttribute(answer, "printer-state", IPP_TAG_ENUM);
        ipp_attribute_t* reasons = ippFindAttribute(answer, "printer-state-reasons", IPP_TAG_KEYWORD);
        ipp_attribute_t* accepting = ippFindAttribute(answer, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
        // The state decides, as for every other program that prints: an idle or printing
        // queue takes the job whatever its reasons say (a paper warning, a media-empty-error
        // that CUPS keeps once the queue is enabled again); the reasons only tell why a
        // stopped one stopped.
        q.stopped = state && ippGetInteger(state, 0) == IPP_PSTATE_STOPPED;
        q.mediaEmpty = hasKeyword(reasons, "media-empty");
        q.accepting = !accepting || ippGetBoolean(accepting, 0);
        for (int i = 0; reasons && i < ippGetCount(reasons); ++i)
            if (const char* k = ippGetString(reasons, i, nullptr); k && std::strcmp(k, "none") != 0)
                q.reasons += (q.reasons.empty() ? "" : ",") + std::string(k);
    }
    ippDelete(answer);
    return q;
}

// 0 when the queue takes a job now; else why not. A job sent to a stopped queue would
// wait there and print after the retry's job as well.
int readiness(const QueueState& q) {
    if (q.error) return q.error;
    if (q.stopped) return q.mediaEmpty ? ErrOutOfPaper : ErrPrinterTimeout;
    return q.accepting ? 0 : ErrDeviceFault;
}
int queueReady(http_t* http, const std::string& queue, const Deadline& deadline) {
    return readiness(queueState(http, queue, deadline));
}

struct JobStatus {
    bool answered = false;
    bool exists = false;
    int state = 0;
    bool whole = false;  // the scheduler has its last document
};

JobStatus jobStatus(http_t* http, const std::string& queue, int jobId, const Deadline& deadline) {
    ipp_t* r = request(IPP_OP_GET_JOB_ATTRIBUTES, queue, jobId);
    static const char* const wanted[] = {"job-state", "job-state-reasons", "number-of-documents"};
    ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, wanted);
    ipp_t* answer = ask(http, r, deadline);
    JobStatus s;
    s.answered = answer != nullptr;
    if (answer && !failed(answer)) {
        ipp_attribute_t* state = ippFindAttribute(answer, "job-state", IPP_TAG_ENUM);
        ipp_attribute_t* reasons = ippFindAttribute(answer, "job-state-reasons", IPP_TAG_KEYWORD);
        ipp_attribute_t* documents = ippFindAttribute(answer, "number-of-documents", IPP_TAG_INTEGER);
        s.exists = state != nullptr;
        s.state = state ? ippGetInteger(state, 0) : 0;
        s.whole = documents && ippGetInteger(documents, 0) > 0 && !hasKeyword(reasons, "job-incoming");
    } else if (answer && ippGetStatusCode(answer) != IPP_STATUS_ERROR_NOT_FOUND) {
        s.answered = false;  // it exists, but the scheduler would not say how it stands
    }
    ippDelete(answer);
    return s;
}

// Asks the scheduler to cancel the job. Whether it went through, the job's state says.
void cancelJob(http_t* http, const std::string& queue, int jobId, const Deadline& deadline) {
    ippDelete(ask(http, request(IPP_OP_CANCEL_JOB, queue, jobId), deadline));
}

constexpr int sendAgain = -1;

// Cancels this user's jobs on the queue that a lost answer left behind: named as the
// program names its jobs, waiting, and without a document. sendAgain once none is
// left, else 24.
int cancelLeftOvers(http_t* http, const std::string& queue, const Deadline& deadline) {
    ipp_t* r = request(IPP_OP_GET_JOBS, queue, 0);
    ippAddBoolean(r, IPP_TAG_OPERATION, "my-jobs", 1);
    static const char* const wanted[] = {"job-id", "job-name", "job-state", "number-of-documents"};
    ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, wanted);
    ipp_t* answer = ask(http, r, deadline);
    if (!answer || failed(answer)) {
        ippDelete(answer);
        return ErrPrinterTimeout;
    }
    std::vector<int> left;
    int id = 0, state = 0, documents = -1;
    bool named = false;
    // The answer lists each job's attributes as a group of their own.
    const auto endOfJob = [&] {
        if (id && named && documents == 0 && (state == IPP_JSTATE_PENDING || state == IPP_JSTATE_HELD))
            left.push_back(id);
        id = state = 0;
        documents = -1;
        named = false;
    };
    for (ipp_attribute_t* a = ippFirstAttribute(answer); a; a = ippNextAttribute(answer)) {
        const char* name = ippGetName(a);
        if (!name) {
            endOfJob();
        } else if (ippGetGroupTag(a) == IPP_TAG_JOB) {
            const std::string n = name;
            if (n == "job-id") id = ippGetInteger(a, 0);
            if (n == "job-state") state = ippGetInteger(a, 0);
            if (n == "number-of-documents") documents = ippGetInteger(a, 0);
            if (n == "job-name") named = std::strcmp(ippGetString(a, 0, nullptr), jobName) == 0;
        }
    }
    endOfJob();
    ippDelete(answer);
    for (int jobId : left) {
        ipp_t* cancelled = ask(http, request(IPP_OP_CANCEL_JOB, queue, jobId), deadline);
        const bool answered = cancelled != nullptr;
        ippDelete(cancelled);
        if (!answered) return ErrPrinterTimeout;
    }
    creationLost.clear();
    return sendAgain;
}

// Settles a job whose document went to the scheduler, whether or not its answer came:
// 0 when the scheduler holds it whole and it does not wait in a stopped queue (what
// follows is the queue's business); sendAgain when no complete job of it is left (it
// never got its document, or it was cancelled here); else the error number, with the
// job kept to be settled by the retry.
int settle(http_t* http, const std::string& queue, int jobId, bool cancelWanted, const Deadline& deadline) {
    unsettled = {queue, jobId, cancelWanted};
    const JobStatus s = jobStatus(http, queue, jobId, deadline);
    if (!s.answered) return ErrPrinterTimeout;
    const bool over = s.state >= IPP_JSTATE_CANCELED;
    const bool waiting = s.state == IPP_JSTATE_PENDING || s.state == IPP_JSTATE_HELD;
    if (!s.exists || (over && !s.whole) || (s.state == IPP_JSTATE_CANCELED && cancelWanted)) {
        unsettled = {};
        return sendAgain;
    }
    // A job waits in a stopped queue also when the printer stopped on it while printing:
    // CUPS puts it back to pending then.
    bool stoppedQueue = false;
    if (waiting && s.whole && !cancelWanted) {
        const QueueState q = queueState(http, queue, deadline);
        if (q.error) return q.error;
        stoppedQueue = q.stopped;
    }
    if (over || !(s.state == IPP_JSTATE_STOPPED || !s.whole || stoppedQueue || cancelWanted)) {
        unsettled = {};  // printed, given up by the queue's policy, or on its way
        return 0;
    }
    // Half-sent, stopped on the printer, or waiting in a stopped queue: it must not
    // print besides the retry's job. Done means it is gone; a job that completed
    // meanwhile was printed ("already completed" is no error).
    unsettled.cancelWanted = true;
    cancelJob(http, queue, jobId, deadline);
    const JobStatus after = jobStatus(http, queue, jobId, deadline);
    if (!after.answered || (after.exists && after.state < IPP_JSTATE_CANCELED)) return ErrPrinterTimeout;
    unsettled = {};
    if (after.exists && after.state != IPP_JSTATE_CANCELED) return 0;
    return s.whole ? ErrPrinterTimeout : sendAgain;
}

// Every job asks for A4 as it is, so that a queue whose default is Letter neither
// picks other paper nor scales the page (fit-to-page: cups-filters' own option).
void addPaper(ipp_t* r) {
    ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, "iso_a4_210x297mm");
    ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-scaling", nullptr, "none");
    ippAddBoolean(r, IPP_TAG_JOB, "fit-to-page", 0);
}

int sendJob(http_t* http, const std::string& queue, const std::string& document, const char* format,
            const Deadline& deadline) {
    if (int err = queueReady(http, queue, deadline)) return err;
    ipp_t* create = request(IPP_OP_CREATE_JOB, queue, 0);
    ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, jobName);
    addPaper(create);
    ipp_t* created = ask(http, create, deadline);
    // No answer: a job made without it never gets a document, and so never prints; the
    // next call cancels it.
    if (!created) {
        creationLost = queue;
        return ErrPrinterTimeout;
    }
    ipp_attribute_t* id = ippFindAttribute(created, "job-id", IPP_TAG_INTEGER);
    const int jobId = failed(created) || !id ? 0 : ippGetInteger(id, 0);
    const ipp_status_t status = ippGetStatusCode(created);
    ippDelete(created);
    if (!jobId) return answerErrorNumber(status);

    ipp_t* send = request(IPP_OP_SEND_DOCUMENT, queue, jobId);
    ippAddString(send, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, format);
    ippAddBoolean(send, IPP_TAG_OPERATION, "last-document", 1);
    ipp_t* answer = nullptr;
    if (limitTo(http, deadline) &&
        cupsSendRequest(http, send, "/", ippLength(send) + document.size()) == HTTP_STATUS_CONTINUE &&
        cupsWriteRequestData(http, document.data(), document.size()) == HTTP_STATUS_CONTINUE)
        answer = cupsGetResponse(http, "/");
    ippDelete(send);
    const bool refused = answer && failed(answer);
    const int refusal = refused ? answerErrorNumber(ippGetStatusCode(answer)) : 0;
    ippDelete(answer);
    // Refused, half-sent or its answer lost: the scheduler says what it holds.
    int err = settle(http, queue, jobId, refused, deadline);
    if (err == sendAgain) err = refused ? refusal : ErrPrinterTimeout;
    return err;
}

// The queue's name, for an empty one the default destination's: 0, or the run-time error
// number (68 when there is no default destination).
int queueNamed(http_t* http, const std::string& queue, const Deadline& deadline, std::string& name) {
    name = queue;
    if (!name.empty()) return 0;
    // Two requests: the default's name, then its attributes.
    if (!limitTo(http, deadline, 2)) return ErrPrinterTimeout;
    if (cups_dest_t* dest = cupsGetNamedDest(http, nullptr, nullptr)) {
        name = dest->name;
        cupsFreeDests(1, dest);
        return 0;
    }
    return cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND
               ? answerErrorNumber(cupsLastError())
               : ErrDeviceUnavailable;  // no default destination
}

}  // namespace

QueueReport reportQueue(const std::string& queue, void (*pauseBetween)(int ms)) {
    pause = pauseBetween;
    const Deadline deadline;
    QueueReport r;
    http_t* http = connectToScheduler(deadline);
    if (!http) return r;
    r.answered = true;
    r.error = queueNamed(http, queue, deadline, r.name);
    if (r.error == 0) {
        const QueueState q = queueState(http, r.name, deadline);
        r.error = readiness(q);
        r.stopped = q.stopped;
        r.accepting = q.accepting;
        r.reasons = q.reasons;
    }
    httpClose(http);
    return r;
}

int sendToCupsQueue(const std::string& queue, const std::string& document, bool raw, void (*pauseBetween)(int ms)) {
    pause = pauseBetween;
    const Deadline deadline;
    http_t* http = connectToScheduler(deadline);
    if (!http) return ErrPrinterTimeout;
    std::string name;
    int err = queueNamed(http, queue, deadline, name);
    // The retry first settles the job the last attempt left open: it sends again only
    // when no complete job of it is at the scheduler.
    if (unsettled.queue != name) unsettled = {};
    if (err == 0) err = unsettled.id ? settle(http, name, unsettled.id, unsettled.cancelWanted, deadline) : sendAgain;
    if (err == sendAgain && creationLost == name) err = cancelLeftOvers(http, name, deadline);
    if (err == sendAgain) err = sendJob(http, name, document, raw ? CUPS_FORMAT_RAW : CUPS_FORMAT_PDF, deadline);
    httpClose(http);
    return err;
}

}  // namespace kr
