/*
 * Turns a printer setting into a port: the prefix picks a form, and the form picks the function a
 * JobPrinter runs for each job. The cups: and pdf: forms draw the job as a PDF first; a setting
 * without a known prefix goes to devicePort.
 */
#include "printing/printers.h"

#include <functional>
#include <string_view>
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
    // After a failed rendering hand is not called, so no CUPS job or file comes of it.
    return err ? err : hand(pdf);
}

}  // namespace

PrinterForm printerForm(const std::string& setting, std::string& rest) {
    // The colon belongs to the prefix, so cups-raw:lp cannot match cups: whatever the order;
    // pdf:/tmp/out gives Pdf and /tmp/out.
    for (const auto& [prefix, form] : {std::pair<std::string_view, PrinterForm>{"cups-raw:", PrinterForm::CupsRaw},
                                       {"cups:", PrinterForm::Cups},
                                       {"pdf:", PrinterForm::Pdf}})
        if (setting.starts_with(prefix)) {
            rest = setting.substr(prefix.size());
            return form;
        }
    rest = setting;
    return PrinterForm::Device;
}

std::unique_ptr<PrinterPort> printerFor(const std::string& setting) {
    std::string rest;
    switch (printerForm(setting, rest)) {
    case PrinterForm::CupsRaw:
        // rest is captured by copy, since the port keeps the function after this call returns.
        return std::make_unique<JobPrinter>([rest](const std::string& job) { return sendToCups(rest, job, true); });
    case PrinterForm::Cups:
        return std::make_unique<JobPrinter>([rest](const std::string& job) {
            // References suffice here: asPdf calls hand before it returns.
            return asPdf(job, [&](const std::string& pdf) { return sendToCups(rest, pdf, false); });
        });
    case PrinterForm::Pdf:
        return std::make_unique<JobPrinter>([rest](const std::string& job) {
            return asPdf(job, [&](const std::string& pdf) { return writeNewFile(rest, pdf); });
        });
    case PrinterForm::Device: break;
    }
    return devicePort(setting);
}

}  // namespace kr
