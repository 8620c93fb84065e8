#pragma once
// The outside file of a file BLOB. It is outside input: it is only ever
// opened read-only, must be a regular file (a device or a pipe is refused
// rather than read or waited on), and its name is taken as one path, never
// interpreted. Failures do not raise; they give the file BLOB codes.
#include <cstdint>
#include <string>

#include "base/qbresult.h"

// `name` is in the table's code page.
TqbResultCode QBBLOBFileLength(const std::string& name, int32_t& length);
// Up to len bytes from offset; fewer at the end of the file.
TqbResultCode QBBLOBFileRead(const std::string& name, int64_t offset, int32_t len, void* buffer,
                             int32_t& bytesRead);
