#include "storage/qbtbcheck_blob.h"

#include <map>
#include <set>
#include <string>

#include "base/qbllexcp.h"
#include "storage/qbtbbase.h"
#include "storage/qbtbblob_layout.h"
#include "storage/qbtbcheck_tree.h"

namespace {

struct SegmentFound {
  uint8_t Mark = 0;
  int32_t Length = 0;
  int32_t Block = 0;
  int32_t Offset = 0;
  uint64_t Owner = 0;  // the BLOB that reaches it, 0 while none
};

std::string Where(uint64_t ref) { return "BLOB segment " + std::to_string(ref); }

class BLOBCheck {
 public:
  BLOBCheck(TbtdFileInfo* fi, const TqbTransInfo* trans, const uint8_t* header,
            std::vector<TqbCheckProblem>& problems)
      : Fi_(fi), Trans_(trans), Header_(header), Problems_(problems) {}

  void Run(const std::vector<TqbCheckBLOBName>& named, bool namesKnown) {
    ScanBlocks();
    CheckFreeChain();
    int32_t headers = 0;
    for (auto& [ref, seg] : Segments_) {
      if (seg.Mark != QB_MARK_HEADER) continue;
      ++headers;
      CheckBLOB(ref, seg);
    }
    const int32_t count = QBGetInt32(Header_, QB_FH_BLOBCount);
    if (count != headers)
      Report(0, -1, "BLOBCount is " + std::to_string(count) + ", the BLOB blocks hold " +
                        std::to_string(headers) + " BLOBs");
    for (const auto& [ref, seg] : Segments_)
      if ((seg.Mark == QB_MARK_LOOKUP || seg.Mark == QB_MARK_CONTENT) && seg.Owner == 0)
        Report(seg.Block, seg.Offset, Where(ref) + " is marked '" + std::string(1, static_cast<char>(seg.Mark)) +
                                          "' but no BLOB reaches it");
    CheckNames(named, namesKnown);
  }

 private:
  void Report(int32_t block, int32_t position, std::string text) {
    Problems_.push_back({block, position, std::move(text)});
  }
  const SegmentFound* Find(uint64_t ref) const {
    auto it = Segments_.find(ref);
    return it == Segments_.end() ? nullptr : &it->second;
  }

  // Splits every BLOB block into its segments.
  void ScanBlocks() {
    const int32_t end = QB_BB_Segments + Fi_->MaxBLOBSegSize;
    for (int32_t n = 1; n < Fi_->UsedBlocks; ++n) {
      TqbCheckBlock block(Fi_, Trans_, n);
      const uint8_t* b = block.B;
      if (QBGetUInt32(b, QB_BH_Signature) != QB_SIG_BLOB) continue;
      if (QBGetInt32(b, QB_BH_ThisBlock) != n) {
        Report(n, -1, "BLOB block carries the number " + std::to_string(QBGetInt32(b, QB_BH_ThisBlock)));
        continue;
      }
      int32_t inUse = 0;
      int32_t off = QB_BB_Segments;
      while (off < end) {
        const int32_t length = b[off + QB_SEG_Length] | (b[off + QB_SEG_Length + 1] << 8);
        if (length < QB_BLOB_SEG_UNIT || length % QB_BLOB_SEG_UNIT != 0 || off + length > end) {
          Report(n, off, "BLOB segment has the impossible length " + std::to_string(length));
          break;
        }
        const uint8_t mark = b[off + QB_SEG_Mark];
        const uint64_t ref = (static_cast<uint64_t>(n) << Fi_->Log2BlockSize) + static_cast<uint64_t>(off);
        if (mark != QB_MARK_HEADER && mark != QB_MARK_LOOKUP && mark != QB_MARK_CONTENT &&
            mark != QB_MARK_FREE)
          Report(n, off, "BLOB segment has the unknown mark " + std::to_string(mark));
        if (mark != QB_MARK_FREE) ++inUse;
        Segments_[ref] = SegmentFound{mark, length, n, off, 0};
        // Content and free segments are needed only for their headers.
        const int32_t keep = mark == QB_MARK_CONTENT || mark == QB_MARK_FREE ? QB_SEG_Header : length;
        Content_[ref] = std::vector<uint8_t>(b + off, b + off + keep);
        off += length;
      }
      if (off == end && QBGetInt32(b, QB_BB_UsedSegments) != inUse)
        Report(n, -1, "UsedSegments is " + std::to_string(QBGetInt32(b, QB_BB_UsedSegments)) +
                          ", the block holds " + std::to_string(inUse) + " segments in use");
    }
  }

  void CheckFreeChain() {
    std::set<uint64_t> seen;
    TqbInt64 ref = QBGetInt64(Header_, QB_FH_FirstFreeBLOBSegment);
    TqbInt64 prev = QB_NO_SEGMENT;
    while (!QBIsNoSegment(ref)) {
      const SegmentFound* seg = Find(ref.AsU64());
      if (seg == nullptr || seg->Mark != QB_MARK_FREE) {
        Report(-1, -1, "free BLOB segment chain leads to " + Where(ref.AsU64()) +
                           (seg == nullptr ? ", which is not a segment" : ", which is not free"));
        return;
      }
      if (!seen.insert(ref.AsU64()).second) {
        Report(seg->Block, seg->Offset, "free BLOB segment chain returns to " + Where(ref.AsU64()));
        return;
      }
      const std::vector<uint8_t>& bytes = Content_[ref.AsU64()];
      const TqbInt64 back = QBGetInt64(bytes.data(), QB_SEG_PrevFree);
      if (QBIsNoSegment(back) != QBIsNoSegment(prev) || (!QBIsNoSegment(prev) && !(back == prev)))
        Report(seg->Block, seg->Offset, "free BLOB segment does not link back to its predecessor");
      prev = ref;
      ref = QBGetInt64(bytes.data(), QB_SEG_NextFree);
    }
    const TqbInt64 last = QBGetInt64(Header_, QB_FH_LastFreeBLOBSegment);
    if (QBIsNoSegment(last) != QBIsNoSegment(prev) || (!QBIsNoSegment(prev) && !(last == prev)))
      Report(0, -1, "LastFreeBLOBSegment is not the end of the free BLOB segment chain");
    for (const auto& [r, seg] : Segments_)
      if (seg.Mark == QB_MARK_FREE && seen.count(r) == 0)
        Report(seg.Block, seg.Offset, Where(r) + " is free but not on the free chain");
  }

  // A segment a BLOB reaches: it must be there, carry `mark` and the BLOB
  // as its owner, and not be reached before.
  const std::vector<uint8_t>* Claim(uint64_t blob, TqbInt64 ref, uint8_t mark, const char* what) {
    auto it = Segments_.find(ref.AsU64());
    const SegmentFound& h = Segments_[blob];
    const std::string name = "BLOB " + std::to_string(blob) + ": ";
    if (it == Segments_.end()) {
      Report(h.Block, h.Offset, name + what + " link leads to " + std::to_string(ref.AsU64()) +
                                    ", which is not a segment");
      return nullptr;
    }
    SegmentFound& seg = it->second;
    const std::vector<uint8_t>& bytes = Content_[ref.AsU64()];
    if (seg.Mark != mark) {
      Report(seg.Block, seg.Offset, name + "expected " + what + " segment but segment marked with '" +
                                        std::string(1, static_cast<char>(seg.Mark)) + "'");
      return nullptr;
    }
    if (QBGetInt64(bytes.data(), QB_SEG_Owner).AsU64() != blob) {
      Report(seg.Block, seg.Offset, name + what + " segment names another owner");
      return nullptr;
    }
    if (seg.Owner != 0) {
      Report(seg.Block, seg.Offset, name + what + " segment is reached a second time");
      return nullptr;
    }
    seg.Owner = blob;
    return &bytes;
  }

  void CheckBLOB(uint64_t blob, const SegmentFound& h) {
    const std::vector<uint8_t>& hb = Content_[blob];
    const std::string name = "BLOB " + std::to_string(blob) + ": ";
    const int32_t length = QBGetInt32(hb.data(), QB_SEG_BLOBLength);
    const int32_t count = QBGetInt32(hb.data(), QB_SEG_SegmentCount);
    if (count == QB_SEGCOUNT_FILE || count == QB_SEGCOUNT_LINK) {
      const int32_t need = QB_SEG_Header + 1 + hb[QB_SEG_Header] + (count == QB_SEGCOUNT_LINK ? 8 : 0);
      if (need > h.Length) Report(h.Block, h.Offset, name + "name does not fit its header segment");
      return;
    }
    const int32_t d = Fi_->MaxBLOBSegSize - QB_SEG_Header;
    if (count < 0 || length < 0 || count != static_cast<int32_t>((int64_t{length} + d - 1) / d)) {
      Report(h.Block, h.Offset, name + "length " + std::to_string(length) + " and segment count " +
                                    std::to_string(count) + " disagree");
      return;
    }
    if (count == 0) return;
    int32_t k = 0;
    TqbInt64 lookup = QBGetInt64(hb.data(), QB_SEG_FirstLookup);
    TqbInt64 expectedNext = QB_NO_SEGMENT;  // the content chain, as the entries give it
    bool haveContent = false;
    while (k < count) {
      if (QBIsNoSegment(lookup)) {
        Report(h.Block, h.Offset, name + "lookup chain ends after " + std::to_string(k) + " of " +
                                      std::to_string(count) + " entries");
        return;
      }
      const std::vector<uint8_t>* lb = Claim(blob, lookup, QB_MARK_LOOKUP, "lookup");
      if (lb == nullptr) return;
      const int32_t cap = (static_cast<int32_t>(lb->size()) - QB_SEG_Header) / QB_LOOKUP_ENTRY;
      for (int32_t i = 0; i < cap && k < count; ++i, ++k) {
        const uint8_t* e = lb->data() + QB_SEG_Header + i * QB_LOOKUP_ENTRY;
        const TqbInt64 ref = QBGetInt64(e, 0);
        const int32_t used = QBGetInt32(e, QB_LOOKUP_Used);
        if (haveContent && !(ref == expectedNext)) {
          Report(h.Block, h.Offset, name + "content chain and lookup entry " + std::to_string(k) +
                                        " disagree");
          return;
        }
        const std::vector<uint8_t>* cb = Claim(blob, ref, QB_MARK_CONTENT, "content");
        if (cb == nullptr) return;
        const int32_t expected = k + 1 < count ? d : length - k * d;
        if (used != expected || used > Segments_[ref.AsU64()].Length - QB_SEG_Header) {
          Report(h.Block, h.Offset, name + "content segment " + std::to_string(k) + " counts " +
                                        std::to_string(used) + " bytes, the length gives " +
                                        std::to_string(expected));
          return;
        }
        expectedNext = QBGetInt64(cb->data(), QB_SEG_Next);
        haveContent = true;
      }
      lookup = QBGetInt64(lb->data(), QB_SEG_Next);
    }
    if (!QBIsNoSegment(expectedNext))
      Report(h.Block, h.Offset, name + "content chain goes on after the last segment");
    if (!QBIsNoSegment(lookup))
      Report(h.Block, h.Offset, name + "lookup chain goes on after the last entry");
  }

  void CheckNames(const std::vector<TqbCheckBLOBName>& named, bool namesKnown) {
    if (!namesKnown) return;
    std::set<uint64_t> reached;
    for (const TqbCheckBLOBName& n : named) {
      const SegmentFound* seg = Find(n.Number.AsU64());
      if (seg == nullptr || seg->Mark != QB_MARK_HEADER)
        Report(n.Block, n.Slot, "record names BLOB " + std::to_string(n.Number.AsU64()) +
                                    (seg == nullptr ? ", which is not a segment" : ", which is not a BLOB header"));
      else
        reached.insert(n.Number.AsU64());
    }
    for (const auto& [ref, seg] : Segments_)
      if (seg.Mark == QB_MARK_HEADER && reached.count(ref) == 0)
        Report(seg.Block, seg.Offset, "BLOB " + std::to_string(ref) + " is named by no record");
  }

  TbtdFileInfo* Fi_;
  const TqbTransInfo* Trans_;
  const uint8_t* Header_;
  std::vector<TqbCheckProblem>& Problems_;
  std::map<uint64_t, SegmentFound> Segments_;
  std::map<uint64_t, std::vector<uint8_t>> Content_;
};

}  // namespace

void QBCheckBLOBs(TbtdFileInfo* fi, const TqbTransInfo* trans, const uint8_t* header,
                  const std::vector<TqbCheckBLOBName>& named, bool namesKnown,
                  std::vector<TqbCheckProblem>& problems) {
  if (fi->MaxBLOBSegSize <= 0) return;
  BLOBCheck(fi, trans, header, problems).Run(named, namesKnown);
}

void QBCheckCollectBLOBNames(const TqbDataDictionary& dictionary, int32_t block, int32_t slot,
                             const uint8_t* record, std::vector<TqbCheckBLOBName>& named) {
  for (int32_t f = 0; f < dictionary.FieldCount(); ++f) {
    const int type = dictionary.FieldType(f);
    if (type < qbtBLOB || type > qbtBLOBFile || dictionary.IsRecordFieldNull(f, record)) continue;
    const TqbInt64 number = QBGetInt64(record, dictionary.FieldOffset(f));
    if (number.AsU64() != 0) named.push_back({block, slot, number});
  }
}
