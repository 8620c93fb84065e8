#pragma once
// CRC-32 (the polynomial of zip and Ethernet, reflected, 0xEDB88320) for
// checks of data written to disk. Chained calls continue a checksum:
// QBCrc32(b, nb, QBCrc32(a, na)) is the checksum of a followed by b.
#include <cstddef>
#include <cstdint>

uint32_t QBCrc32(const void* data, size_t size, uint32_t previous = 0) noexcept;
