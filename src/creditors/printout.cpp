#include "creditors/printout.h"

#include <string>

#include "console/printer.h"
#include "forms/fields.h"
#include "printing/escpmodes.h"
#include "shell/state.h"

namespace kr {

namespace {
const std::string ESC = "\x1b";
std::string code(int c) { return std::string(1, static_cast<char>(c)); }
}  // namespace

void addressPrintout() {
    const std::string& town = ps().fieldText[fieldTown];
    printStatement(ESC + "!" + code(modeCondensed | modeEmphasized), true);
    printStatement(ESC + " " + code(3), true);  // 3 units between characters
    printStatement(ESC + "3" + code(0), true);  // no line spacing: the sender line stays put
    printStatement("FIRMA-ZEDL  KASTANIENWEG 4  10101 ORT", true);
    printStatement(ESC + "3" + code(23), true);  // line spacing 23 units
    printStatement("", true);
    printStatement(ESC + "!" + code(modeProportional), true);
    printStatement("AN", true);
    printStatement(ps().fieldText[fieldName], true);
    printStatement(ps().fieldText[fieldStreet], true);
    printStatement("", true);
    printStatement(ESC + "!" + code(modeEmphasized | modeDoubleWidth), false);  // the postcode
    printStatement(town.substr(0, 5), false);
    printStatement(ESC + "!" + code(modeProportional), false);  // the town
    printStatement(town.size() > 5 ? town.substr(5, 20) : std::string(), true);
    sendPrintJob();  // a print queue or a PDF file gets the print-out whole
}

}  // namespace kr
