#pragma once
#include <ostream>
#include <string>

namespace kr {

// Whether text is a day of the calendar written YYYY-MM-DD.
bool isCalendarDate(const std::string& text);

// The local date that many days before today, YYYY-MM-DD.
std::string dateDaysAgo(int days);

// kreditor --bank-changes: every line of the journal whose time is on or after the day
// since (YYYY-MM-DD) and which changed the account, the bank code or the bank, oldest
// first: its time, user, host and record, the creditor's name as the file holds it now,
// each of the three fields it changed, old and new, and the bank check of the account
// and bank code as that store left them. A store that a notStored line took back is
// left out; a line that is none of the journal's is listed too, since it may hide a
// change. In German, in UTF-8. Gives 0 when there is none, 1 when there are some, 2 when
// the journal, the creditor file or the bank directory cannot be read (said on err).
int bankChanges(const std::string& since, std::ostream& out, std::ostream& err);

}  // namespace kr
