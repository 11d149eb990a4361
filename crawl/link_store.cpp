#include "crawl/link_store.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <optional>

#include "core/channels.hpp"
#include "page/link_record.hpp"
#include "support/no_destroy.hpp"
#include "support/text.hpp"

namespace cartolane {

namespace {

// Level lowering in the ResultStore can shorten a record's level field
// (10 -> 9). Instead of moving the rest of the text at once, the record is
// rewritten to end where it ended and the freed bytes are left in front of
// its CR LF; one sweep removes all such gaps when this many have piled up,
// before the text is read or copied, and at growth. A crawl whose levels
// never lose a digit never sweeps at all.
constexpr std::uint64_t kCompactGap = 32768;

// Index load kept at or below one half: short probe runs, 8 bytes a slot.
constexpr std::size_t kMinSlots = 1024;

std::uint64_t hash_key(std::string_view key) { return std::hash<std::string_view>{}(key); }
std::uint32_t tag_of(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); }

int parse_level(std::string_view record) {
  const RecordFields fields = split_record(record);
  const long level = read_leading_number(fields.has_level ? fields.level : record);
  return static_cast<int>(std::clamp<long>(level, INT_MIN, INT_MAX));
}

}  // namespace

struct TextStore::Impl {
  struct Entry {
    std::uint32_t offset;  // first byte of the entry, right behind its CR LF
    std::uint32_t length;  // bytes of the entry
    std::int32_t level;    // kept level
  };
  struct Slot {
    std::uint32_t entry_plus_one;  // 0: empty
    std::uint32_t tag;  // the hash's high half; its low bits pick the slot
  };

  StoreKey key_kind;
  mutable std::mutex lock;
  // Everything below is guarded by lock.
  // The text lives in a malloc block so that each growth step is a
  // realloc: glibc moves a large block by remapping its pages, so a store
  // of 100 MB grows by 1 MB without copying 100 MB.
  struct FreeText {
    void operator()(char* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<char, FreeText> text;  // null while absent
  std::uint32_t capacity = 0;    // bytes of text, terminator included
  std::uint64_t used = 0;        // bytes in use, gaps included
  std::uint64_t gaps = 0;        // bytes of all gaps
  std::vector<Entry> entries;    // in the order of the text
  std::vector<Slot> slots;       // open addressing over entries, linear probing
  std::size_t indexed = 0;
  std::uint64_t capacity_limit = UINT32_MAX;

  explicit Impl(StoreKey kind) : key_kind(kind) {}

  std::string_view entry_text(const Entry& e) const { return {text.get() + e.offset, e.length}; }

  std::string_view key_of(std::string_view entry) const {
    return key_kind == StoreKey::RecordAddress ? record_address(entry) : entry;
  }

  std::uint64_t length() const { return used - gaps; }

  // Index of the entry whose key equals key, or nullopt.
  std::optional<std::size_t> find(std::string_view key, std::uint64_t h) const {
    if (slots.empty()) return std::nullopt;
    const std::size_t mask = slots.size() - 1;
    const std::uint32_t tag = tag_of(h);
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots[i];
      if (s.entry_plus_one == 0) return std::nullopt;
      if (s.tag == tag && key_of(entry_text(entries[s.entry_plus_one - 1])) == key) {
        return s.entry_plus_one - 1;
      }
    }
  }

  void place(std::vector<Slot>& table, std::uint32_t entry_index, std::uint64_t h) {
    const std::size_t mask = table.size() - 1;
    std::size_t i = h & mask;
    while (table[i].entry_plus_one != 0) i = (i + 1) & mask;
    table[i] = Slot{entry_index + 1, tag_of(h)};
  }

  // Makes room for one more indexed entry; throws std::bad_alloc.
  void reserve_one() {
    if (entries.size() == entries.capacity()) entries.reserve(std::max<std::size_t>(64, entries.size() * 2));
    if ((indexed + 1) * 2 <= slots.size()) return;
    std::vector<Slot> bigger(std::max(kMinSlots, slots.size() * 2), Slot{0, 0});
    for (const Slot& s : slots) {
      if (s.entry_plus_one == 0) continue;
      // The slot keeps only half of the hash; the whole one is recomputed.
      place(bigger, s.entry_plus_one - 1, hash_key(key_of(entry_text(entries[s.entry_plus_one - 1]))));
    }
    slots.swap(bigger);
  }

  // Removes every gap in one forward sweep.
  void compact() {
    if (gaps == 0) return;
    char* base = text.get();
    std::uint64_t write = 0;
    for (Entry& e : entries) {
      const std::uint64_t from = e.offset - 2;
      if (from != write) std::memmove(base + write, base + from, e.length + 2);
      e.offset = static_cast<std::uint32_t>(write + 2);
      write += e.length + 2;
    }
    used = write;
    gaps = 0;
    base[used] = '\0';
  }

  // Ensures room to append bytes (plus the terminator), growing by whole
  // steps as the head-room rule says. Returns 0, or the capacity that could
  // not be had.
  std::uint64_t make_room(std::uint64_t bytes, std::uint32_t step) {
    const std::uint64_t len = length();
    std::uint64_t wanted = capacity;
    if (!text || wanted - len < kStoreHeadroom) wanted += step;
    // Only an entry far above any real record needs more than one step.
    while (wanted - len < bytes + 1) {
      if (step == 0) return wanted;
      wanted += step;
    }
    if (wanted != capacity) {
      if (wanted > UINT32_MAX || wanted > capacity_limit) return wanted;
      if (text) compact();
      // On failure realloc leaves the old block, and so the text, as it was.
      char* grown = static_cast<char*>(std::realloc(text.get(), static_cast<std::size_t>(wanted)));
      if (grown == nullptr) return wanted;
      (void)text.release();
      text.reset(grown);
      grown[used] = '\0';
      capacity = static_cast<std::uint32_t>(wanted);
    } else if (capacity - used < bytes + 1) {
      compact();
    }
    return 0;
  }

  // Appends CR LF and entry; the caller has made room.
  std::uint32_t append(std::string_view entry, int level) {
    char* at = text.get() + used;
    at[0] = '\r';
    at[1] = '\n';
    std::memcpy(at + 2, entry.data(), entry.size());
    const auto offset = static_cast<std::uint32_t>(used + 2);
    used += entry.size() + 2;
    text.get()[used] = '\0';
    entries.push_back(Entry{offset, static_cast<std::uint32_t>(entry.size()), level});
    return static_cast<std::uint32_t>(entries.size() - 1);
  }

  // Rewrites the level field of a record (the text before its first "||")
  // so that the record ends where it ended before.
  void rewrite_level(Entry& e, int level) {
    const std::string_view record = entry_text(e);
    const RecordFields fields = split_record(record);
    if (!fields.has_level) return;
    const std::size_t field = fields.level.size();
    char digits[16];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, level);
    const auto width = static_cast<std::size_t>(end - digits);
    if (ec != std::errc{} || width > field) return;  // a lower level never needs more room
    const auto shift = static_cast<std::uint32_t>(field - width);
    char* start = text.get() + e.offset + shift;
    std::memcpy(start, digits, width);
    if (shift != 0) {
      start[-2] = '\r';
      start[-1] = '\n';
      e.offset += shift;
      e.length -= shift;
      gaps += shift;
    }
  }

  void release() {
    text.reset();
    capacity = 0;
    used = 0;
    gaps = 0;
    std::vector<Entry>().swap(entries);
    std::vector<Slot>().swap(slots);
    indexed = 0;
  }
};

TextStore::TextStore(std::uint32_t growth_step, StoreKey key)
    : m_impl(std::make_unique<Impl>(key)), m_growth_step(growth_step) {}

TextStore::~TextStore() = default;

namespace {

void log_no_memory(std::uint64_t asked) {
  // The asked capacity can lie beyond 32 bits; it is printed whole.
  log_message("分配内存失败：%llu\n", static_cast<unsigned long long>(asked));
}

}  // namespace

void TextStore::add(std::string_view entry) {
  std::uint64_t failed = 0;
  {
    std::lock_guard guard(m_impl->lock);
    Impl& s = *m_impl;
    // The index makes room first, so a failure leaves an absent store absent.
    try {
      s.reserve_one();
    } catch (const std::bad_alloc&) {
      // Reported as the bytes the index asked for.
      failed = std::max<std::uint64_t>(1, s.slots.size() * 2 * sizeof(Impl::Slot));
    }
    if (failed == 0) failed = s.make_room(entry.size() + 2, m_growth_step);
    if (failed == 0) {
      const std::string_view key = s.key_of(entry);
      const std::uint64_t h = hash_key(key);
      const bool known = s.find(key, h).has_value();
      // Without a level of its own a VisitedSet entry counts as level 0, so
      // it is never handed on again.
      const int level = s.key_kind == StoreKey::RecordAddress ? parse_level(entry) : 0;
      const std::uint32_t index = s.append(entry, level);
      // A second entry with a known key is kept in the text only.
      if (!known) {
        s.place(s.slots, index, h);
        ++s.indexed;
      }
    }
  }
  if (failed != 0) log_no_memory(failed);
}

AddOutcome TextStore::add_if_new(std::string_view key, int level, std::string_view entry) {
  std::uint64_t failed = 0;
  AddOutcome outcome = AddOutcome::Added;
  {
    std::lock_guard guard(m_impl->lock);
    Impl& s = *m_impl;
    const std::uint64_t h = hash_key(key);
    if (const auto found = s.find(key, h)) {
      Impl::Entry& e = s.entries[*found];
      if (level >= e.level || level < 0) return AddOutcome::Present;
      e.level = level;
      if (s.key_kind == StoreKey::RecordAddress) {
        s.rewrite_level(e, level);
        if (s.gaps >= kCompactGap) s.compact();
      }
      return AddOutcome::Shallower;
    }
    try {
      s.reserve_one();
    } catch (const std::bad_alloc&) {
      // Reported as the bytes the index asked for.
      failed = std::max<std::uint64_t>(1, s.slots.size() * 2 * sizeof(Impl::Slot));
    }
    if (failed == 0) failed = s.make_room(entry.size() + 2, m_growth_step);
    if (failed == 0) {
      const std::uint32_t index = s.append(entry, level);
      // Indexed by the key the text shows, which callers pass as key.
      const std::string_view shown = s.key_of(entry);
      s.place(s.slots, index, shown == key ? h : hash_key(shown));
      ++s.indexed;
    } else {
      outcome = AddOutcome::NoMemory;
    }
  }
  if (failed != 0) log_no_memory(failed);
  return outcome;
}

bool TextStore::contains(std::string_view key) const {
  std::lock_guard guard(m_impl->lock);
  return m_impl->find(key, hash_key(key)).has_value();
}

int TextStore::level_of(std::string_view key) const {
  std::lock_guard guard(m_impl->lock);
  const auto found = m_impl->find(key, hash_key(key));
  return found ? m_impl->entries[*found].level : -1;
}

void TextStore::reset() {
  std::lock_guard guard(m_impl->lock);
  m_impl->release();
}

bool TextStore::present() const {
  std::lock_guard guard(m_impl->lock);
  return m_impl->text != nullptr;
}

std::uint32_t TextStore::capacity() const {
  std::lock_guard guard(m_impl->lock);
  return m_impl->capacity;
}

std::size_t TextStore::size() const {
  std::lock_guard guard(m_impl->lock);
  return static_cast<std::size_t>(m_impl->length());
}

std::string TextStore::copy_text() const {
  std::lock_guard guard(m_impl->lock);
  if (!m_impl->text) return {};
  m_impl->compact();
  return std::string(m_impl->text.get(), m_impl->used);
}

void TextStore::set_capacity_limit_for_tests(std::uint64_t limit) {
  std::lock_guard guard(m_impl->lock);
  m_impl->capacity_limit = limit;
}

void store_add(TextStore& store, std::string_view entry) { store.add(entry); }

bool store_contains(const TextStore& store, std::string_view text) { return store.contains(text); }

void store_reset(TextStore& store) { store.reset(); }

TextStore& result_store() {
  // Never destroyed: detached workers may still touch it while the process exits.
  static NoDestroy<TextStore> store(kResultGrowthStep, StoreKey::RecordAddress);
  return store.value;
}

TextStore& visited_set() {
  // Never destroyed: detached workers may still touch it while the process exits.
  static NoDestroy<TextStore> store(kVisitedGrowthStep, StoreKey::WholeEntry);
  return store.value;
}

std::string_view record_address(std::string_view record) { return split_record(record).address; }

}  // namespace cartolane
