#pragma once
// The moves that reshape a tree around one parent page: rotating entries
// between two neighbouring children through their separator, splitting a
// full child and merging two half-full children. The caller holds every
// page involved dirty.
#include <cstdint>

#include "storage/qbtbindx_page.h"
#include "storage/qbtbindx_tree.h"

// Moves d entries from child s (left) to child s + 1 (right) of parent:
// the separator goes down to right's front, d - 1 entries from left's end
// follow it, and left's entry KeyCount - d goes up as the new separator.
// Interior pages move the matching d children along.
void QBIxRotateRight(TqbIndexPage& parent, int32_t s, TqbIndexPage& left, TqbIndexPage& right,
                     int32_t d);
// The mirror image: d entries from child s + 1 (right) to child s (left).
void QBIxRotateLeft(TqbIndexPage& parent, int32_t s, TqbIndexPage& left, TqbIndexPage& right,
                    int32_t d);
// Splits the full child c of parent (which has room for one more entry):
// entries h + 1 .. 2h go to a new page, entry h goes up at position c with
// the new page to its right; both halves keep h entries.
void QBIxSplitChild(TqbIndexTree& tree, TqbIndexPage& parent, int32_t c, TqbIndexPage& child);
// Merges child s + 1 (right) into child s (left) around separator s; both
// must hold exactly h entries (code 83 otherwise). Right is freed.
void QBIxMergeChildren(TqbIndexTree& tree, TqbIndexPage& parent, int32_t s, TqbIndexPageHold& left,
                       TqbIndexPageHold& right);
