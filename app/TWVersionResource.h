#pragma once
// The program's version resource: one block in the layout desktop programs
// have long carried their version in, so that tools which read that layout
// read ours too. Qt-free, so that the build-time generator shares it.
//
// Every node: wLength (bytes of the node, children included), wValueLength
// (in 16-bit units for text values, in bytes for binary ones), wType (1 text,
// 0 binary), the key in UTF-16LE with its terminating zero, padding to a
// 4-byte boundary, the value, padding, then the children. All little-endian,
// every node starting on a 4-byte boundary from the block's start.
//
//   "VS_VERSION_INFO"   value: the fixed file information (52 bytes)
//     "StringFileInfo"
//       "040604E4"      one string table (language 0x0406, code page 1252)
//         key = value   one text node per string, in stored order
//     "VarFileInfo"
//       "Translation"   value: language and code page, 16 bits each
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// The fixed file information, without its signature and structure version.
struct TVersionFixedInfo {
  uint32_t FileVersionMS = 0;
  uint32_t FileVersionLS = 0;
  uint32_t ProductVersionMS = 0;
  uint32_t ProductVersionLS = 0;
  uint32_t FileFlagsMask = 0x3F;
  uint32_t FileFlags = 0;
  uint32_t FileOS = 0;
  uint32_t FileType = 1;  // an application
  uint32_t FileSubtype = 0;
  uint32_t FileDateMS = 0;
  uint32_t FileDateLS = 0;
};

struct TVersionString {
  std::u16string Key;
  std::u16string Value;
  bool operator==(const TVersionString&) const = default;
};

struct TVersionInfo {
  TVersionFixedInfo Fixed;
  uint16_t Language = 0x0406;  // Danish
  uint16_t CodePage = 1252;    // Western
  std::vector<TVersionString> Strings;
};

// A version block whose layout is broken where the strings should be.
class TVersionBlockError : public std::runtime_error {
 public:
  TVersionBlockError() : std::runtime_error("Unrecognised version block") {}
};

// The block for Info.
std::vector<uint8_t> BuildVersionBlock(const TVersionInfo& info);

// Reads a block. Nothing when it is not a version block (too short, or its
// key is not "VS_VERSION_INFO"); raises TVersionBlockError when it is one but
// has no string table where the layout puts it. Strings come in stored order.
std::optional<TVersionInfo> ReadVersionBlock(std::span<const uint8_t> block);

// "a.b.c.d" as the two 32-bit halves of a fixed version; missing parts are 0.
// Raises std::invalid_argument on anything else.
void ParseVersionNumber(const std::string& text, uint32_t& ms, uint32_t& ls);
