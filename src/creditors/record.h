#pragma once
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
                                                  fieldStreet,      fieldTown, fieldAccount,
                                                  fieldBankCode,    fieldBank, fieldCustomerNumber};
    // Their names by meaning, as the journal and the export write them.
    static constexpr const char* name[FieldCount] = {"key",     "name",      "phone", "street",         "town",
                                                     "account", "bank_code", "bank",  "customer_number"};
    static constexpr int RestWidth = 69;  // bytes 189 to 257, kept as the file holds them
};

}  // namespace kr
