/*
 * Writes and reads the nested layout of a Windows version resource: a VS_VERSION_INFO root with a
 * fixed block, then StringFileInfo holding one table of key/value texts, then VarFileInfo. Each
 * node has a little-endian header (total length, value length, type), a zero-terminated UTF-16 key
 * and a value, each aligned to four bytes. Writer emits nodes in order and patches each length
 * once the node's children are written. Reader walks nodes by offset and clamps them to the
 * enclosing node. ParseVersionNumber turns dotted text into the fixed block's 32-bit halves.
 */
#include "TWVersionResource.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr uint32_t kFixedStructVersion = 0x00010000;
constexpr size_t kFixedSize = 52;

// ---- writing

class Writer {
 public:
  std::vector<uint8_t> bytes;

  void U16(uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v & 0xFFFF));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void Text(const std::u16string& s) {
    for (char16_t c : s) U16(static_cast<uint16_t>(c));
    U16(0);
  }
  void Align() {
    while (bytes.size() % 4 != 0) bytes.push_back(0);
  }
  // Writes a node's header and key; returns where its length goes.
  size_t Begin(const std::u16string& key, uint16_t valueLength, uint16_t type) {
    Align();
    const size_t start = bytes.size();
    // The length is written as 0 here. End fills it in, so End must follow the node's value and
    // children.
    U16(0);
    U16(valueLength);
    U16(type);
    Text(key);
    Align();
    return start;
  }
  void End(size_t start) {
    const size_t length = bytes.size() - start;
    // Lengths are 16-bit, so a node larger than 65535 bytes, children included, cannot be stored.
    if (length > 0xFFFF) throw std::length_error("version block too large");
    bytes[start] = static_cast<uint8_t>(length & 0xFF);
    bytes[start + 1] = static_cast<uint8_t>(length >> 8);
  }
};

std::u16string Hex4(uint16_t v) {
  char buf[5];
  std::snprintf(buf, sizeof buf, "%04X", v);
  // Four uppercase hex digits; for example, 0x1A2B gives "1A2B".
  return std::u16string(buf, buf + 4);
}

// ---- reading

struct Node {
  std::u16string key;
  uint16_t type = 0;
  size_t valueAt = 0;
  size_t valueBytes = 0;
  size_t childrenAt = 0;
  size_t end = 0;
};

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> block) : b_(block) {}

  uint16_t U16(size_t at) const { return static_cast<uint16_t>(b_[at] | (b_[at + 1] << 8)); }
  uint32_t U32(size_t at) const { return U16(at) | (static_cast<uint32_t>(U16(at + 2)) << 16); }

  // The node at At, which must end by Limit; nothing when it does not fit.
  std::optional<Node> NodeAt(size_t at, size_t limit) const {
    // The header is six bytes; a length under six, or one past Limit, rejects the node.
    if (limit > b_.size() || at + 6 > limit) return std::nullopt;
    const size_t length = U16(at);
    if (length < 6 || at + length > limit) return std::nullopt;
    Node node;
    node.end = at + length;
    const uint16_t valueLength = U16(at + 2);
    node.type = U16(at + 4);
    size_t p = at + 6;
    for (;; p += 2) {
      if (p + 2 > node.end) return std::nullopt;  // unterminated key
      const uint16_t c = U16(p);
      if (c == 0) break;
      node.key.push_back(static_cast<char16_t>(c));
    }
    // For example, a node at 0 with key "ab" has key units at 6 and 8 and the terminator at 10, so
    // its value starts at AlignUp(12) = 12.
    node.valueAt = std::min(AlignUp(p + 2), node.end);
    // Type 1 marks text, whose value length counts 16-bit units, so 3 means 6 bytes. The value and
    // the children's start are clamped to the node's end.
    node.valueBytes = std::min<size_t>(node.type == 1 ? valueLength * 2u : valueLength, node.end - node.valueAt);
    node.childrenAt = std::min(AlignUp(node.valueAt + node.valueBytes), node.end);
    return node;
  }

  // The children of Parent, in stored order; stops at the first that does
  // not fit.
  std::vector<Node> Children(const Node& parent) const {
    std::vector<Node> children;
    size_t at = parent.childrenAt;
    while (at + 6 <= parent.end) {
      std::optional<Node> child = NodeAt(at, parent.end);
      if (!child) break;
      // The next child starts on a four-byte boundary.
      at = AlignUp(child->end);
      children.push_back(std::move(*child));
    }
    return children;
  }

  // A text value up to its terminating zero (or the value's end).
  std::u16string Text(const Node& node) const {
    std::u16string s;
    for (size_t p = node.valueAt; p + 2 <= node.valueAt + node.valueBytes; p += 2) {
      const uint16_t c = U16(p);
      if (c == 0) break;
      s.push_back(static_cast<char16_t>(c));
    }
    return s;
  }

  static size_t AlignUp(size_t at) { return (at + 3) & ~size_t{3}; }

 private:
  std::span<const uint8_t> b_;
};

}  // namespace

std::vector<uint8_t> BuildVersionBlock(const TVersionInfo& info) {
  Writer w;
  const size_t root = w.Begin(u"VS_VERSION_INFO", kFixedSize, 0);
  const TVersionFixedInfo& f = info.Fixed;
  // Thirteen 32-bit words make 52 bytes, the root's declared value length, kFixedSize.
  for (uint32_t v : {kFixedSignature, kFixedStructVersion, f.FileVersionMS, f.FileVersionLS, f.ProductVersionMS,
                     f.ProductVersionLS, f.FileFlagsMask, f.FileFlags, f.FileOS, f.FileType, f.FileSubtype,
                     f.FileDateMS, f.FileDateLS})
    w.U32(v);
  const size_t fileInfo = w.Begin(u"StringFileInfo", 0, 1);
  const size_t table = w.Begin(Hex4(info.Language) + Hex4(info.CodePage), 0, 1);
  for (const TVersionString& s : info.Strings) {
    // A text value's length counts its terminating zero, in 16-bit units.
    const size_t units = s.Value.size() + 1;
    if (units > 0xFFFF) throw std::length_error("version string too long");
    const size_t node = w.Begin(s.Key, static_cast<uint16_t>(units), 1);
    w.Text(s.Value);
    w.End(node);
  }
  // Lengths are closed innermost first, so each parent's length includes its children.
  w.End(table);
  w.End(fileInfo);
  const size_t varInfo = w.Begin(u"VarFileInfo", 0, 1);
  const size_t translation = w.Begin(u"Translation", 4, 0);
  w.U16(info.Language);
  w.U16(info.CodePage);
  w.End(translation);
  w.End(varInfo);
  w.End(root);
  return w.bytes;
}

std::optional<TVersionInfo> ReadVersionBlock(std::span<const uint8_t> block) {
  const Reader r(block);
  const std::optional<Node> root = r.NodeAt(0, block.size());
  if (!root || root->key != u"VS_VERSION_INFO") return std::nullopt;
  TVersionInfo info;
  // The fixed block is read only when the value is long enough and starts with the signature;
  // otherwise Fixed keeps its defaults. Its eleven fields follow the signature and the structure
  // version and end at 8 + 44 = 52.
  if (root->valueBytes >= kFixedSize && r.U32(root->valueAt) == kFixedSignature) {
    const size_t at = root->valueAt + 8;
    TVersionFixedInfo& f = info.Fixed;
    uint32_t* fields[] = {&f.FileVersionMS, &f.FileVersionLS, &f.ProductVersionMS, &f.ProductVersionLS,
                          &f.FileFlagsMask, &f.FileFlags,     &f.FileOS,           &f.FileType,
                          &f.FileSubtype,   &f.FileDateMS,    &f.FileDateLS};
    for (size_t i = 0; i < std::size(fields); ++i) *fields[i] = r.U32(at + 4 * i);
  }
  const std::vector<Node> children = r.Children(*root);
  // A root whose first child is not StringFileInfo throws TVersionBlockError; an empty
  // StringFileInfo gives info with no strings.
  if (children.empty() || children.front().key != u"StringFileInfo") throw TVersionBlockError();
  const std::vector<Node> tables = r.Children(children.front());
  if (tables.empty()) return info;
  const std::u16string& tableKey = tables.front().key;
  // Only the first table is read. Its eight-character key holds the language, then the code page,
  // in hex; for example, "1A2B00FF" gives 0x1A2B and 0x00FF.
  if (tableKey.size() == 8) {
    const std::string ascii(tableKey.begin(), tableKey.end());
    try {
      info.Language = static_cast<uint16_t>(std::stoul(ascii.substr(0, 4), nullptr, 16));
      info.CodePage = static_cast<uint16_t>(std::stoul(ascii.substr(4, 4), nullptr, 16));
    } catch (const std::logic_error&) {
      // A table key that is no language and code page leaves the defaults.
    }
  }
  for (const Node& s : r.Children(tables.front())) info.Strings.push_back({s.key, r.Text(s)});
  return info;
}

void ParseVersionNumber(const std::string& text, uint32_t& ms, uint32_t& ls) {
  uint32_t parts[4] = {0, 0, 0, 0};
  size_t part = 0, digits = 0;
  for (char c : text) {
    if (c == '.') {
      // Empty parts and a fifth part are rejected: "1..2" and "1.2.3.4.5" both throw.
      if (digits == 0 || ++part == 4) throw std::invalid_argument("bad version number: " + text);
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      parts[part] = parts[part] * 10 + static_cast<uint32_t>(c - '0');
      if (parts[part] > 0xFFFF) throw std::invalid_argument("bad version number: " + text);
      ++digits;
    } else {
      throw std::invalid_argument("bad version number: " + text);
    }
  }
  // This also rejects an empty text and a trailing dot.
  if (digits == 0) throw std::invalid_argument("bad version number: " + text);
  ms = parts[0] << 16 | parts[1];
  ls = parts[2] << 16 | parts[3];
}
