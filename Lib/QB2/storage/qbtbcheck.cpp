/*
 * Checks a table file without changing it and returns every problem it finds as a list rather than
 * stopping at the first. FileCheck copies the file header, then walks the free chain, the data
 * chain, the deleted-record chain, the dictionary stream, the BLOBs and each index tree, claiming
 * every block it reaches in Owners_ so that a block reached twice or by no chain is reported. Each
 * part runs under Guard, so a read error ends that part alone. QBTblCheckIndex checks one index
 * tree and can list its entries, and QBTblCheckTableFile opens a file by path with its own buffer
 * manager before running the whole check.
 */
#include "storage/qbtbcheck.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "storage/qbfile.h"
#include "base/qbllexcp.h"
#include "storage/qblldict.h"
#include "storage/qbsrbase.h"
#include "storage/qbtbbase.h"
#include "storage/qbtbcheck_blob.h"
#include "storage/qbtbcheck_tree.h"
#include "storage/qbtbdict.h"
#include "storage/qbtbdata.h"
#include "storage/qbtbindx.h"
#include "storage/qbtbindx_page.h"
#include "storage/qbtbstrm.h"

namespace {

// The first byte of each slot is its state; only 0x00 counts as a live record, every other value
// as a free slot.
constexpr uint8_t kSlotLive = 0x00;

// A stream type as its four characters when they are printable.
std::string StreamTypeText(uint32_t type) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    // Bytes are taken lowest first; a single unprintable byte makes the whole type show as its
    // decimal number.
    const char c = static_cast<char>((type >> (8 * i)) & 0xFF);
    if (c < 0x20 || c > 0x7E) return std::to_string(type);
    text += c;
  }
  return "\"" + text + "\"";
}
// State byte a slot on the deleted-record chain must carry.
constexpr uint8_t kSlotDeleted = 0xFF;
// Data block fields after the common header.
constexpr int kDB_RecordsPerBlock = 16;
constexpr int kDB_RecordLength = 20;
constexpr int kDB_Next = 24;
constexpr int kDB_Prev = 28;
// Slots start here, each RecordLength + 1 bytes: the state byte, then the record.
constexpr int kDB_Slots = 32;

class FileCheck {
 public:
  FileCheck(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, const TqbDataDictionary* dictionary)
      : Fi_(fileInfo), Trans_(trans), Dict_(dictionary) {}

  // The header is copied once into Header_; when block 0 cannot be read nothing else can be
  // judged, so only that problem is returned.
  std::vector<TqbCheckProblem> Run() {
    try {
      TqbCheckBlock header(Fi_, Trans_, 0);
      std::memcpy(Header_, header.B, sizeof Header_);
    } catch (const EqbException& e) {
      Report(0, -1, std::string("file header cannot be read: ") + e.what());
      return Problems_;
    }
    // At least one entry, so Owners_[0] exists even when the open file counts no blocks.
    Owners_.assign(static_cast<size_t>(std::max(Fi_->UsedBlocks, 1)), TqbBlockOwner::None);
    Owners_[0] = TqbBlockOwner::Header;
    // The order is needed: CheckDataChain sets ChainChecked_ and NotLive_, which the
    // deleted-record chain, the BLOB names and the cross-check rely on, and CheckUnreachable comes
    // last so every chain and tree has claimed its blocks.
    Guard([&] { CheckSize(); });
    Guard([&] { CheckFreeChain(); });
    Guard([&] { CheckDataChain(); });
    Guard([&] { CheckDeletedChain(); });
    Guard([&] { CheckStream(); });
    // BLOB names are read from the records only when all of them were found.
    Guard([&] {
      std::vector<TqbCheckBLOBName> named;
      // Names are collected only when the data chain was walked to its end and the dictionary
      // gives BLOBFileNumber 0; otherwise QBCheckBLOBs is told they are unknown.
      const bool namesKnown = ChainChecked_ && Dict_ != nullptr && Dict_->BLOBFileNumber() == 0;
      if (namesKnown && Dict_->HasBLOBFields())
        ForEachLive([&](int32_t block, int32_t slot, TqbInt64, const uint8_t* record) {
          QBCheckCollectBLOBNames(*Dict_, block, slot, record, named);
        });
      QBCheckBLOBs(Fi_, Trans_, Header_, named, namesKnown, Problems_);
    });
    Guard([&] { CheckIndexes(); });
    Guard([&] { CheckUnreachable(); });
    return Problems_;
  }

 private:
  int32_t H(int offset) const { return QBGetInt32(Header_, offset); }
  void Report(int32_t block, int32_t pos, std::string text) {
    Problems_.push_back({block, pos, std::move(text)});
  }
  // A part that meets a read error reports it and lets the others run.
  template <class F>
  void Guard(F&& part) {
    try {
      part();
    } catch (const EqbException& e) {
      // Block -1 and position -1 mark a problem with no place, which QBFormatCheckProblem prints
      // as its text alone.
      Report(-1, -1, std::string("read error: ") + e.what());
    }
  }
  // Block 0 is the header, claimed in Run, so no chain may lead to it.
  bool InFile(int32_t block) const { return block >= 1 && block < Fi_->UsedBlocks; }
  // Claims a block for one structure; false (reported) when it is outside
  // the file or claimed already.
  bool Claim(int32_t block, TqbBlockOwner owner, const std::string& chain, int32_t from) {
    if (!InFile(block)) {
      Report(from, -1, chain + " leads to block " + std::to_string(block) + " outside the file");
      return false;
    }
    // A second claim is either a loop in the chain or two structures sharing the block; the caller
    // stops walking there.
    if (Owners_[block] != TqbBlockOwner::None) {
      Report(from, -1, chain + " leads to block " + std::to_string(block) +
                           " that is reached a second time (cycle or shared block)");
      return false;
    }
    Owners_[block] = owner;
    return true;
  }

  // Calls fn(block, slot, reference, record) for every live record, walking
  // the data chain again block by block, so that no record is kept. Only
  // after CheckDataChain has found the chain to end.
  template <class F>
  void ForEachLive(F&& fn) {
    // Without a data chain known to end, its Next links could loop, so nothing is walked.
    if (!ChainChecked_) return;
    const int32_t slotLength = H(QB_FH_SlotLength);
    const int32_t perBlock = H(QB_FH_RecordsPerBlock);
    for (int32_t n = H(QB_FH_FirstDataBlock); n != -1;) {
      TqbCheckBlock block(Fi_, Trans_, n);
      const uint8_t* b = block.B;
      for (int32_t k = 0; k < perBlock; ++k) {
        const int off = kDB_Slots + k * slotLength;
        if (b[off] != kSlotLive) continue;
        // A record's reference is its slot's byte offset in the file: slot offset 32 in block 3 of
        // 4096-byte blocks gives 3 * 4096 + 32 = 12320.
        const uint64_t ref = (static_cast<uint64_t>(n) << Fi_->Log2BlockSize) + static_cast<uint64_t>(off);
        fn(n, k, TqbInt64::FromU64(ref), b + off + 1);
      }
      n = QBGetInt32(b, kDB_Next);
    }
  }

  void CheckSize() {
    std::error_code ec;
    const auto size = std::filesystem::file_size(Fi_->Name, ec);
    // Temporary files and sizes that cannot be read are not compared.
    if (Fi_->IsTemporary() || ec) return;
    const uint64_t expected = static_cast<uint64_t>(H(QB_FH_UsedBlocks)) *
                              static_cast<uint64_t>(Fi_->BlockSize);
    if (size != expected)
      Report(-1, -1, "file holds " + std::to_string(size) + " bytes, its header " +
                         std::to_string(H(QB_FH_UsedBlocks)) + " blocks of " +
                         std::to_string(Fi_->BlockSize) + " bytes");
    if (H(QB_FH_UsedBlocks) != Fi_->UsedBlocks)
      Report(0, -1, "UsedBlocks in the header differs from the open file's");
  }

  void CheckFreeChain() {
    // from is the block whose link is being followed, 0 for the header.
    int32_t count = 0, from = 0;
    for (int32_t n = H(QB_FH_FirstFreeBlock); n != -1;) {
      if (!Claim(n, TqbBlockOwner::FreeChain, "free chain", from)) return;
      TqbCheckBlock block(Fi_, Trans_, n);
      if (QBGetUInt32(block.B, QB_BH_Signature) != QB_SIG_FREE)
        Report(n, -1, "block on the free chain is not marked DEAD");
      ++count;
      from = n;
      n = QBGetInt32(block.B, QB_BH_NextBlock);
    }
    if (count != H(QB_FH_FreeBlockCount))
      Report(0, -1, "FreeBlockCount is " + std::to_string(H(QB_FH_FreeBlockCount)) +
                        ", the free chain holds " + std::to_string(count));
  }

  void CheckDataChain() {
    const int32_t recordLength = H(QB_FH_RecordLength);
    const int32_t slotLength = H(QB_FH_SlotLength);
    const int32_t perBlock = H(QB_FH_RecordsPerBlock);
    // A file with no data blocks and no records has nothing to check here.
    if (H(QB_FH_FirstDataBlock) == -1 && H(QB_FH_LastDataBlock) == -1 && H(QB_FH_RecordCount) == 0)
      return;
    // A slot is the record plus its state byte, and all slots must fit after the block fields:
    // record length 99, slot 100, 40 per block needs 32 + 4000 = 4032 bytes.
    if (recordLength <= 0 || int64_t{slotLength} != int64_t{recordLength} + 1 || perBlock <= 0 ||
        kDB_Slots + static_cast<int64_t>(perBlock) * slotLength > Fi_->BlockSize) {
      Report(0, -1, "record geometry in the header is impossible");
      return;
    }
    int32_t prev = -1, live = 0;
    for (int32_t n = H(QB_FH_FirstDataBlock); n != -1;) {
      if (!Claim(n, TqbBlockOwner::Data, "data chain", prev == -1 ? 0 : prev)) return;
      TqbCheckBlock block(Fi_, Trans_, n);
      const uint8_t* b = block.B;
      // A block that is not a data block, or names another number as its own, cannot be trusted
      // for its Next link, so the walk ends.
      if (QBGetUInt32(b, QB_BH_Signature) != QB_SIG_DATA || QBGetInt32(b, QB_BH_ThisBlock) != n) {
        Report(n, -1, "block on the data chain is not a data block");
        return;
      }
      if (QBGetInt32(b, kDB_Prev) != prev)
        Report(n, -1, "PrevDataBlock is " + std::to_string(QBGetInt32(b, kDB_Prev)) +
                          ", the chain comes from " + std::to_string(prev));
      if (QBGetInt32(b, kDB_RecordsPerBlock) != perBlock ||
          QBGetInt32(b, kDB_RecordLength) != recordLength)
        Report(n, -1, "record geometry of the block differs from the header's");
      for (int32_t k = 0; k < perBlock; ++k) {
        const int off = kDB_Slots + k * slotLength;
        if (b[off] == kSlotLive) {
          ++live;
        } else {
          // Every slot not marked live counts as free, whatever its state byte.
          ++NotLive_;
        }
      }
      prev = n;
      n = QBGetInt32(b, kDB_Next);
    }
    if (prev != H(QB_FH_LastDataBlock))
      Report(0, -1, "LastDataBlock is " + std::to_string(H(QB_FH_LastDataBlock)) +
                        ", the data chain ends at " + std::to_string(prev));
    if (live != H(QB_FH_RecordCount))
      Report(0, -1, "RecordCount is " + std::to_string(H(QB_FH_RecordCount)) + ", the slots hold " +
                        std::to_string(live) + " live records");
    if (NotLive_ != H(QB_FH_DeletedRecordCount))
      Report(0, -1, "DeletedRecordCount is " + std::to_string(H(QB_FH_DeletedRecordCount)) +
                        ", the slots hold " + std::to_string(NotLive_) + " free slots");
    // Set only when the walk reached Next = -1 without leaving early; the counts above may still
    // have been reported wrong.
    ChainChecked_ = true;
  }

  void CheckDeletedChain() {
    if (!ChainChecked_) return;
    const int32_t slotLength = H(QB_FH_SlotLength);
    int32_t count = 0;
    TqbInt64 ref = QBGetInt64(Header_, QB_FH_FirstDeletedRecord);
    // Only the low half is written when a file is created.
    if (H(QB_FH_DeletedRecordCount) == 0) return;
    // An all-ones reference ends the chain.
    while (!(ref.Lo == 0xFFFFFFFF && ref.Hi == 0xFFFFFFFF)) {
      const uint64_t offset = ref.AsU64();
      const int64_t block = static_cast<int64_t>(offset >> Fi_->Log2BlockSize);
      const int32_t inBlock = static_cast<int32_t>(offset & (static_cast<uint64_t>(Fi_->BlockSize) - 1));
      // Each link must point into a block the data chain claimed and at the first byte of a slot.
      if (block < 1 || block >= Fi_->UsedBlocks || Owners_[block] != TqbBlockOwner::Data ||
          inBlock < kDB_Slots || (inBlock - kDB_Slots) % slotLength != 0) {
        Report(-1, -1, "deleted-record chain leads to an invalid reference " +
                           std::to_string(ref.Hi) + ":" + std::to_string(ref.Lo));
        return;
      }
      // The chain can hold no more entries than free slots were counted, which also ends a loop.
      if (++count > NotLive_) {
        Report(-1, -1, "deleted-record chain is longer than the free slots (cycle)");
        return;
      }
      TqbCheckBlock b(Fi_, Trans_, static_cast<int32_t>(block));
      if (b.B[inBlock] != kSlotDeleted) {
        Report(static_cast<int32_t>(block), (inBlock - kDB_Slots) / slotLength,
               "slot on the deleted-record chain is not marked deleted");
        return;
      }
      // A deleted slot keeps the next reference right after its state byte.
      ref = QBGetInt64(b.B, inBlock + 1);
    }
    if (count != H(QB_FH_DeletedRecordCount))
      Report(0, -1, "DeletedRecordCount is " + std::to_string(H(QB_FH_DeletedRecordCount)) +
                        ", the deleted-record chain holds " + std::to_string(count));
  }

  void CheckStream() {
    int32_t from = 0;
    // Values of 0 or below end the stream; a file with DictionaryBlock 0 has no stream.
    for (int32_t n = H(QB_FH_DictionaryBlock); n > 0;) {
      if (!Claim(n, TqbBlockOwner::Stream, "dictionary stream", from)) return;
      TqbCheckBlock block(Fi_, Trans_, n);
      if (QBGetUInt32(block.B, QB_BH_Signature) != QB_SIG_STREAM) {
        Report(n, -1, "block of the dictionary stream is not a stream block");
        return;
      }
      const uint32_t type = QBGetUInt32(block.B, QB_SB_StreamType);
      if (type != QB_STREAM_DICT)
        Report(n, -1, "block of the dictionary stream has the stream type " + StreamTypeText(type) +
                          ", not DICT");
      from = n;
      n = QBGetInt32(block.B, QB_SB_NextStreamBlock);
    }
  }

  void CheckIndexes() {
    const int32_t ihBlock = H(QB_FH_IndexHeaderBlock);
    // -1 means the file has no index header block.
    if (ihBlock == -1) return;
    if (!Claim(ihBlock, TqbBlockOwner::IndexHeader, "IndexHeaderBlock", 0)) return;
    TqbCheckBlock ih(Fi_, Trans_, ihBlock);
    if (QBGetUInt32(ih.B, QB_BH_Signature) != QB_SIG_INDEX ||
        QBGetInt32(ih.B, QB_BH_ThisBlock) != ihBlock || ih.B[QB_IH_PageType] != QB_PAGE_TYPE_HEADER) {
      Report(ihBlock, -1, "index header block is damaged");
      return;
    }
    for (int32_t ix = 0; ix < QB_IX_MAX_INDEXES; ++ix) {
      const int32_t keyLength = QBIxKeyLength(ih.B, ix);
      // A key length of 0 marks an unused index slot.
      if (keyLength == 0) continue;
      const uint8_t flags = QBIxFlags(ih.B, ix);
      CheckSlotAgainstDictionary(ihBlock, ix, keyLength, flags);
      TqbKeyCompareFunc compare = nullptr;
      TqbKeyCompareData data;
      // When no order is known the tree is walked without a comparator, so key order is not
      // checked.
      const bool ordered = QBCheckCompareOf(Dict_, ix, flags, keyLength, compare, data);
      // Problems counted before this tree, so that the cross-check runs only when the tree added
      // none.
      const size_t before = Problems_.size();
      const int32_t root = QBIxRootPage(ih.B, ix);
      const TqbTreeCheckResult r = QBCheckTree(Fi_, Trans_, ix, root, keyLength, flags,
                                               ordered ? compare : nullptr, &data, Owners_,
                                               Problems_, nullptr);
      const std::string what = "index " + std::to_string(ix) + ": ";
      if (r.Keys != QBIxKeyCount(ih.B, ix))
        Report(ihBlock, ix, what + "KeyCount is " + std::to_string(QBIxKeyCount(ih.B, ix)) +
                                ", the tree holds " + std::to_string(r.Keys));
      if (r.Pages != QBIxPageCount(ih.B, ix))
        Report(ihBlock, ix, what + "PageCount is " + std::to_string(QBIxPageCount(ih.B, ix)) +
                                ", the tree has " + std::to_string(r.Pages));
      if (Problems_.size() == before && ChainChecked_)
        CrossCheck(ix, root, flags, ordered ? compare : nullptr, data, r);
    }
  }

  // The slot's key length and flags are the ones the dictionary gives.
  void CheckSlotAgainstDictionary(int32_t ihBlock, int32_t ix, int32_t keyLength, uint8_t flags) {
    if (Dict_ == nullptr) return;
    const std::string what = "index " + std::to_string(ix) + ": ";
    if (ix >= Dict_->IndexCount()) {
      Report(ihBlock, ix, what + "slot is in use, the dictionary has no such index");
      return;
    }
    // Indexes with a nonzero IndexFileNumber are not compared against their slot.
    if (Dict_->IndexFileNumber(ix) != 0) return;
    // Index 0 is expected to hold record references; the others carry the dups flag exactly when
    // the dictionary allows duplicates.
    const uint8_t expected =
        ix == 0 ? QB_IX_FLAG_REFS : (Dict_->IndexAllowDups(ix) ? QB_IX_FLAG_DUPS : 0);
    if (flags != expected)
      Report(ihBlock, ix, what + "IndexFlags are " + std::to_string(flags) +
                              ", the dictionary gives " + std::to_string(expected));
    if (keyLength != Dict_->IndexKeyLength(ix))
      Report(ihBlock, ix, what + "KeyLength is " + std::to_string(keyLength) +
                              ", the dictionary gives " + std::to_string(Dict_->IndexKeyLength(ix)));
  }

  // The key an entry for `record` carries in index `ix`.
  void RecordKey(int32_t ix, bool refs, TqbInt64 ref, const uint8_t* record,
                 std::vector<uint8_t>& key) const {
    // A reference index stores the record's own 8-byte reference as its key; other indexes build
    // the composite key from the record's fields.
    if (refs)
      QBSetInt64(key.data(), 0, ref);
    else
      QBBuildCompositeKey(*Dict_, ix, record, key.data());
  }

  // Every live record has exactly one entry, with its key, and every entry
  // names a live record. The entries the records call for and the entries
  // of the tree are compared as sums of hashes, in constant memory; only
  // when they differ are the faults looked for, one record and one entry at
  // a time.
  void CrossCheck(int32_t ix, int32_t root, uint8_t flags, TqbKeyCompareFunc compare,
                  const TqbKeyCompareData& data, const TqbTreeCheckResult& tree) {
    // The keys the records call for are made at their own length; a slot
    // whose key length differs (reported against the dictionary) cannot
    // hold them, so its entries are not compared.
    const bool refs = (flags & QB_IX_FLAG_REFS) != 0 && data.KeyLength == 8;
    const bool composite = (flags & QB_IX_FLAG_REFS) == 0 && compare != nullptr && Dict_ != nullptr &&
                           Dict_->IndexFileNumber(ix) == 0 && Dict_->IndexFieldCount(ix) > 0 &&
                           data.KeyLength == Dict_->IndexKeyLength(ix);
    // Only reference indexes and composite indexes the dictionary fully describes can be rebuilt
    // from the records.
    if (!refs && !composite) return;
    std::vector<uint8_t> key(static_cast<size_t>(data.KeyLength));
    // Entry hashes are summed with wrapping addition, so the order in which records and tree
    // entries are met does not matter.
    uint64_t hash = 0;
    int64_t count = 0;
    ForEachLive([&](int32_t, int32_t, TqbInt64 ref, const uint8_t* record) {
      RecordKey(ix, refs, ref, record, key);
      hash += QBCheckEntryHash(ref, key.data(), data.KeyLength);
      ++count;
    });
    // Equal sums and counts are taken as a match; only a difference pays for the per-record and
    // per-entry searches below.
    if (hash == tree.EntryHash && count == tree.Keys) return;

    const std::string what = "index " + std::to_string(ix) + ": ";
    TqbIndexData index;
    index.FileInfo = Fi_;
    index.IndexNo = ix;
    index.CompareRoutine = compare;
    index.CompareData = data;
    const size_t before = Problems_.size();
    std::vector<uint8_t> probe(key.size());
    ForEachLive([&](int32_t block, int32_t slot, TqbInt64 ref, const uint8_t* record) {
      RecordKey(ix, refs, ref, record, key);
      probe = key;
      TqbInt64 found = ref;
      TqbKeyPath path;
      // A key found under a different reference counts as no entry for this record.
      if (!QBTblFindKey(index, found, Trans_, qbsaEqual, path, probe.data()) || !(found == ref))
        Report(block, slot, what + "record has 0 entries");
    });
    std::vector<uint8_t> record(static_cast<size_t>(H(QB_FH_RecordLength)));
    const TqbCheckEntryVisitor visit = [&](int32_t, int32_t, TqbInt64 ref, const uint8_t* entryKey) {
      // An entry whose reference cannot be read as a record is reported and its key is not
      // compared.
      try {
        QBTblReadRecord(Fi_, Trans_, ref, record.data());
      } catch (const EqbException&) {
        Report(-1, -1, what + "entry names " + std::to_string(ref.Hi) + ":" + std::to_string(ref.Lo) +
                           ", which is not a live record");
        return;
      }
      // In a reference index the key is the reference itself, so a readable record is enough.
      if (!composite) return;
      RecordKey(ix, refs, ref, record.data(), key);
      if (compare(key.data(), entryKey, data) != 0) {
        const uint64_t offset = ref.AsU64();
        const int32_t block = static_cast<int32_t>(offset >> Fi_->Log2BlockSize);
        const int32_t inBlock = static_cast<int32_t>(offset & (static_cast<uint64_t>(Fi_->BlockSize) - 1));
        Report(block, (inBlock - kDB_Slots) / H(QB_FH_SlotLength),
               what + "entry's key differs from the record's");
      }
    };
    // The tree was found sound above; this walk only lists its entries.
    std::vector<TqbBlockOwner> owners(static_cast<size_t>(Fi_->UsedBlocks), TqbBlockOwner::None);
    std::vector<TqbCheckProblem> again;
    QBCheckTree(Fi_, Trans_, ix, root, data.KeyLength, flags, nullptr, &data, owners, again, &visit);
    // Sums that differ while every record finds its entry and every entry
    // its record mean entries the tree holds twice.
    if (count != tree.Keys && Problems_.size() == before)
      Report(-1, -1, what + "the tree holds " + std::to_string(tree.Keys) + " entries for " +
                         std::to_string(count) + " records");
  }

  void CheckUnreachable() {
    // Blocks claimed by no chain or tree are judged one by one by their signature.
    for (int32_t n = 1; n < Fi_->UsedBlocks; ++n) {
      if (Owners_[n] != TqbBlockOwner::None) continue;
      TqbCheckBlock block(Fi_, Trans_, n);
      const uint32_t sig = QBGetUInt32(block.B, QB_BH_Signature);
      if (sig == QB_SIG_BLOB) continue;  // BLOB segments are not chained from the header
      if (sig == QB_SIG_INDEX || sig == QB_SIG_DATA || sig == QB_SIG_FREE || sig == QB_SIG_STREAM)
        Report(n, -1, "block is not reachable from any chain or tree");
      else
        Report(n, -1, "block has an unknown signature");
    }
  }

  TbtdFileInfo* Fi_;
  const TqbTransInfo* Trans_;
  const TqbDataDictionary* Dict_;
  // A copy of the file header taken in Run; H reads its fields.
  uint8_t Header_[QB_FILE_HEADER_READ_SIZE] = {};
  // Which structure has claimed each block, indexed by block number.
  std::vector<TqbBlockOwner> Owners_;
  std::vector<TqbCheckProblem> Problems_;
  // Slots not marked live on the data chain; the deleted-record chain may not be longer.
  int32_t NotLive_ = 0;
  // True once the data chain was walked to its end; the parts that read records wait for it.
  bool ChainChecked_ = false;
};

}  // namespace

namespace {

// orderOf fills in the comparator for the index's flags and key length and says whether key order
// can be checked.
std::vector<TqbCheckProblem> CheckOneIndex(
    TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t indexNo,
    const std::function<bool(uint8_t, int32_t, TqbKeyCompareFunc&, TqbKeyCompareData&)>& orderOf,
    std::vector<TqbCheckEntry>* entries) {
  std::vector<TqbCheckProblem> problems;
  try {
    TqbCheckBlock header(fileInfo, trans, 0);
    const int32_t ihBlock = QBGetInt32(header.B, QB_FH_IndexHeaderBlock);
    // The header's index block is bounds-checked before it is read, as no Claim guards it here.
    if (ihBlock < 1 || ihBlock >= fileInfo->UsedBlocks) {
      problems.push_back({0, -1, "IndexHeaderBlock is outside the file"});
      return problems;
    }
    TqbCheckBlock ih(fileInfo, trans, ihBlock);
    const int32_t keyLength = QBIxKeyLength(ih.B, indexNo);
    const uint8_t flags = QBIxFlags(ih.B, indexNo);
    TqbKeyCompareFunc compare = nullptr;
    TqbKeyCompareData data;
    const bool ordered = orderOf(flags, keyLength, compare, data);
    std::vector<TqbBlockOwner> owners(static_cast<size_t>(fileInfo->UsedBlocks), TqbBlockOwner::None);
    const TqbCheckEntryVisitor collect = [&](int32_t, int32_t, TqbInt64 ref, const uint8_t* key) {
      // A reference index's entry key is 8 bytes; other entries carry keyLength bytes.
      entries->push_back({ref, std::vector<uint8_t>(key, key + (flags & QB_IX_FLAG_REFS ? 8 : keyLength))});
    };
    const TqbTreeCheckResult r =
        QBCheckTree(fileInfo, trans, indexNo, QBIxRootPage(ih.B, indexNo), keyLength, flags,
                    ordered ? compare : nullptr, &data, owners, problems,
                    entries != nullptr ? &collect : nullptr);
    if (r.Keys != QBIxKeyCount(ih.B, indexNo))
      problems.push_back({ihBlock, indexNo, "KeyCount differs from the entries in the tree"});
    if (r.Pages != QBIxPageCount(ih.B, indexNo))
      problems.push_back({ihBlock, indexNo, "PageCount differs from the pages of the tree"});
  } catch (const EqbException& e) {
    problems.push_back({-1, -1, std::string("read error: ") + e.what()});
  }
  return problems;
}

}  // namespace

std::vector<TqbCheckProblem> QBTblCheckIndex(TbtdFileInfo* fileInfo, const TqbTransInfo* trans,
                                             int32_t indexNo, const TqbDataDictionary* dictionary,
                                             std::vector<TqbCheckEntry>* entries) {
  // The dictionary decides the comparator for this index.
  return CheckOneIndex(
      fileInfo, trans, indexNo,
      [&](uint8_t flags, int32_t keyLength, TqbKeyCompareFunc& compare, TqbKeyCompareData& data) {
        return QBCheckCompareOf(dictionary, indexNo, flags, keyLength, compare, data);
      },
      entries);
}

std::vector<TqbCheckProblem> QBTblCheckIndex(TbtdFileInfo* fileInfo, const TqbTransInfo* trans,
                                             int32_t indexNo, TqbKeyCompareFunc compare,
                                             const TqbKeyCompareData& compareData,
                                             std::vector<TqbCheckEntry>* entries) {
  // A caller's comparator is used as given, whatever the slot's flags; a null one leaves key order
  // unchecked.
  return CheckOneIndex(
      fileInfo, trans, indexNo,
      [&](uint8_t, int32_t, TqbKeyCompareFunc& c, TqbKeyCompareData& data) {
        c = compare;
        data = compareData;
        return compare != nullptr;
      },
      entries);
}

std::vector<TqbCheckProblem> QBTblCheckFile(TbtdFileInfo* fileInfo, const TqbTransInfo* trans,
                                            const TqbDataDictionary* dictionary) {
  return FileCheck(fileInfo, trans, dictionary).Run();
}

// Opens the file alone with a private buffer manager and transaction, reads its stored dictionary
// when it has one, and closes and frees the file before returning.
std::vector<TqbCheckProblem> QBTblCheckTableFile(const std::string& path) {
  std::vector<TqbCheckProblem> problems;
  TqbBufferManager manager(std::filesystem::temp_directory_path().string(), 1);
  TbtdFileInfo* fileInfo = nullptr;
  TqbSrTransaction transaction;
  TqbTransInfo trans;
  trans.Transaction = &transaction;
  try {
    std::string extension = std::filesystem::path(path).extension().string();
    // The extension is passed without its leading dot.
    if (!extension.empty()) extension.erase(0, 1);
    fileInfo = QBAllocFileInfo(path, extension, &manager);
    QBOpenFile(fileInfo, false, true, false, false);
    {
      TqbReleaseMethod release;
      // Adding the file to the manager hands back block 0, which is released at once.
      uint8_t* header = manager.AddFile(fileInfo, &trans, false, release);
      release.Release(header);
    }
    std::unique_ptr<TqbServerDataDict> dictionary;
    {
      TqbReleaseMethod release;
      uint8_t* header = QBBMGetBlock(fileInfo, &trans, 0, false, release);
      const bool hasDictionary = QBGetInt32(header, QB_FH_DictionaryBlock) != 0;
      release.Release(header);
      if (hasDictionary) {
        try {
          dictionary = std::make_unique<TqbServerDataDict>(fileInfo->BlockSize);
          dictionary->ReadFromFile(fileInfo, &trans);
          dictionary->BindIndexHelpers();
        } catch (const EqbException& e) {
          problems.push_back({-1, -1, std::string("stored dictionary cannot be read: ") + e.what()});
          dictionary.reset();
        }
      }
    }
    std::vector<TqbCheckProblem> found = QBTblCheckFile(fileInfo, &trans, dictionary.get());
    problems.insert(problems.end(), found.begin(), found.end());
  } catch (const EqbException& e) {
    problems.push_back({-1, -1, e.what()});
  }
  // Reached after a failure too; the file is removed and closed only when it was opened.
  if (fileInfo != nullptr) {
    if (QBFileIsOpen(fileInfo)) {
      manager.RemoveFile(fileInfo);
      QBCloseFile(fileInfo);
    }
    QBFreeFileInfo(fileInfo);
  }
  return problems;
}

std::string QBFormatCheckProblem(const TqbCheckProblem& problem) {
  std::string place;
  // A problem at block 5, position 2 prints as "block 5, position 2: text"; with both set to -1
  // only the text is printed.
  if (problem.Block >= 0) place = "block " + std::to_string(problem.Block);
  if (problem.Position >= 0) place += ", position " + std::to_string(problem.Position);
  return place.empty() ? problem.Text : place + ": " + problem.Text;
}
