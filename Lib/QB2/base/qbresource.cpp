#include "base/qbresource.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Emitted by the build from base/messages/*.txt; ends with a null entry.
extern const TqbResourceEntry QBEmbeddedResources[];
extern const size_t QBEmbeddedResourceCount;

namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

struct Registered {
  std::string name;
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  bool active;
};

// Registered blocks are never freed before exit: a string table may still
// hold a span of one that has since been unregistered.
struct Registry {
  std::mutex mutex;
  std::vector<Registered> entries;  // newest last
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

std::optional<TqbResourceBytes> QBFindResource(std::string_view name) {
  {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.mutex);
    for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it)
      if (it->active && SameName(it->name, name)) return TqbResourceBytes(*it->bytes);
  }
  for (size_t i = 0; i < QBEmbeddedResourceCount; ++i)
    if (SameName(QBEmbeddedResources[i].Name, name))
      return TqbResourceBytes(QBEmbeddedResources[i].Data, QBEmbeddedResources[i].Size);
  return std::nullopt;
}

void QBRegisterResource(std::string_view name, TqbResourceBytes bytes) {
  auto copy = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
  Registry& r = TheRegistry();
  std::lock_guard guard(r.mutex);
  r.entries.push_back({std::string(name), std::move(copy), true});
}

void QBUnregisterResource(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.mutex);
  for (Registered& e : r.entries)
    if (SameName(e.name, name)) e.active = false;
}
