/*
 * Checks the BLOB storage of one table file by reading its blocks, and reports damage as problems
 * instead of throwing. QBCheckBLOBs builds a BLOBCheck whose Run first scans every BLOB block to
 * count header, linked and free segments. It then walks the free chain against those counts,
 * resolves the BLOB numbers the records name, and scans again to follow each header's lookup and
 * content chains. The counters Headers_, LinkedSegments_ and FreeSegments_ are filled only by the
 * first scan, so later steps must run after it. QBCheckCollectBLOBNames gathers, record by record,
 * the numbers the names step consumes.
 */
#include "storage/qbtbcheck_blob.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "base/qbllexcp.h"
#include "storage/qbtbbase.h"
#include "storage/qbtbblob_layout.h"
#include "storage/qbtbcheck_tree.h"

namespace {

// Formats a segment reference, the number built from block and offset, for messages.
std::string Where(uint64_t ref) { return "BLOB segment " + std::to_string(ref); }

// One segment as read from its block: its place, mark, length and the first
// bytes the check needs.
struct SegmentView {
  uint8_t Mark = 0;
  int32_t Length = 0;
  int32_t Block = 0;
  int32_t Offset = 0;
  // Holds only as many leading bytes as Read was asked to keep, so callers may read only fields
  // inside that prefix.
  std::vector<uint8_t> Bytes;
};

// The length is two bytes, low byte first: bytes 0x40, 0x01 give 320.
int32_t LengthAt(const uint8_t* segment) {
  return segment[QB_SEG_Length] | (segment[QB_SEG_Length + 1] << 8);
}

// Nothing is kept per segment: the blocks are scanned, every link is
// followed by reading the block it leads to, and what has to agree across
// the file is counted. Memory stays bounded by the largest BLOB's segments
// (the ones it reaches, to notice a chain that returns) and by the names
// the records give.
class BLOBCheck {
 public:
  // Header_ and Problems_ are referenced, not copied, so both must outlive the check.
  BLOBCheck(TbtdFileInfo* fi, const TqbTransInfo* trans, const uint8_t* header,
            std::vector<TqbCheckProblem>& problems)
      : Fi_(fi), Trans_(trans), Header_(header), Problems_(problems) {}

  // The first scan has an empty visitor and only fills the counters and reports tiling damage;
  // CheckFreeChain needs FreeSegments_ from it, and the last comparison needs Claimed_ from the
  // second scan.
  void Run(const std::vector<TqbCheckBLOBName>& named, bool namesKnown) {
    Scan([&](int32_t, int32_t, uint64_t, const uint8_t*) {});
    CheckFreeChain();
    std::vector<uint64_t> names;
    if (namesKnown) names = CheckNames(named);
    Scan([&](int32_t block, int32_t offset, uint64_t ref, const uint8_t* segment) {
      // Only header segments start a BLOB; lookup and content segments are reached through their
      // headers.
      if (segment[QB_SEG_Mark] != QB_MARK_HEADER) return;
      CheckBLOB(ref, block, offset, LengthAt(segment),
                std::vector<uint8_t>(segment, segment + LengthAt(segment)));
      // names is sorted by CheckNames, which binary_search needs.
      if (namesKnown && !std::binary_search(names.begin(), names.end(), ref))
        Report(block, offset, "BLOB " + std::to_string(ref) + " is named by no record");
    });
    const int32_t count = QBGetInt32(Header_, QB_FH_BLOBCount);
    if (count != Headers_)
      Report(0, -1, "BLOBCount is " + std::to_string(count) + ", the BLOB blocks hold " +
                        std::to_string(Headers_) + " BLOBs");
    // Claimed_ rises only for segments that pass every test in Claim, so the extra scan runs only
    // when some linked segment was not reached that way.
    if (Claimed_ != LinkedSegments_) FindUnreached();
  }

 private:
  void Report(int32_t block, int32_t position, std::string text) {
    Problems_.push_back({block, position, std::move(text)});
  }

  // Calls visit(block, offset, reference, segment) for every segment of
  // every sound BLOB block; the first scan also checks the tiling and
  // counts.
  template <class F>
  void Scan(F&& visit) {
    // Only the first scan reports and counts, so the later scans visit the same damaged blocks
    // without repeating those problems.
    const bool first = !Scanned_;
    Scanned_ = true;
    const int32_t end = QB_BB_Segments + Fi_->MaxBLOBSegSize;
    // Block 0 is the file header, so the scan starts at block 1.
    for (int32_t n = 1; n < Fi_->UsedBlocks; ++n) {
      TqbCheckBlock block(Fi_, Trans_, n);
      const uint8_t* b = block.B;
      // Blocks of other kinds are skipped without a report.
      if (QBGetUInt32(b, QB_BH_Signature) != QB_SIG_BLOB) continue;
      if (QBGetInt32(b, QB_BH_ThisBlock) != n) {
        if (first) Report(n, -1, "BLOB block carries the number " + std::to_string(QBGetInt32(b, QB_BH_ThisBlock)));
        continue;
      }
      int32_t inUse = 0;
      int32_t off = QB_BB_Segments;
      while (off < end) {
        const int32_t length = LengthAt(b + off);
        // The next segment starts only where this one ends, so a length that is not a positive
        // multiple of the unit, or that runs past the segment area, stops the walk of this block.
        if (length < QB_BLOB_SEG_UNIT || length % QB_BLOB_SEG_UNIT != 0 || off + length > end) {
          if (first) Report(n, off, "BLOB segment has the impossible length " + std::to_string(length));
          break;
        }
        const uint8_t mark = b[off + QB_SEG_Mark];
        // The reference is the block number shifted left by Log2BlockSize plus the offset: with
        // Log2BlockSize 12, block 3 and offset 64 give 12352.
        const uint64_t ref = (static_cast<uint64_t>(n) << Fi_->Log2BlockSize) + static_cast<uint64_t>(off);
        if (first) {
          if (mark == QB_MARK_HEADER) ++Headers_;
          else if (mark == QB_MARK_LOOKUP || mark == QB_MARK_CONTENT) ++LinkedSegments_;
          else if (mark == QB_MARK_FREE) ++FreeSegments_;
          else Report(n, off, "BLOB segment has the unknown mark " + std::to_string(mark));
        }
        // Every mark other than free counts as in use, unknown marks included.
        if (mark != QB_MARK_FREE) ++inUse;
        visit(n, off, ref, b + off);
        off += length;
      }
      // UsedSegments is compared only when the tiling reached the end exactly, since after a break
      // the count is partial.
      if (first && off == end && QBGetInt32(b, QB_BB_UsedSegments) != inUse)
        Report(n, -1, "UsedSegments is " + std::to_string(QBGetInt32(b, QB_BB_UsedSegments)) +
                          ", the block holds " + std::to_string(inUse) + " segments in use");
    }
  }

  // The segment that starts at `ref`, with its first `keep` bytes (all of
  // them for -1); false when no segment of a sound BLOB block starts there.
  bool Read(uint64_t ref, SegmentView& view, int32_t keep) {
    // Reverses the encoding of Scan: 12352 with Log2BlockSize 12 is block 3, offset 64.
    const uint64_t blockPart = ref >> Fi_->Log2BlockSize;
    // Reference 0, block 0 and blocks past UsedBlocks are rejected before any block is read.
    if (ref == 0 || blockPart < 1 || blockPart >= static_cast<uint64_t>(Fi_->UsedBlocks)) return false;
    const int32_t at = static_cast<int32_t>(ref & (static_cast<uint64_t>(Fi_->BlockSize) - 1));
    const int32_t end = QB_BB_Segments + Fi_->MaxBLOBSegSize;
    TqbCheckBlock block(Fi_, Trans_, static_cast<int32_t>(blockPart));
    const uint8_t* b = block.B;
    if (QBGetUInt32(b, QB_BH_Signature) != QB_SIG_BLOB ||
        QBGetInt32(b, QB_BH_ThisBlock) != static_cast<int32_t>(blockPart))
      return false;
    // A segment's start is known only by tiling from the first segment, so the walk always begins
    // there; a reference into the middle of a segment is passed over and yields false.
    int32_t off = QB_BB_Segments;
    for (;;) {
      if (off >= end) return false;
      const int32_t length = LengthAt(b + off);
      if (length < QB_BLOB_SEG_UNIT || length % QB_BLOB_SEG_UNIT != 0 || off + length > end) return false;
      if (off == at) {
        view.Mark = b[off + QB_SEG_Mark];
        view.Length = length;
        view.Block = static_cast<int32_t>(blockPart);
        view.Offset = off;
        // keep -1 copies the whole segment; a larger keep is cut to the segment's length.
        const int32_t n = keep < 0 ? length : std::min(keep, length);
        view.Bytes.assign(b + off, b + off + n);
        return true;
      }
      if (off > at) return false;
      off += length;
    }
  }

  void CheckFreeChain() {
    TqbInt64 ref = QBGetInt64(Header_, QB_FH_FirstFreeBLOBSegment);
    TqbInt64 prev = QB_NO_SEGMENT;
    int64_t steps = 0;
    SegmentView seg;
    while (!QBIsNoSegment(ref)) {
      const bool found = Read(ref.AsU64(), seg, QB_SEG_Header);
      // The first bad link ends the walk, since the chain beyond it cannot be known.
      if (!found || seg.Mark != QB_MARK_FREE) {
        Report(-1, -1, "free BLOB segment chain leads to " + Where(ref.AsU64()) +
                           (!found ? ", which is not a segment" : ", which is not free"));
        return;
      }
      // Every step links back to the one before, so a chain can only return
      // to a segment by passing more segments than the blocks hold.
      if (++steps > FreeSegments_) {
        Report(seg.Block, seg.Offset, "free BLOB segment chain returns to " + Where(ref.AsU64()));
        return;
      }
      const TqbInt64 back = QBGetInt64(seg.Bytes.data(), QB_SEG_PrevFree);
      // The first segment must have no back link, and every later one must point back to the
      // segment reached just before it.
      if (QBIsNoSegment(back) != QBIsNoSegment(prev) || (!QBIsNoSegment(prev) && !(back == prev))) {
        Report(seg.Block, seg.Offset, "free BLOB segment does not link back to its predecessor");
        return;
      }
      prev = ref;
      ref = QBGetInt64(seg.Bytes.data(), QB_SEG_NextFree);
    }
    // LastFreeBLOBSegment must be the final segment reached, or none when the chain is empty.
    const TqbInt64 last = QBGetInt64(Header_, QB_FH_LastFreeBLOBSegment);
    if (QBIsNoSegment(last) != QBIsNoSegment(prev) || (!QBIsNoSegment(prev) && !(last == prev)))
      Report(0, -1, "LastFreeBLOBSegment is not the end of the free BLOB segment chain");
    // This runs only when the walk completed: with 5 free segments scanned and 3 walked, it
    // reports that 2 are not on the chain.
    if (steps < FreeSegments_)
      Report(-1, -1, std::to_string(FreeSegments_ - steps) +
                         " free BLOB segments are not on the free chain");
  }

  // A segment a BLOB reaches: it must be there, carry `mark` and the BLOB
  // as its owner, and not be reached before by this BLOB (another BLOB
  // reaching it would not be its owner).
  bool Claim(uint64_t blob, int32_t hBlock, int32_t hOffset, TqbInt64 ref, uint8_t mark,
             const char* what, std::unordered_set<uint64_t>& seen, SegmentView& seg) {
    const std::string name = "BLOB " + std::to_string(blob) + ": ";
    // A content segment needs only its header bytes, for the owner and the next link; a lookup
    // segment is read whole because its entries follow the header.
    if (!Read(ref.AsU64(), seg, mark == QB_MARK_CONTENT ? QB_SEG_Header : -1)) {
      Report(hBlock, hOffset, name + what + " link leads to " + std::to_string(ref.AsU64()) +
                                  ", which is not a segment");
      return false;
    }
    if (seg.Mark != mark) {
      Report(seg.Block, seg.Offset, name + "expected " + what + " segment but segment marked with '" +
                                        std::string(1, static_cast<char>(seg.Mark)) + "'");
      return false;
    }
    // The owner must equal the reference of the BLOB's header segment.
    if (QBGetInt64(seg.Bytes.data(), QB_SEG_Owner).AsU64() != blob) {
      Report(seg.Block, seg.Offset, name + what + " segment names another owner");
      return false;
    }
    // seen belongs to one BLOB, so a second reach means its chains loop or share a segment.
    if (!seen.insert(ref.AsU64()).second) {
      Report(seg.Block, seg.Offset, name + what + " segment is reached a second time");
      return false;
    }
    ++Claimed_;
    return true;
  }

  void CheckBLOB(uint64_t blob, int32_t hBlock, int32_t hOffset, int32_t hLength,
                 const std::vector<uint8_t>& hb) {
    const std::string name = "BLOB " + std::to_string(blob) + ": ";
    const int32_t length = QBGetInt32(hb.data(), QB_SEG_BLOBLength);
    const int32_t count = QBGetInt32(hb.data(), QB_SEG_SegmentCount);
    // File and link BLOBs carry a name instead of chains, and only its fit is checked: header, one
    // length byte, the name, plus 8 bytes for a link.
    if (count == QB_SEGCOUNT_FILE || count == QB_SEGCOUNT_LINK) {
      const int32_t need = QB_SEG_Header + 1 + hb[QB_SEG_Header] + (count == QB_SEGCOUNT_LINK ? 8 : 0);
      if (need > hLength) Report(hBlock, hOffset, name + "name does not fit its header segment");
      return;
    }
    // d is the payload of one content segment.
    const int32_t d = Fi_->MaxBLOBSegSize - QB_SEG_Header;
    // count must be length divided by d, rounded up: with d 1000, length 2500 needs 3; the 64-bit
    // sum keeps a length near the int32 limit from overflowing.
    if (count < 0 || length < 0 || count != static_cast<int32_t>((int64_t{length} + d - 1) / d)) {
      Report(hBlock, hOffset, name + "length " + std::to_string(length) + " and segment count " +
                                  std::to_string(count) + " disagree");
      return;
    }
    // An empty BLOB has no chains to follow.
    if (count == 0) return;
    std::unordered_set<uint64_t> seen;
    int32_t k = 0;
    TqbInt64 lookup = QBGetInt64(hb.data(), QB_SEG_FirstLookup);
    TqbInt64 expectedNext = QB_NO_SEGMENT;  // the content chain, as the entries give it
    // The first content segment has no predecessor whose Next could be compared.
    bool haveContent = false;
    SegmentView lb, cb;
    while (k < count) {
      if (QBIsNoSegment(lookup)) {
        Report(hBlock, hOffset, name + "lookup chain ends after " + std::to_string(k) + " of " +
                                    std::to_string(count) + " entries");
        return;
      }
      if (!Claim(blob, hBlock, hOffset, lookup, QB_MARK_LOOKUP, "lookup", seen, lb)) return;
      // How many entries a lookup segment holds follows from its own length.
      const int32_t cap = (lb.Length - QB_SEG_Header) / QB_LOOKUP_ENTRY;
      for (int32_t i = 0; i < cap && k < count; ++i, ++k) {
        const uint8_t* e = lb.Bytes.data() + QB_SEG_Header + i * QB_LOOKUP_ENTRY;
        const TqbInt64 ref = QBGetInt64(e, 0);
        const int32_t used = QBGetInt32(e, QB_LOOKUP_Used);
        // Each entry must name the segment the previous content segment's Next points to, so both
        // chains list the same segments in the same order.
        if (haveContent && !(ref == expectedNext)) {
          Report(hBlock, hOffset, name + "content chain and lookup entry " + std::to_string(k) +
                                      " disagree");
          return;
        }
        if (!Claim(blob, hBlock, hOffset, ref, QB_MARK_CONTENT, "content", seen, cb)) return;
        // Every segment but the last is full; the last holds the rest: length 2500, d 1000 and k 2
        // give 500.
        const int32_t expected = k + 1 < count ? d : length - k * d;
        if (used != expected || used > cb.Length - QB_SEG_Header) {
          Report(hBlock, hOffset, name + "content segment " + std::to_string(k) + " counts " +
                                      std::to_string(used) + " bytes, the length gives " +
                                      std::to_string(expected));
          return;
        }
        expectedNext = QBGetInt64(cb.Bytes.data(), QB_SEG_Next);
        haveContent = true;
      }
      // The lookup chain advances only after this segment's entries are used up or count is
      // reached.
      lookup = QBGetInt64(lb.Bytes.data(), QB_SEG_Next);
    }
    if (!QBIsNoSegment(expectedNext))
      Report(hBlock, hOffset, name + "content chain goes on after the last segment");
    if (!QBIsNoSegment(lookup))
      Report(hBlock, hOffset, name + "lookup chain goes on after the last entry");
  }

  // Each name must lead to a BLOB header; the ones that do, sorted.
  std::vector<uint64_t> CheckNames(const std::vector<TqbCheckBLOBName>& named) {
    std::vector<uint64_t> names;
    SegmentView seg;
    for (const TqbCheckBLOBName& n : named) {
      const bool found = Read(n.Number.AsU64(), seg, QB_SEG_Header);
      // A name that is reported here stays out of the list, so the header it would point to is not
      // treated as named by it.
      if (!found || seg.Mark != QB_MARK_HEADER)
        Report(n.Block, n.Slot, "record names BLOB " + std::to_string(n.Number.AsU64()) +
                                    (!found ? ", which is not a segment" : ", which is not a BLOB header"));
      else
        names.push_back(n.Number.AsU64());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Lookup and content segments that no BLOB reached: those whose owner is
  // no BLOB are named; any others are counted.
  void FindUnreached() {
    int64_t named = 0;
    SegmentView owner;
    Scan([&](int32_t block, int32_t offset, uint64_t ref, const uint8_t* segment) {
      const uint8_t mark = segment[QB_SEG_Mark];
      if (mark != QB_MARK_LOOKUP && mark != QB_MARK_CONTENT) return;
      const uint64_t blob = QBGetInt64(segment, QB_SEG_Owner).AsU64();
      // A segment whose owner is an existing BLOB header is passed over here and counted only in
      // rest; claimed segments pass this test too.
      if (Read(blob, owner, QB_SEG_Header) && owner.Mark == QB_MARK_HEADER) return;
      ++named;
      Report(block, offset, Where(ref) + " is marked '" + std::string(1, static_cast<char>(mark)) +
                                "' but no BLOB reaches it");
    });
    // With 10 linked, 7 claimed and 1 named here, 2 are reported as a count.
    const int64_t rest = LinkedSegments_ - Claimed_ - named;
    if (rest > 0)
      Report(-1, -1, std::to_string(rest) + " BLOB segments marked 'L' or 'C' are reached by no BLOB");
  }

  TbtdFileInfo* Fi_;
  const TqbTransInfo* Trans_;
  const uint8_t* Header_;
  std::vector<TqbCheckProblem>& Problems_;
  bool Scanned_ = false;
  int32_t Headers_ = 0;
  int64_t LinkedSegments_ = 0;
  int64_t FreeSegments_ = 0;
  int64_t Claimed_ = 0;
};

}  // namespace

void QBCheckBLOBs(TbtdFileInfo* fi, const TqbTransInfo* trans, const uint8_t* header,
                  const std::vector<TqbCheckBLOBName>& named, bool namesKnown,
                  std::vector<TqbCheckProblem>& problems) {
  // A file without a BLOB segment area has nothing to check.
  if (fi->MaxBLOBSegSize <= 0) return;
  BLOBCheck(fi, trans, header, problems).Run(named, namesKnown);
}

void QBCheckCollectBLOBNames(const TqbDataDictionary& dictionary, int32_t block, int32_t slot,
                             const uint8_t* record, std::vector<TqbCheckBLOBName>& named) {
  for (int32_t f = 0; f < dictionary.FieldCount(); ++f) {
    const int type = dictionary.FieldType(f);
    // Field types from qbtBLOB through qbtBLOBFile are taken as BLOB fields; null fields name
    // nothing.
    if (type < qbtBLOB || type > qbtBLOBFile || dictionary.IsRecordFieldNull(f, record)) continue;
    const TqbInt64 number = QBGetInt64(record, dictionary.FieldOffset(f));
    // Number 0 names no BLOB.
    if (number.AsU64() != 0) named.push_back({block, slot, number});
  }
}
