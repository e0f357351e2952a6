#pragma once
#include <string>

namespace kr {

// Where the printer's bytes go: a port that takes them as they come, or a queue or
// directory that takes each print-out whole.
class PrinterPort {
public:
    virtual ~PrinterPort() = default;
    virtual bool takesJobs() const { return false; }
    // Sends bytes (a statement, or a whole job); 0, or the run-time error number. A
    // job that fails leaves nothing behind: no half-made job, no half-written file.
    virtual int send(const std::string& bytes) = 0;
};

}  // namespace kr
