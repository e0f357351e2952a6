#include "printing/printers.h"

#include <functional>
#include <utility>

#include "platform/deviceport.h"
#include "printing/pdffiles.h"
#include "printing/printmodule.h"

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

// The page drawn from the job's bytes, handed on.
int asPdf(const std::string& job, const std::function<int(const std::string&)>& hand) {
    std::string pdf;
    const int err = renderPdf(job, pdf);
    return err ? err : hand(pdf);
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
        return std::make_unique<JobPrinter>([rest](const std::string& job) { return sendToCups(rest, job, true); });
    if (startsWith(setting, "cups:", rest))
        return std::make_unique<JobPrinter>([rest](const std::string& job) {
            return asPdf(job, [&](const std::string& pdf) { return sendToCups(rest, pdf, false); });
        });
    if (startsWith(setting, "pdf:", rest))
        return std::make_unique<JobPrinter>([rest](const std::string& job) {
            return asPdf(job, [&](const std::string& pdf) { return writeNewFile(rest, pdf); });
        });
    return devicePort(setting);
}

}  // namespace kr
