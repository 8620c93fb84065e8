#include "base/qbsrmgr.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/qbcodepage.h"
#include "base/qbllexcp.h"

namespace {

constexpr std::string_view kSrMgrTable = "QBSRMGR_STRINGS";
constexpr size_t kMaxNameLength = 255;

// Ids of QBSRMGR_STRINGS. Id 2, "Cannot lock resource", is never raised: the
// blocks are part of the program's image and always addressable.
enum : uint32_t {
  kStringNotFound = 1,
  kResourceNotFound = 3,
  kUnableToOpen = 4,
  kInvalidResource = 5,
};

bool IsSrMgrTable(std::string_view name) {
  if (name.size() != kSrMgrTable.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 'a' + 'A') : name[i];
    if (c != kSrMgrTable[i]) return false;
  }
  return true;
}

// The text of one of this unit's own messages. Reporting never raises a
// second error: an id missing from QBSRMGR_STRINGS (even with its ReportError
// on) gives the built-in English text.
std::string SrMgrText(uint32_t id) {
  if (std::optional<std::u16string> text = QBSrMgrStrings().FindTextUtf16(id)) return QBUtf16ToNarrow(*text);
  switch (id) {
    case kStringNotFound: return "String not found: %d";
    case kResourceNotFound: return "String resource not found: %s";
    case kUnableToOpen: return "Unable to open string resource: %s";
    default: return "Invalid TPString resource";
  }
}

// The errors of every table are texts of QBSRMGR_STRINGS. While that table
// itself is being created it cannot report through itself, and a fault in it
// means the program was built wrong: the message then names the id.
[[noreturn]] void RaiseCreationError(std::string_view creating, uint32_t id,
                                     std::initializer_list<TqbFormatArg> args) {
  if (IsSrMgrTable(creating))
    throw EqbStringResourceError("Message table " + std::string(creating) + " is unusable (error " +
                                 std::to_string(id) + ")");
  throw EqbStringResourceError(QBFormat(SrMgrText(id), args));
}

uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// ---- TqbStr0Block --------------------------------------------------------

bool TqbStr0Block::HasSignature(TqbResourceBytes bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), "STR0", 4) == 0;
}

std::optional<TqbStr0Block> TqbStr0Block::Parse(TqbResourceBytes bytes) {
  if (!HasSignature(bytes) || bytes.size() < 8) return std::nullopt;
  const uint64_t count = ReadU32(bytes.data() + 4);
  if (8 + 12 * count > bytes.size()) return std::nullopt;
  TqbStr0Block block(bytes, static_cast<uint32_t>(count));
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = 8 + 12 * static_cast<size_t>(i);
    const uint64_t offset = block.Word(entry + 4);
    const uint64_t length = block.Word(entry + 8);
    if (offset + 2 * length > bytes.size()) return std::nullopt;
    // The binary search needs ids in strictly ascending order.
    if (i > 0 && block.Word(entry) <= block.Word(entry - 12)) return std::nullopt;
  }
  return block;
}

uint32_t TqbStr0Block::Word(size_t offset) const { return ReadU32(bytes_.data() + offset); }

uint32_t TqbStr0Block::IdAt(uint32_t index) const { return Word(8 + 12 * static_cast<size_t>(index)); }

std::optional<uint32_t> TqbStr0Block::Find(uint32_t id) const {
  // Signed bounds: hi may step below lo = 0.
  int64_t lo = 0;
  int64_t hi = static_cast<int64_t>(count_) - 1;
  while (hi >= lo) {
    const int64_t mid = (lo + hi) / 2;
    const uint32_t midId = IdAt(static_cast<uint32_t>(mid));
    if (midId == id) return static_cast<uint32_t>(mid);
    if (midId < id)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return std::nullopt;
}

std::u16string TqbStr0Block::TextAt(uint32_t index) const {
  const size_t entry = 8 + 12 * static_cast<size_t>(index);
  const uint8_t* p = bytes_.data() + Word(entry + 4);
  const uint32_t length = Word(entry + 8);
  std::u16string text(length, u'\0');
  for (uint32_t k = 0; k < length; ++k)
    text[k] = static_cast<char16_t>(p[2 * k] | p[2 * k + 1] << 8);
  return text;
}

// ---- TqbStringResource ----------------------------------------------------

// Holds the table's padlock and the address of its block for one lookup.
// Lookup takes one, so a lookup without the lock cannot be written.
class TqbStringResource::Lock {
 public:
  explicit Lock(const TqbStringResource& owner) : owner_(owner), guard_(owner.padlock_), block_(&*owner.block_) {}
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  const TqbStringResource& Owner() const { return owner_; }
  const TqbStr0Block& Block() const { return *block_; }

 private:
  const TqbStringResource& owner_;
  TqbPadlockGuard guard_;
  const TqbStr0Block* block_;
};

TqbStringResource::TqbStringResource(std::string_view resourceName)
    : name_(resourceName.substr(0, kMaxNameLength)) {
  const std::optional<TqbResourceBytes> bytes = QBFindResource(name_);
  if (!bytes) RaiseCreationError(name_, kResourceNotFound, {name_});
  if (bytes->empty()) RaiseCreationError(name_, kUnableToOpen, {name_});
  block_ = TqbStr0Block::Parse(*bytes);
  if (!block_) RaiseCreationError(name_, kInvalidResource, {});
}

std::optional<std::u16string> TqbStringResource::Lookup(const Lock& lock, uint32_t id) const {
  if (&lock.Owner() != this) throw std::logic_error("qbsrmgr: Lock not obtained on string resource");
  const std::optional<uint32_t> index = lock.Block().Find(id);
  if (!index) {
    // Once created, QBSRMGR_STRINGS reports its own missing ids like any
    // other table (its padlock is re-entrant).
    if (ReportError) throw EqbStringResourceError(QBFormat(SrMgrText(kStringNotFound), {id}));
    return std::nullopt;
  }
  return lock.Block().TextAt(*index);
}

std::u16string TqbStringResource::GetTextUtf16(uint32_t id) const {
  const Lock lock(*this);
  return Lookup(lock, id).value_or(std::u16string());
}

std::string TqbStringResource::GetText(uint32_t id) const { return QBUtf16ToNarrow(GetTextUtf16(id)); }

std::optional<std::u16string> TqbStringResource::FindTextUtf16(uint32_t id) const {
  const Lock lock(*this);
  const std::optional<uint32_t> index = lock.Block().Find(id);
  if (!index) return std::nullopt;
  return lock.Block().TextAt(*index);
}

bool TqbStringResource::Contains(uint32_t id) const {
  const Lock lock(*this);
  return lock.Block().Find(id).has_value();
}

char* TqbStringResource::GetTextInto(uint32_t id, char* buffer, size_t bufferSize) const {
  // Without room for the terminator there is nothing that can be written.
  if (buffer == nullptr || bufferSize == 0) return buffer;
  const std::u16string text = GetTextUtf16(id);
  std::u16string_view view(text);

  // Cut points that keep surrogate pairs whole; the narrow length of a
  // prefix grows with it, so the longest prefix that fits is found by
  // bisection over them.
  std::vector<size_t> cuts{0};
  for (size_t i = 0; i < view.size();) {
    const bool pair = view[i] >= 0xD800 && view[i] <= 0xDBFF && i + 1 < view.size() && view[i + 1] >= 0xDC00 &&
                      view[i + 1] <= 0xDFFF;
    i += pair ? 2 : 1;
    cuts.push_back(i);
  }
  // Invariant of the search: the prefix up to cuts[lo] fits, the one up to
  // cuts[hi] does not.
  size_t lo = 0;
  size_t hi = cuts.size() - 1;
  if (QBNarrowLength(view) < bufferSize) {
    lo = hi;
  } else {
    while (hi - lo > 1) {
      const size_t mid = lo + (hi - lo) / 2;
      (QBNarrowLength(view.substr(0, cuts[mid])) < bufferSize ? lo : hi) = mid;
    }
  }
  std::string narrow = QBUtf16ToNarrow(view.substr(0, cuts[lo]));
  // Never past the buffer, whatever the converter reported above.
  if (narrow.size() >= bufferSize) narrow.resize(bufferSize - 1);
  std::memcpy(buffer, narrow.data(), narrow.size());
  buffer[narrow.size()] = '\0';
  return buffer;
}

// ---- The global tables ----------------------------------------------------

TqbStringResource& QBSrMgrStrings() {
  static TqbStringResource table(kSrMgrTable);
  return table;
}

// Every other table reports its load errors through QBSRMGR_STRINGS, so that
// one is loaded first (and, being constructed first, destroyed last).

TqbStringResource& QBServerStrings() {
  QBSrMgrStrings();
  static TqbStringResource table("QB_SERVER_STRINGS");
  return table;
}

TqbStringResource& QBGeneralStrings() {
  QBSrMgrStrings();
  static TqbStringResource table("QB_GENERAL_STRINGS");
  return table;
}

TqbStringResource& QBBdeErrorStrings() {
  QBSrMgrStrings();
  static TqbStringResource table("QB_BDE_ERROR_STRINGS");
  return table;
}

TqbStringResource& QBServerCmpStrings() {
  QBSrMgrStrings();
  static TqbStringResource table("QB_SERVER_CMP_STRINGS");
  return table;
}

TqbStringResource& QBClientStrings() {
  QBSrMgrStrings();
  static TqbStringResource table("QB_CLIENT_STRINGS");
  return table;
}

TqbStringResource& QBDatasetErrorStrings() {
  QBSrMgrStrings();
  static TqbStringResource table("QB_DATASET_ERROR_STRINGS");
  return table;
}

TqbStringResource& QBWinsockErrorStrings() {
  QBSrMgrStrings();
  static TqbStringResource table("QB_WINSOCK_ERROR_STRINGS");
  return table;
}

void QBLoadStringTables() {
  QBSrMgrStrings();
  QBGeneralStrings();
  QBBdeErrorStrings();
  QBServerStrings();
  QBServerCmpStrings();
  QBClientStrings();
  QBDatasetErrorStrings();
  QBWinsockErrorStrings();
}
