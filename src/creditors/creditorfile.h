#pragma once
#include <string>
#include <string_view>

#include "forms/fields.h"

namespace kr {

// The bookkeeping's creditor file on the current drive: 258-byte records from 1, no header.
inline constexpr const char* creditorFilePath = "\\fibu\\0124.rel";

// One record of the creditor file: where each field lies and which field text holds it.
struct CreditorRecord {
    static constexpr int Length = 258;
    static constexpr int FieldCount = 9;
    // In record order.
    static constexpr int width[FieldCount] = {5, 40, 16, 28, 28, 12, 8, 40, 12};
    static constexpr int fieldText[FieldCount] = {fieldCreditorKey, fieldName, fieldTelephone,
                                                  fieldStreet, fieldTown, fieldAccount,
                                                  fieldBankCode, fieldBank, fieldCustomerNumber};
    // Their names by meaning, as the journal and the export write them.
    static constexpr const char* name[FieldCount] = {"key",     "name",      "phone", "street",         "town",
                                                     "account", "bank_code", "bank",  "customer_number"};
    static constexpr int RestWidth = 69;  // bytes 189 to 257, kept as the file holds them
};

// The record number that characters 2 to 5 of the search field's text read as;
// 0 when they give none that can be a record (below 1, or above 9999).
long recordNumberOf(std::string_view searchText);

// Reads record n into the field texts at full width. The file stays open.
void readCreditor(long n);

// Stores the field texts as record n, merged with what the file holds now: a field
// this user did not change keeps what another workstation may have stored meanwhile
// since the record was shown. False, and nothing stored, when a field was changed both
// here and there. Bytes 189 to 257 stay as the file holds them.
bool storeCreditor(long n);

// Makes the outcome of a store that was cut short (the program killed, the machine
// down) known in the journal. Start-up calls it.
void settleJournal();

}  // namespace kr
