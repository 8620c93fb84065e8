#pragma once
// Field values between an engine record and the dataset framework's native
// formats (dstypes.h). Narrow texts of the table's code page become UTF-8,
// UTF-16 texts too; record dates count days from 1 January 1600, the
// framework's from 1 January of year 1.
#include <cstdint>

#include "storage/qblldict.h"

// Native value of field `fieldNo` (0-based) of the record into `native`
// (nullptr: only the null test). False for a null field, whose native
// buffer is zero-filled. A value that has no native form raises 0x2723.
// `nativeSize` is the framework's native size of the field.
bool QBRecordToNative(const TqbDataDictionary& dictionary, int32_t fieldNo, const uint8_t* record, void* native,
                      int nativeSize);
// Stores the native value into the record and clears the field's null bit;
// nullptr sets the field null. A value the field cannot hold raises 0x2723
// and leaves the field as it was.
void QBNativeToRecord(const TqbDataDictionary& dictionary, int32_t fieldNo, uint8_t* record, const void* native,
                      int nativeSize);

// Record date (days from 1600-01-01) and the framework's day number.
constexpr int32_t qbStDateBadDate = -1;
int32_t QBStDateToDayNumber(int32_t stDate);
int32_t QBDayNumberToStDate(int32_t dayNumber);
