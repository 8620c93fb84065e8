#pragma once
// Named binary resources linked into the program (the message tables are
// generated into it at build time). A resource is a read-only block of bytes
// that lives as long as the process; names compare without regard to case.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

using TqbResourceBytes = std::span<const uint8_t>;

// The bytes of the resource, or nothing when no resource has that name.
std::optional<TqbResourceBytes> QBFindResource(std::string_view name);

// Adds a resource at run time (the bytes are copied). A later registration of
// a name hides an earlier one and any built-in resource of that name.
void QBRegisterResource(std::string_view name, TqbResourceBytes bytes);

// Removes what QBRegisterResource added under the name, so that the built-in
// resource (if any) shows again. Spans handed out before stay valid.
void QBUnregisterResource(std::string_view name);

// One built-in resource; the table of them is emitted by the build.
struct TqbResourceEntry {
  const char* Name;
  const uint8_t* Data;
  size_t Size;
};
