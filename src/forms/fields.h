#pragma once

namespace kr {

// The field numbers in use: the search field, the holder of the record's key, and the
// creditor's address and bank from the name down to the bank.
inline constexpr int fieldSearch = 1;
inline constexpr int fieldCreditorKey = 2;
inline constexpr int fieldName = 22;
inline constexpr int fieldStreet = 23;
inline constexpr int fieldTown = 24;
inline constexpr int fieldCustomerNumber = 25;
inline constexpr int fieldTelephone = 26;
inline constexpr int fieldAccount = 27;
inline constexpr int fieldBankCode = 28;
inline constexpr int fieldBank = 29;

// Fills the field layout entries 1 to 31 from the built-in table; 32 to 100 stay 0.
void fillFieldLayout();

}  // namespace kr
