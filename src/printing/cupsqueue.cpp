#include "printing/cupsqueue.h"

#include <cups/cups.h>

#include <chrono>

#include "console/errors.h"
#include "console/printer.h"

namespace kr {
namespace {

using Clock = std::chrono::steady_clock;

// The caller's wait between slices: a chance for an end signal to take effect.
void (*pause)(int ms) = nullptr;

// Every wait on the scheduler is cut into short slices, each a chance to give up once
// the deadline has passed.
struct Deadline {
    Clock::time_point at;
    bool passed() const { return Clock::now() >= at; }
};

int keepWaiting(http_t*, void* deadline) {
    pause(0);
    return static_cast<Deadline*>(deadline)->passed() ? 0 : 1;
}

// A connection to the scheduler the CUPS client settings name (CUPS_SERVER, client.conf,
// the local scheduler); null when none answers. A connection attempt that takes its
// whole slice is made again until the deadline; one refused at once ends it.
http_t* connectToScheduler(Deadline& deadline) {
    // A scheduler that asks for a password gets none: the terminal is the program's, and
    // the job counts as refused.
    cupsSetPasswordCB2([](const char*, http_t*, const char*, const char*, void*) -> const char* { return nullptr; },
                       nullptr);
    constexpr int sliceMs = 250;
    while (!deadline.passed()) {
        const auto start = Clock::now();
        if (http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, sliceMs, nullptr)) {
            httpSetTimeout(http, 0.1, keepWaiting, &deadline);
            return http;
        }
        if (Clock::now() - start < std::chrono::milliseconds(sliceMs / 2)) break;
        pause(0);
    }
    return nullptr;
}

// The run-time error number of a failed request.
int errorOf(ipp_status_t status) {
    switch (status) {
    case IPP_STATUS_ERROR_NOT_FOUND:
        return ErrDeviceUnavailable;
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:  // also what libcups reports when the connection broke
    case IPP_STATUS_ERROR_INTERNAL:
    case IPP_STATUS_ERROR_TEMPORARY:
    case IPP_STATUS_ERROR_BUSY:
    case IPP_STATUS_ERROR_TIMEOUT:
        return ErrPrinterTimeout;
    default:  // refused: not accepting jobs, not allowed, a document it will not take
        return ErrDeviceFault;
    }
}

std::string queueUri(const std::string& queue) {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     queue.c_str());
    return uri;
}

// A request about the queue (and one of its jobs), asking for the attributes named.
ipp_t* request(ipp_op_t op, const std::string& queue, int jobId, const char* attribute) {
    ipp_t* r = ippNewRequest(op);
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, queueUri(queue).c_str());
    if (jobId) ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    if (attribute) ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, attribute);
    return r;
}

struct QueueState {
    int error = 0;  // the request failed with this number
    bool stopped = false, accepting = true;
};

QueueState queueState(http_t* http, const std::string& queue) {
    ipp_t* r = request(IPP_OP_GET_PRINTER_ATTRIBUTES, queue, 0, nullptr);
    static const char* const wanted[] = {"printer-state", "printer-is-accepting-jobs"};
    ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
    ipp_t* answer = cupsDoRequest(http, r, "/");
    QueueState q;
    if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
        q.error = errorOf(cupsLastError());
    } else {
        ipp_attribute_t* state = ippFindAttribute(answer, "printer-state", IPP_TAG_ENUM);
        ipp_attribute_t* accepting = ippFindAttribute(answer, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
        q.stopped = state && ippGetInteger(state, 0) == IPP_PSTATE_STOPPED;
        q.accepting = !accepting || ippGetBoolean(accepting, 0);
    }
    ippDelete(answer);
    return q;
}

// 0 when the queue takes jobs now: it exists, is not stopped and accepts them. A job
// sent to a stopped queue would wait there and print after the retry's job as well.
int queueReady(http_t* http, const std::string& queue) {
    const QueueState q = queueState(http, queue);
    return q.error ? q.error : q.stopped ? ErrPrinterTimeout : !q.accepting ? ErrDeviceFault : 0;
}

int jobState(http_t* http, const std::string& queue, int jobId) {
    ipp_t* answer = cupsDoRequest(http, request(IPP_OP_GET_JOB_ATTRIBUTES, queue, jobId, "job-state"), "/");
    ipp_attribute_t* state = ippFindAttribute(answer, "job-state", IPP_TAG_ENUM);
    const int s = state ? ippGetInteger(state, 0) : 0;
    ippDelete(answer);
    return s;
}

void cancelJob(const std::string& queue, int jobId) {
    Deadline deadline{Clock::now() + std::chrono::milliseconds(printerDeadlineMs)};
    if (http_t* http = connectToScheduler(deadline)) {
        cupsCancelJob2(http, queue.c_str(), jobId, 0);
        httpClose(http);
    }
}

// What became of a job the scheduler took, watched until it is done or the deadline has
// passed: 0 printed, or still waiting its turn in the scheduler's hands; else the error
// number. A job the printer stopped on is cancelled first, so that the retry's job is
// the only one to print.
int watchJob(http_t* http, const std::string& queue, int jobId, const Deadline& deadline) {
    for (;;) {
        switch (jobState(http, queue, jobId)) {
        case IPP_JSTATE_COMPLETED:
            return 0;
        case IPP_JSTATE_ABORTED:  // its filters or the printer failed, and the queue gave it up
        case IPP_JSTATE_CANCELED:
            return ErrDeviceFault;
        case IPP_JSTATE_STOPPED:  // the printer stopped on a fault while printing it
            cancelJob(queue, jobId);
            return ErrPrinterTimeout;
        default:  // pending or printing: unless the queue stopped on it meanwhile
            if (queueState(http, queue).stopped) {
                cancelJob(queue, jobId);
                return ErrPrinterTimeout;
            }
            break;
        }
        if (deadline.passed()) return 0;
        pause(50);
    }
}

int sendJob(http_t* http, const std::string& queue, const std::string& document, const char* format,
            const Deadline& deadline) {
    if (int err = queueReady(http, queue)) return err;
    const int jobId = cupsCreateJob(http, queue.c_str(), "Adresse", 0, nullptr);
    if (jobId == 0) return errorOf(cupsLastError());
    const bool sent = cupsStartDocument(http, queue.c_str(), jobId, "Adresse", format, 1) == HTTP_STATUS_CONTINUE &&
                      cupsWriteRequestData(http, document.data(), document.size()) == HTTP_STATUS_CONTINUE &&
                      cupsFinishDocument(http, queue.c_str()) <= IPP_STATUS_OK_EVENTS_COMPLETE;
    if (!sent) {
        const int err = errorOf(cupsLastError());
        cancelJob(queue, jobId);  // half made: it must not print besides the retry's job
        return err;
    }
    return watchJob(http, queue, jobId, deadline);
}

}  // namespace

int sendToCupsQueue(const std::string& queue, const std::string& document, bool raw, void (*pauseBetween)(int ms)) {
    pause = pauseBetween;
    Deadline deadline{Clock::now() + std::chrono::milliseconds(printerDeadlineMs)};
    http_t* http = connectToScheduler(deadline);
    if (!http) return ErrPrinterTimeout;
    std::string name = queue;
    int err = 0;
    if (name.empty()) {
        cups_dest_t* dest = cupsGetNamedDest(http, nullptr, nullptr);
        if (dest) {
            name = dest->name;
            cupsFreeDests(1, dest);
        } else {
            err = cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND
                      ? errorOf(cupsLastError())
                      : ErrDeviceUnavailable;  // no default destination
        }
    }
    if (err == 0) err = sendJob(http, name, document, raw ? CUPS_FORMAT_RAW : CUPS_FORMAT_PDF, deadline);
    httpClose(http);
    return err;
}

}  // namespace kr
