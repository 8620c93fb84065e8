#pragma once
// The release handle that comes with every block pointer the buffer manager
// hands out. Releasing checks that the pointer belongs to the page, clears
// it and drops the page's reference. It runs exactly once: a second release
// is an assertion failure, and a handle still holding a page when it is
// destroyed or reassigned releases it then. A handle whose pointer
// DirtyBlock replaced is released with that pointer, since only the pointer
// tells which buffer it still holds.
#include <cstdint>

struct TqbbmRAMPage;
class TqbBufferManager;
class TqbSrTransaction;

class TqbReleaseMethod {
 public:
  TqbReleaseMethod() = default;
  ~TqbReleaseMethod() { Drop(); }
  TqbReleaseMethod(TqbReleaseMethod&& other) noexcept { TakeOver(other); }
  TqbReleaseMethod& operator=(TqbReleaseMethod&& other) noexcept {
    if (this != &other) {
      Drop();
      TakeOver(other);
    }
    return *this;
  }
  TqbReleaseMethod(const TqbReleaseMethod&) = delete;
  TqbReleaseMethod& operator=(const TqbReleaseMethod&) = delete;

  // `block` must be the pointer handed out with this handle (or the copy
  // DirtyBlock replaced it with); it is set to nil.
  void Release(uint8_t*& block);
  void operator()(uint8_t*& block) { Release(block); }
  bool Holds() const { return Page_ != nullptr; }
  // Marks a hold of the committed image as kept on purpose beyond the
  // current operation (a cursor's current leaf): the page is then never
  // taken over as abandoned, and DirtyBlock never moves this handle to a
  // transaction's copy. False, and nothing changes, when the handle holds a
  // transaction's copy (which a nested commit or rollback may free) or the
  // page no longer stands for its block.
  bool Pin();
  TqbbmRAMPage* Page() const { return Page_; }

 private:
  friend class TqbBufferManager;
  void Attach(TqbbmRAMPage* page, uint8_t* block, TqbSrTransaction* trans);
  void TakeOver(TqbReleaseMethod& other) noexcept;  // relinks the page's holder list
  void Unlink() noexcept;
  void Drop() noexcept;  // release without a pointer to check
  // Drops the page's reference to the buffer this handle holds.
  void Unhold(TqbbmRAMPage* page) noexcept;

  TqbbmRAMPage* Page_ = nullptr;
  uint8_t* Block_ = nullptr;  // the buffer held: handed out, or moved by DirtyBlock
  uint32_t Generation_ = 0;
  TqbSrTransaction* Trans_ = nullptr;  // the transaction it was handed to
  bool Pinned_ = false;
  // Links in the page's holder list (under the manager's lock).
  TqbReleaseMethod* PrevHolder_ = nullptr;
  TqbReleaseMethod* NextHolder_ = nullptr;
};
