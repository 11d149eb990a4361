// The two link stores, as typed records. Each keeps its records in the
// order they were added, in one growing block of bytes with an
// exact-membership hash index by address beside it.
//
// The ResultStore holds what the sitemap lists (level, address, title);
// the VisitedSet holds what entered the frontier (level and address, no
// title). The "level||address||title" text is made only where a file or a
// front end shows a record.
//
// Thread safety: every operation takes the store's own lock; no other lock
// is taken under it and nothing under it logs or waits.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cartolane {

inline constexpr std::uint32_t kResultGrowthStep = 2097152;  // 2 MB
inline constexpr std::uint32_t kVisitedGrowthStep = 1048576; // 1 MB
// Free room kept before each addition; far above the largest record, so
// one growth step always makes room.
inline constexpr std::uint32_t kStoreHeadroom = 102400;

// One record, viewed: the views live as long as what they were taken from.
struct LinkRecordView {
  int level = 0;
  std::string_view address;
  std::string_view title;
};

// One record, owned.
struct LinkRecord {
  int level = 0;
  std::string address;
  std::string title;

  LinkRecordView view() const { return {level, address, title}; }
  bool operator==(const LinkRecord&) const = default;
};

enum class AddOutcome {
  Added,     // new: appended
  Present,   // the address is there already; its first record stays
  NoMemory,  // the store could not grow; the record is lost ("分配内存失败：%d" logged)
};

// A copy of a store's records, taken under its lock in one step; iterating
// gives LinkRecordViews into the copy, in the order of addition.
class LinkSnapshot {
 public:
  struct Entry {
    std::uint32_t offset;  // of the address; the title follows it
    std::uint32_t address_length;
    std::uint32_t title_length;
    std::int32_t level;
  };
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = LinkRecordView;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = LinkRecordView;
    Iterator() = default;
    Iterator(const LinkSnapshot* owner, std::size_t at) : m_owner(owner), m_at(at) {}
    LinkRecordView operator*() const { return (*m_owner)[m_at]; }
    Iterator& operator++() {
      ++m_at;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++m_at;
      return before;
    }
    bool operator==(const Iterator& other) const { return m_at == other.m_at; }

   private:
    const LinkSnapshot* m_owner = nullptr;
    std::size_t m_at = 0;
  };

  LinkSnapshot() = default;
  LinkSnapshot(std::string bytes, std::vector<Entry> entries)
      : m_bytes(std::move(bytes)), m_entries(std::move(entries)) {}

  std::size_t size() const { return m_entries.size(); }
  bool empty() const { return m_entries.empty(); }
  LinkRecordView operator[](std::size_t i) const {
    const Entry& e = m_entries[i];
    const std::string_view all(m_bytes);
    return {e.level, all.substr(e.offset, e.address_length), all.substr(e.offset + e.address_length, e.title_length)};
  }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, m_entries.size()}; }
  std::vector<LinkRecord> to_records() const;

 private:
  std::string m_bytes;
  std::vector<Entry> m_entries;
};

class LinkStore {
 public:
  explicit LinkStore(std::uint32_t growth_step);
  ~LinkStore();
  LinkStore(const LinkStore&) = delete;
  LinkStore& operator=(const LinkStore&) = delete;

  std::uint32_t growth_step() const { return m_growth_step; }

  // Test and addition as one step: a record whose address is there already
  // is Present, and the first record of that address stays as it was.
  AddOutcome add_if_new(const LinkRecordView& record);
  // Appends a record without a membership test; when its address is there
  // already, lookups keep finding the first one.
  void add(const LinkRecordView& record);
  // Exact membership of an address.
  bool contains(std::string_view address) const;
  // The level of the first record of address, or -1.
  int level_of(std::string_view address) const;
  // Back to absent; the memory is released.
  void reset();

  bool present() const;
  std::uint32_t capacity() const;
  std::size_t size() const;    // bytes of addresses and titles held
  std::size_t count() const;   // records
  LinkSnapshot snapshot() const;

  // Tests only: growth beyond this capacity fails as out of memory.
  void set_capacity_limit_for_tests(std::uint64_t limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  std::uint32_t m_growth_step;
};

// The store operations by the names the original program gave them, for
// its text entries: an address (the VisitedSet) or a "level||address||title"
// record (the ResultStore), read with split_record. The crawl itself uses
// LinkStore::add_if_new and LinkStore::contains, which take typed records.
void store_add(LinkStore& store, std::string_view entry);
bool store_contains(const LinkStore& store, std::string_view address);
void store_reset(LinkStore& store);

// The two process-wide stores.
LinkStore& result_store();
LinkStore& visited_set();

// The address part of a record text: between the first and second "||",
// or everything behind the first when there is no second, or the whole
// text when there is no "||".
std::string_view record_address(std::string_view record);

}  // namespace cartolane
