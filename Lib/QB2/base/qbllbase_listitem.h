#pragma once
// Items of the keyed lists and their keys.
//
// A tracked item (the default) knows every list it is in: deleting it from
// the last of them frees it, and destroying it takes it out of all of them.
// An untracked item is freed by the first list that deletes it.
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TqbList;

// A key to look up: a signed integer (also used for addresses), an unsigned
// 32-bit value or a text.
class TqbListKey {
 public:
  enum class TKind : uint8_t { Int, Word, Text };

  template <std::signed_integral T>
  TqbListKey(T value) : kind_(TKind::Int), int_(static_cast<intptr_t>(value)) {}
  TqbListKey(uint32_t value) : kind_(TKind::Word), word_(value) {}
  // The address of an object, for items keyed by an object or by themselves.
  TqbListKey(const void* address) : kind_(TKind::Int), int_(reinterpret_cast<intptr_t>(address)) {}
  TqbListKey(std::string_view text) : kind_(TKind::Text), text_(text) {}
  TqbListKey(const char* text) : TqbListKey(std::string_view(text)) {}
  TqbListKey(const std::string& text) : TqbListKey(std::string_view(text)) {}

  TKind Kind() const { return kind_; }
  intptr_t Int() const { return int_; }
  uint32_t Word() const { return word_; }
  std::string_view Text() const { return text_; }

 private:
  TKind kind_;
  intptr_t int_ = 0;
  uint32_t word_ = 0;
  std::string_view text_;
};

class TqbListItem {
 public:
  explicit TqbListItem(bool tracked = true) : tracked_(tracked) {}
  // Leaves every list that still holds it (tracked items only).
  virtual ~TqbListItem();
  TqbListItem(const TqbListItem&) = delete;
  TqbListItem& operator=(const TqbListItem&) = delete;

  virtual TqbListKey Key() const = 0;
  // Negative, 0 or positive as this item's key sorts before, equal to or
  // after `key`.
  virtual int CompareKey(const TqbListKey& key) const = 0;

  bool Tracked() const { return tracked_; }
  // The lists this item is in (always 0 for an untracked item).
  int ListCount() const { return static_cast<int>(lists_.size()); }

 private:
  friend class TqbList;
  void Joined(TqbList* list);
  // True when no list holds the item any more (or it is untracked).
  bool Left(TqbList* list);

  const bool tracked_;
  std::vector<TqbList*> lists_;
};

// A text of at most 255 bytes (longer texts are cut), compared byte by byte.
class TqbStrListItem : public TqbListItem {
 public:
  static constexpr size_t MaxLength = 255;
  explicit TqbStrListItem(std::string_view text, bool tracked = true);

  const std::string& Text() const { return text_; }
  TqbListKey Key() const override { return TqbListKey(std::string_view(text_)); }
  int CompareKey(const TqbListKey& key) const override;

 private:
  std::string text_;
};

// The same text, compared without regard to case.
class TqbUCStrListItem : public TqbStrListItem {
 public:
  using TqbStrListItem::TqbStrListItem;
  int CompareKey(const TqbListKey& key) const override;
};

// A signed value as wide as a pointer, so that it can hold an object's
// address.
class TqbIntListItem : public TqbListItem {
 public:
  explicit TqbIntListItem(intptr_t value, bool tracked = true) : TqbListItem(tracked), value_(value) {}

  intptr_t Value() const { return value_; }
  TqbListKey Key() const override { return TqbListKey(value_); }
  int CompareKey(const TqbListKey& key) const override;

 protected:
  void SetValue(intptr_t value) { value_ = value; }

 private:
  intptr_t value_;
};

class TqbWord32ListItem : public TqbListItem {
 public:
  explicit TqbWord32ListItem(uint32_t value, bool tracked = true) : TqbListItem(tracked), value_(value) {}

  uint32_t Value() const { return value_; }
  TqbListKey Key() const override { return TqbListKey(value_); }
  int CompareKey(const TqbListKey& key) const override;

 private:
  uint32_t value_;
};

// An integer item keyed by its own address: find it with TqbListKey(item).
class TqbSelfListItem : public TqbIntListItem {
 public:
  explicit TqbSelfListItem(bool tracked = true) : TqbIntListItem(0, tracked) {
    SetValue(reinterpret_cast<intptr_t>(this));
  }
};
