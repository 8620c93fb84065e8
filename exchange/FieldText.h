#pragma once
// The text form of a field value, both ways, for delimited-text import and
// export (qbtool and the wizards).
//
// Text is UTF-8. Narrow text fields hold the process's narrow code page
// (base/qbcodepage.h), wide ones UTF-16. An empty text is NULL and NULL
// gives an empty text. The forms:
//   Boolean          true/false, 1/0, Y/N (any case, also yes/no); out: true, false
//   integer types    decimal, optional sign, within the type's range
//   Single, Double,  decimal or exponent form, inf, nan; out: the shortest text
//   Extended         that reads back to the same value
//   Comp             a 64-bit integer
//   Currency         decimal with at most four decimals, kept exactly
//   StDate           YYYY-MM-DD, from 1600-01-01 on; stored as days since
//                    1600-01-01 (-1 marks no date)
//   StTime           HH:MM or HH:MM:SS; stored as seconds since midnight
//   DateTime         YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS[.fff]] (a space may stand
//                    for the T); stored as days, 1.0 being 0001-01-01 00:00,
//                    with the time as the fraction; out to the millisecond
//   Char, WideChar   exactly one character
//   strings          the text, at most as long as the field holds
//   ByteArray        hexadecimal (an optional 0x), at most the field's length;
//                    shorter values are filled with zero bytes
//   memo BLOBs       the text itself, stored as storage/qbtbblob_memotext.h says
//   other BLOBs      hexadecimal
// BLOB contents are not part of the record: FieldTextToBlob and
// FieldTextFromBlob convert them, and the caller stores them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/qblldict.h"

// Sets field fieldNo of record from text. False, with the reason in
// `reason` and the record unchanged, for a text the field cannot hold.
// BLOB fields are refused here (their content is not in the record).
bool FieldTextToRecord(const TqbDataDictionary& dictionary, int32_t fieldNo, std::string_view text, void* record,
                       std::string& reason);

// The text with every character that the narrow code page cannot hold
// replaced by '?', for an import told to replace rather than refuse them.
std::string FieldTextReplaceUnheld(std::string_view text);

// The text of field fieldNo of record; "" for NULL. For a BLOB field, "".
std::string FieldTextFromRecord(const TqbDataDictionary& dictionary, int32_t fieldNo, const void* record);

// Memo types hold text; the other BLOB types bytes shown in hexadecimal.
bool FieldTextIsMemo(int fieldType);

// A BLOB field's content from its text (memo: its stored text; else hex).
bool FieldTextToBlob(int fieldType, std::string_view text, std::vector<uint8_t>& bytes, std::string& reason);
std::string FieldTextFromBlob(int fieldType, const std::vector<uint8_t>& bytes);

// The day and time forms on their own, for other users of the same values.
int32_t FieldTextDateToDays(int year, int month, int day);  // days since 1600-01-01
void FieldTextDaysToDate(int32_t days, int& year, int& month, int& day);
