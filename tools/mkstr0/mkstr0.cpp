// mkstr0: compiles message tables into STR0 blocks embedded in a C++ source.
//
//   mkstr0 OUTPUT.cpp TABLE.txt...
//
// Each table file is UTF-8 text, one message per line: the id (decimal, or
// hexadecimal with 0x), a tab, and the text up to the end of the line. Empty
// lines and lines starting with '#' are skipped. The resource name is the
// file name without its extension.
//
// The output defines QBEmbeddedResources / QBEmbeddedResourceCount, the
// table that QBFindResource searches. Each block: "STR0", the entry count,
// 12-byte entries (id, byte offset of the text from the block start, length in
// UTF-16 units) sorted by id, then the UTF-16LE texts; all little-endian.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Message {
  uint32_t id;
  std::u16string text;
  int line;
};

struct Table {
  std::string name;
  std::vector<uint8_t> block;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw std::runtime_error(where + ": " + what);
}

std::u16string Utf8ToUtf16(const std::string& s, const std::string& where) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t n;
    if (b < 0x80) { cp = b; n = 1; }
    else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; n = 2; }
    else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; n = 3; }
    else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; n = 4; }
    else Fail(where, "invalid UTF-8");
    if (i + n > s.size()) Fail(where, "truncated UTF-8 sequence");
    for (size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) Fail(where, "invalid UTF-8");
      cp = (cp << 6) | (c & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) Fail(where, "invalid UTF-8");
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

uint32_t ParseId(const std::string& s, const std::string& where) {
  if (s.empty()) Fail(where, "missing id");
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const std::string digits = hex ? s.substr(2) : s;
  uint64_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else Fail(where, "bad id '" + s + "'");
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    if (value > UINT32_MAX) Fail(where, "id out of range '" + s + "'");
  }
  return static_cast<uint32_t>(value);
}

std::vector<Message> ReadTable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(path, "cannot open");
  std::vector<Message> messages;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string where = path + ":" + std::to_string(number);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) Fail(where, "expected id, tab, text");
    messages.push_back({ParseId(line.substr(0, tab), where), Utf8ToUtf16(line.substr(tab + 1), where), number});
  }
  std::stable_sort(messages.begin(), messages.end(),
                   [](const Message& a, const Message& b) { return a.id < b.id; });
  for (size_t i = 1; i < messages.size(); ++i)
    if (messages[i].id == messages[i - 1].id)
      Fail(path + ":" + std::to_string(messages[i].line), "duplicate id " + std::to_string(messages[i].id));
  return messages;
}

void Put32(std::vector<uint8_t>& out, size_t at, uint64_t value) {
  if (value > UINT32_MAX) throw std::runtime_error("table too large");
  for (int k = 0; k < 4; ++k) out[at + static_cast<size_t>(k)] = static_cast<uint8_t>(value >> (8 * k));
}

std::vector<uint8_t> BuildBlock(const std::vector<Message>& messages) {
  const size_t n = messages.size();
  std::vector<uint8_t> block(8 + 12 * n);
  block[0] = 'S'; block[1] = 'T'; block[2] = 'R'; block[3] = '0';
  Put32(block, 4, n);
  for (size_t i = 0; i < n; ++i) {
    const size_t entry = 8 + 12 * i;
    Put32(block, entry, messages[i].id);
    Put32(block, entry + 4, block.size());
    Put32(block, entry + 8, messages[i].text.size());
    for (char16_t unit : messages[i].text) {
      block.push_back(static_cast<uint8_t>(unit & 0xFF));
      block.push_back(static_cast<uint8_t>(unit >> 8));
    }
  }
  return block;
}

std::string ResourceName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) Fail(path, "resource name must be a C identifier");
  if (name.empty()) Fail(path, "empty resource name");
  return name;
}

std::string EmitSource(const std::vector<Table>& tables) {
  std::ostringstream out;
  out << "// Generated by mkstr0 from Lib/QB2/base/messages; do not edit.\n"
         "#include \"base/qbresource.h\"\n\nnamespace {\n";
  for (const Table& t : tables) {
    out << "\nconst uint8_t k" << t.name << "[" << std::max<size_t>(t.block.size(), 1) << "] = {";
    for (size_t i = 0; i < t.block.size(); ++i) {
      if (i % 16 == 0) out << "\n   ";
      out << ' ' << static_cast<unsigned>(t.block[i]) << ',';
    }
    out << "\n};\n";
  }
  out << "\n}  // namespace\n\nextern const TqbResourceEntry QBEmbeddedResources[] = {\n";
  for (const Table& t : tables)
    out << "    {\"" << t.name << "\", k" << t.name << ", " << t.block.size() << "},\n";
  out << "    {nullptr, nullptr, 0},\n};\nextern const size_t QBEmbeddedResourceCount = " << tables.size() << ";\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: mkstr0 OUTPUT.cpp TABLE.txt...\n";
    return 2;
  }
  try {
    std::vector<Table> tables;
    for (int i = 2; i < argc; ++i) {
      Table t{ResourceName(argv[i]), BuildBlock(ReadTable(argv[i]))};
      for (const Table& other : tables)
        if (other.name == t.name) Fail(argv[i], "two tables named " + t.name);
      tables.push_back(std::move(t));
    }
    std::sort(tables.begin(), tables.end(), [](const Table& a, const Table& b) { return a.name < b.name; });
    const std::string source = EmitSource(tables);
    // Write beside the output and rename, so that a failed run never leaves a
    // half-written source for the next build to compile.
    const std::string temp = std::string(argv[1]) + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      if (!(out << source) || !out.flush()) Fail(temp, "cannot write");
    }
    if (std::rename(temp.c_str(), argv[1]) != 0) Fail(argv[1], "cannot replace");
  } catch (const std::exception& e) {
    std::cerr << "mkstr0: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
