// StringList: a list of strings kept as one byte buffer and the end offset of
// each entry. A library may hold tens of millions of short entries; as
// std::string each would cost 32 bytes or more, here 4 bytes plus its text.
// Entries are read as std::string_view, valid until the list next changes.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quenlow::json {

// Entries lie back to back with no separator or terminator, so one starts where the one before
// ends and both buffers must change in step. Constructors from lists and vectors, and assign, go
// through push_back, which checks the 32-bit limits and enlarges the buffers through grow. Removal
// compacts both buffers in place and, like clear, keeps their capacity. Reading hands out views
// into the text buffer, and iterators read through the same index operator.
class StringList {
 public:
  // Dereferencing makes a fresh view rather than a reference to a stored object, so the older
  // category is only input, while the C++20 concept can still promise random access. Holding an
  // index instead of an address keeps an iterator usable after the buffers move, but the list
  // object itself must stay where it is.
  class iterator {
   public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using reference = std::string_view;

    iterator() = default;
    iterator(const StringList* list, std::size_t index) : list_(list), index_(index) {}
    std::string_view operator*() const { return (*list_)[index_]; }
    std::string_view operator[](difference_type n) const { return (*list_)[index_ + n]; }
    iterator& operator++() { ++index_; return *this; }
    iterator operator++(int) { iterator old = *this; ++index_; return old; }
    iterator& operator--() { --index_; return *this; }
    iterator operator--(int) { iterator old = *this; --index_; return old; }
    iterator& operator+=(difference_type n) { index_ += n; return *this; }
    iterator& operator-=(difference_type n) { index_ -= n; return *this; }
    friend iterator operator+(iterator it, difference_type n) { return it += n; }
    friend iterator operator+(difference_type n, iterator it) { return it += n; }
    friend iterator operator-(iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    // Only positions are compared, so both iterators must come from the same list.
    friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.index_ <=> b.index_; }

   private:
    const StringList* list_ = nullptr;
    std::size_t index_ = 0;
  };
  using const_iterator = iterator;
  using value_type = std::string_view;
  using size_type = std::size_t;

  StringList() noexcept = default;
  StringList(std::initializer_list<std::string_view> items) {
    reserve(items.size());
    for (std::string_view item : items) push_back(item);
  }
  // Implicit, so lists built as vectors (normalised tags, resolved assets)
  // can be assigned as they are.
  StringList(const std::vector<std::string>& items) {
    reserve(items.size());
    for (const std::string& item : items) push_back(item);
  }
  StringList(const StringList& other) { *this = other; }
  StringList(StringList&& other) noexcept { swap(other); }
  StringList& operator=(const StringList& other) {
    // Without this check, clear() would empty the source too and nothing would be left to copy.
    if (this == &other) return *this;
    clear();
    reserve(other.count_, other.bytes_size_);
    // A list of empty strings may have no text buffer, and memcpy must not be given a null pointer
    // even for zero bytes.
    if (other.bytes_size_) std::memcpy(bytes_, other.bytes_, other.bytes_size_);
    if (other.count_) std::memcpy(ends_, other.ends_, other.count_ * sizeof(uint32_t));
    count_ = other.count_;
    bytes_size_ = other.bytes_size_;
    return *this;
  }
  StringList& operator=(StringList&& other) noexcept {
    // Takes the old buffers away and frees them on return; the swap then leaves `other` empty.
    StringList gone(std::move(*this));
    swap(other);
    return *this;
  }
  ~StringList() {
    std::free(bytes_);
    std::free(ends_);
  }
  void swap(StringList& other) noexcept {
    std::swap(bytes_, other.bytes_);
    std::swap(ends_, other.ends_);
    std::swap(count_, other.count_);
    std::swap(ends_capacity_, other.ends_capacity_);
    std::swap(bytes_size_, other.bytes_size_);
    std::swap(bytes_capacity_, other.bytes_capacity_);
  }

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Needs i < size(), which is not checked. For "ab", "", "cde" the ends are 2, 2, 5: entry 1
  // spans 2 to 2 and is empty, entry 2 spans 2 to 5.
  std::string_view operator[](std::size_t i) const {
    uint32_t begin = i ? ends_[i - 1] : 0;
    return std::string_view(bytes_ + begin, ends_[i] - begin);
  }
  std::string_view front() const { return (*this)[0]; }
  std::string_view back() const { return (*this)[count_ - 1]; }
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, count_); }

  // Room for `count` entries and `bytes` bytes of text in all.
  void reserve(std::size_t count, std::size_t bytes = 0) {
    if (count > ends_capacity_) grow(ends_, ends_capacity_, count);
    if (bytes > bytes_capacity_) grow(bytes_, bytes_capacity_, bytes);
  }
  void push_back(std::string_view item) {
    // Subtracting from the limit cannot wrap, as adding the sizes in 32 bits could. With
    // 4294967290 bytes held, an item of 5 still fits and one of 6 is refused before anything
    // changes.
    if (item.size() > UINT32_MAX - bytes_size_ || count_ == UINT32_MAX) too_long();
    if (count_ == ends_capacity_) grow(ends_, ends_capacity_, next_capacity(ends_capacity_, count_ + 1));
    uint32_t end = bytes_size_ + static_cast<uint32_t>(item.size());
    const char* from = item.data();
    if (end > bytes_capacity_) {
      // `item` may be one of this list's own entries, and the buffer may move.
      auto at = reinterpret_cast<uintptr_t>(from), base = reinterpret_cast<uintptr_t>(bytes_);
      // Addresses are compared as integers because ordering pointers into unrelated buffers is not
      // dependable. An own entry is found again by its offset, which realloc preserves.
      bool own = bytes_ && at >= base && at < base + bytes_size_;
      grow(bytes_, bytes_capacity_, next_capacity(bytes_capacity_, end));
      if (own) from = bytes_ + (at - base);
    }
    if (!item.empty()) std::memmove(bytes_ + bytes_size_, from, item.size());
    bytes_size_ = end;
    // Count and text size move only after both buffers have room, so a failed allocation leaves
    // the entries as they were.
    ends_[count_++] = end;
  }
  void emplace_back(std::string_view item) { push_back(item); }
  void assign(std::size_t count, std::string_view item) {
    clear();
    reserve(count, count * item.size());
    for (std::size_t i = 0; i < count; ++i) push_back(item);
  }
  void clear() {
    count_ = 0;
    bytes_size_ = 0;
  }
  // Removes the entries `pred` holds true for, keeping the order of the rest;
  // answers how many went.
  template <class Pred>
  std::size_t erase_if(Pred pred) {
    // `read` keeps the original start of the entry in hand, since the end before it may already be
    // rewritten. Removing "bc" from "a", "bc", "d" (ends 1, 3, 4) moves "d" from offset 3 to 1 and
    // leaves ends 1, 2.
    uint32_t kept = 0, write = 0, read = 0;
    for (uint32_t i = 0; i < count_; ++i) {
      uint32_t end = ends_[i];
      std::string_view item(bytes_ + read, end - read);
      if (!pred(item)) {
        // Source and target can overlap, hence memmove; until something is removed the offsets
        // agree and nothing moves.
        if (write != read && !item.empty()) std::memmove(bytes_ + write, item.data(), item.size());
        write += static_cast<uint32_t>(item.size());
        ends_[kept++] = write;
      }
      read = end;
    }
    std::size_t removed = count_ - kept;
    count_ = kept;
    bytes_size_ = write;
    return removed;
  }
  std::size_t erase(std::string_view item) {
    return erase_if([item](std::string_view entry) { return entry == item; });
  }

  std::vector<std::string> to_vector() const {
    std::vector<std::string> out;
    out.reserve(count_);
    for (std::string_view item : *this) out.emplace_back(item);
    return out;
  }

  friend bool operator==(const StringList& a, const StringList& b) {
    // Equal text is not enough: "ab", "c" and "a", "bc" share the bytes "abc" but have ends 2, 3
    // and 1, 3.
    return a.count_ == b.count_ && a.bytes_size_ == b.bytes_size_ &&
           (a.count_ == 0 || std::memcmp(a.ends_, b.ends_, a.count_ * sizeof(uint32_t)) == 0) &&
           (a.bytes_size_ == 0 || std::memcmp(a.bytes_, b.bytes_, a.bytes_size_) == 0);
  }
  friend bool operator==(const StringList& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i)
      if (a[i] != b[i]) return false;
    return true;
  }

 private:
  [[noreturn]] static void too_long() { throw std::length_error("a string list holds at most 4 GiB of text and 2^32 entries"); }
  static std::size_t next_capacity(std::size_t current, std::size_t needed) {
    // Computed in std::size_t and then capped, so growth by half stops at the 32-bit limit.
    // Capacity goes 0, 8, 12, 18; a need of 100 at capacity 8 gives 100.
    std::size_t grown = std::min<std::size_t>(current + current / 2, UINT32_MAX);
    return std::max<std::size_t>({needed, grown, 8});
  }
  // Large buffers grow by realloc, which moves their pages rather than
  // copying them, so the old and new storage are never held at once.
  template <class T, class C>
  static void grow(T*& data, C& capacity, std::size_t wanted) {
    if (wanted > UINT32_MAX) too_long();
    void* moved = std::realloc(data, wanted * sizeof(T));
    // A failed realloc leaves the old block allocated, and `data` still points to it.
    if (!moved) throw std::bad_alloc();
    data = static_cast<T*>(moved);
    capacity = static_cast<C>(wanted);
  }

  char* bytes_ = nullptr;
  // Offsets never decrease, and the last one in use equals bytes_size_.
  uint32_t* ends_ = nullptr;
  uint32_t count_ = 0;
  uint32_t ends_capacity_ = 0;
  uint32_t bytes_size_ = 0;
  uint32_t bytes_capacity_ = 0;
};

}  // namespace quenlow::json
