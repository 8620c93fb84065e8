#pragma once
// The text of a memo BLOB (qbtBLOBMemo, qbtBLOBFmtMemo), the one rule that
// the table dataset, the exchange wizards and qbtool all go through, so that
// a memo written by any of them reads the same in the others.
//
// Stored form: the text in the narrow code page (base/qbcodepage.h), the
// table's code page for string fields too; no terminator, the BLOB's length
// is the text's. Characters the code page cannot hold are refused, never
// replaced.
//
// Memos written earlier by the program's grid hold UTF-8 instead. Reading
// tells them apart: while the code page is not UTF-8 itself, stored bytes
// that are well-formed UTF-8 and hold at least one non-ASCII character are
// read as UTF-8 (text of a single-byte code page practically never is, just
// as a delimited file is told apart, exchange/TextEncoding.h). Such a memo
// is written in the code page the next time it is saved.
#include <string>
#include <string_view>

bool QBIsMemoFieldType(int fieldType);

// The memo's text as UTF-8.
std::string QBMemoToUtf8(std::string_view stored);

// The stored form of UTF-8 text. False, with `stored` unchanged, when the
// text holds a character the code page cannot hold.
bool QBUtf8ToMemo(std::string_view utf8, std::string& stored);
