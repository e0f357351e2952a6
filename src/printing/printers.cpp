#include "printing/printers.h"

#include <functional>
#include <utility>

#include "console/errors.h"
#include "printing/cupsqueue.h"
#include "printing/page.h"
#include "printing/pdffiles.h"

namespace kr {
namespace {

// A printer that takes each print-out whole: the job's bytes go to hand.
class JobPrinter final : public PrinterPort {
public:
    explicit JobPrinter(std::function<int(const std::string&)> hand) : hand_(std::move(hand)) {}
    bool takesJobs() const override { return true; }
    int send(const std::string& job) override { return hand_(job); }

private:
    std::function<int(const std::string&)> hand_;
};

// The page drawn from the job's bytes; a page cairo could not make is an I/O fault.
int asPdf(const std::string& job, const std::function<int(const std::string&)>& hand) {
    const std::string pdf = jobToPdf(job);
    return pdf.empty() ? ErrIoError : hand(pdf);
}

bool startsWith(const std::string& s, const char* prefix, std::string& rest) {
    const std::string p = prefix;
    if (s.compare(0, p.size(), p) != 0) return false;
    rest = s.substr(p.size());
    return true;
}

}  // namespace

std::unique_ptr<PrinterPort> printerFor(const std::string& setting) {
    std::string rest;
    if (startsWith(setting, "cups-raw:", rest))
        return std::make_unique<JobPrinter>([rest](const std::string& job) { return sendToCupsQueue(rest, job, true); });
    if (startsWith(setting, "cups:", rest))
        return std::make_unique<JobPrinter>([rest](const std::string& job) {
            return asPdf(job, [&](const std::string& pdf) { return sendToCupsQueue(rest, pdf, false); });
        });
    if (startsWith(setting, "pdf:", rest))
        return std::make_unique<JobPrinter>([rest](const std::string& job) {
            return asPdf(job, [&](const std::string& pdf) { return writeNewFile(rest, pdf); });
        });
    return devicePort(setting);
}

}  // namespace kr
