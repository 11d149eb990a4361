// The two link stores. Each is one growing text of entries, each entry
// preceded by CR LF, with an exact-membership hash index beside it.
//
// ResultStore entries are LinkRecords "%d||%s||%s"; membership is by the
// record's address, and the store keeps for each address the shallowest
// level at which it was found. VisitedSet entries are addresses; it keeps
// the level at which each was handed on.
//
// Thread safety: every operation takes the store's own lock; no other lock
// is taken under it and nothing under it logs or waits.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace cartolane {

inline constexpr std::uint32_t kResultGrowthStep = 2097152;  // 2 MB
inline constexpr std::uint32_t kVisitedGrowthStep = 1048576; // 1 MB
// Free room kept before each addition; far above the largest entry, so one
// growth step always makes room.
inline constexpr std::uint32_t kStoreHeadroom = 102400;

enum class StoreKey {
  WholeEntry,     // the entry itself is the key (VisitedSet)
  RecordAddress,  // the address between the first two "||" (ResultStore)
};

enum class AddOutcome {
  Added,      // new: appended
  Shallower,  // already there at a deeper level: its level was lowered
  Present,    // already there at this level or a shallower one
  NoMemory,   // the store could not grow; the entry is lost ("分配内存失败：%d" logged)
};

class TextStore {
 public:
  TextStore(std::uint32_t growth_step, StoreKey key);
  ~TextStore();
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;

  std::uint32_t growth_step() const { return m_growth_step; }

  // Appends one entry as it is, without a membership test. Its level is the
  // record's leading number (ResultStore) or 0 (VisitedSet); an entry whose
  // key is already there is kept in the text, the index keeps the first.
  void add(std::string_view entry);
  // Exact membership of a key (an address in both stores).
  bool contains(std::string_view key) const;
  // Back to absent; the buffer is released.
  void reset();

  // Test and addition as one step. For the ResultStore, key is the address
  // and entry the whole record; level is the record's depth. A key already
  // there at a deeper level has its level lowered (in the ResultStore the
  // record's level field is rewritten); a negative level never lowers one.
  AddOutcome add_if_new(std::string_view key, int level, std::string_view entry);

  bool present() const;
  std::uint32_t capacity() const;
  std::size_t size() const;  // bytes of text
  // A copy of the whole text (CR LF before each entry); records carry their
  // shallowest level. Empty when absent.
  std::string copy_text() const;
  // The level kept for a key, or -1.
  int level_of(std::string_view key) const;

  // Tests only: growth beyond this capacity fails as out of memory.
  void set_capacity_limit_for_tests(std::uint64_t limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  std::uint32_t m_growth_step;
};

void store_add(TextStore& store, std::string_view entry);
bool store_contains(const TextStore& store, std::string_view text);
void store_reset(TextStore& store);

// The two process-wide stores.
TextStore& result_store();
TextStore& visited_set();

// The address part of a record: between the first and second "||", or
// everything behind the first when there is no second, or the whole text
// when there is no "||".
std::string_view record_address(std::string_view record);

}  // namespace cartolane
