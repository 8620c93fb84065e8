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

class TqbReleaseMethod {
 public:
  TqbReleaseMethod() = default;
  ~TqbReleaseMethod() { Drop(); }
  TqbReleaseMethod(TqbReleaseMethod&& other) noexcept
      : Page_(other.Page_), Block_(other.Block_), Generation_(other.Generation_) {
    other.Page_ = nullptr;
  }
  TqbReleaseMethod& operator=(TqbReleaseMethod&& other) noexcept {
    if (this != &other) {
      Drop();
      Page_ = other.Page_;
      Block_ = other.Block_;
      Generation_ = other.Generation_;
      other.Page_ = nullptr;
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
  TqbbmRAMPage* Page() const { return Page_; }

 private:
  friend class TqbBufferManager;
  void Attach(TqbbmRAMPage* page, uint8_t* block);
  void Drop() noexcept;  // release without a pointer to check
  // Drops the page's reference; `block` is the buffer the holder points at.
  void Unhold(TqbbmRAMPage* page, const uint8_t* block) noexcept;

  TqbbmRAMPage* Page_ = nullptr;
  uint8_t* Block_ = nullptr;  // the pointer handed out
  uint32_t Generation_ = 0;
};
