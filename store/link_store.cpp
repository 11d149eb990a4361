#include "store/link_store.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <optional>

#include "core/channels.hpp"
#include "page/link_record.hpp"
#include "support/no_destroy.hpp"
#include "support/text.hpp"
#include "support/thread_safety.hpp"

namespace cartolane {

namespace {

// Index load kept at or below one half: short probe runs, 8 bytes a slot.
constexpr std::size_t kMinSlots = 1024;

std::uint64_t hash_key(std::string_view key) { return std::hash<std::string_view>{}(key); }
std::uint32_t tag_of(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); }

void log_no_memory(std::uint64_t asked) {
  // The asked capacity can lie beyond 32 bits; it is printed whole.
  log_message("分配内存失败：%llu\n", static_cast<unsigned long long>(asked));
}

}  // namespace

struct LinkStore::Impl {
  using Entry = LinkSnapshot::Entry;
  struct Slot {
    std::uint32_t entry_plus_one;  // 0: empty
    std::uint32_t tag;  // the hash's high half; its low bits pick the slot
  };

  mutable Mutex lock;
  // Everything below is guarded by lock.
  // The bytes live in a malloc block so that each growth step is a
  // realloc: glibc moves a large block by remapping its pages, so a store
  // of 100 MB grows by 1 MB without copying 100 MB.
  struct FreeBytes {
    void operator()(char* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<char, FreeBytes> bytes GUARDED_BY(lock);  // null while absent
  std::uint32_t capacity GUARDED_BY(lock) = 0;
  std::uint64_t used GUARDED_BY(lock) = 0;
  std::vector<Entry> entries GUARDED_BY(lock);  // in the order of addition
  std::vector<Slot> slots GUARDED_BY(lock);     // open addressing over entries, linear probing
  std::size_t indexed GUARDED_BY(lock) = 0;
  std::uint64_t capacity_limit GUARDED_BY(lock) = UINT32_MAX;

  std::string_view address_of(const Entry& e) const REQUIRES(lock) { return {bytes.get() + e.offset, e.address_length}; }

  // Index of the first entry whose address equals address, or nullopt.
  std::optional<std::size_t> find(std::string_view address, std::uint64_t h) const REQUIRES(lock) {
    if (slots.empty()) return std::nullopt;
    const std::size_t mask = slots.size() - 1;
    const std::uint32_t tag = tag_of(h);
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots[i];
      if (s.entry_plus_one == 0) return std::nullopt;
      if (s.tag == tag && address_of(entries[s.entry_plus_one - 1]) == address) return s.entry_plus_one - 1;
    }
  }

  void place(std::vector<Slot>& table, std::uint32_t entry_index, std::uint64_t h) REQUIRES(lock) {
    const std::size_t mask = table.size() - 1;
    std::size_t i = h & mask;
    while (table[i].entry_plus_one != 0) i = (i + 1) & mask;
    table[i] = Slot{entry_index + 1, tag_of(h)};
  }

  // Makes room for one more indexed entry; throws std::bad_alloc.
  void reserve_one() REQUIRES(lock) {
    if (entries.size() == entries.capacity()) entries.reserve(std::max<std::size_t>(64, entries.size() * 2));
    if ((indexed + 1) * 2 <= slots.size()) return;
    std::vector<Slot> bigger(std::max(kMinSlots, slots.size() * 2), Slot{0, 0});
    for (const Slot& s : slots) {
      if (s.entry_plus_one == 0) continue;
      // The slot keeps only half of the hash; the whole one is recomputed.
      place(bigger, s.entry_plus_one - 1, hash_key(address_of(entries[s.entry_plus_one - 1])));
    }
    slots.swap(bigger);
  }

  // Ensures room to append n bytes, growing by whole steps: a step when
  // less than the head-room is free, more only for a record far above any
  // real one. Returns 0, or the capacity that could not be had.
  std::uint64_t make_room(std::uint64_t n, std::uint32_t step) REQUIRES(lock) {
    std::uint64_t wanted = capacity;
    if (!bytes || wanted - used < kStoreHeadroom) wanted += step;
    while (wanted - used < n) {
      if (step == 0) return wanted;
      wanted += step;
    }
    if (wanted == capacity) return 0;
    if (wanted > UINT32_MAX || wanted > capacity_limit) return wanted;
    // On failure realloc leaves the old block, and so the records, as they were.
    char* grown = static_cast<char*>(std::realloc(bytes.get(), static_cast<std::size_t>(wanted)));
    if (grown == nullptr) return wanted;
    (void)bytes.release();
    bytes.reset(grown);
    capacity = static_cast<std::uint32_t>(wanted);
    return 0;
  }

  // Makes room for record: 0, or the size that could not be had.
  std::uint64_t prepare(const LinkRecordView& record, std::uint32_t step) REQUIRES(lock) {
    try {
      reserve_one();
    } catch (const std::bad_alloc&) {
      // Reported as the bytes the index asked for.
      return std::max<std::uint64_t>(1, slots.size() * 2 * sizeof(Slot));
    }
    return make_room(std::uint64_t{record.address.size()} + record.title.size(), step);
  }

  // Appends record; the caller has made room.
  std::uint32_t append(const LinkRecordView& record) REQUIRES(lock) {
    char* at = bytes.get() + used;
    if (!record.address.empty()) std::memcpy(at, record.address.data(), record.address.size());
    if (!record.title.empty()) std::memcpy(at + record.address.size(), record.title.data(), record.title.size());
    entries.push_back(Entry{static_cast<std::uint32_t>(used), static_cast<std::uint32_t>(record.address.size()),
                            static_cast<std::uint32_t>(record.title.size()), record.level});
    used += record.address.size() + record.title.size();
    return static_cast<std::uint32_t>(entries.size() - 1);
  }

  void index(std::uint32_t entry, std::uint64_t h) REQUIRES(lock) {
    place(slots, entry, h);
    ++indexed;
  }

  void release() REQUIRES(lock) {
    bytes.reset();
    capacity = 0;
    used = 0;
    std::vector<Entry>().swap(entries);
    std::vector<Slot>().swap(slots);
    indexed = 0;
  }
};

std::vector<LinkRecord> LinkSnapshot::to_records() const {
  std::vector<LinkRecord> out;
  out.reserve(size());
  for (const LinkRecordView r : *this) out.push_back({r.level, std::string(r.address), std::string(r.title)});
  return out;
}

LinkStore::LinkStore(std::uint32_t growth_step) : m_impl(std::make_unique<Impl>()), m_growth_step(growth_step) {}

LinkStore::~LinkStore() = default;

void LinkStore::add(const LinkRecordView& record) {
  std::uint64_t failed = 0;
  {
    Impl& s = *m_impl;
    MutexLock guard(s.lock);
    failed = s.prepare(record, m_growth_step);
    if (failed == 0) {
      const std::uint64_t h = hash_key(record.address);
      const bool known = s.find(record.address, h).has_value();
      const std::uint32_t entry = s.append(record);
      if (!known) s.index(entry, h);
    }
  }
  if (failed != 0) log_no_memory(failed);
}

AddOutcome LinkStore::add_if_new(const LinkRecordView& record) {
  std::uint64_t failed = 0;
  {
    Impl& s = *m_impl;
    MutexLock guard(s.lock);
    const std::uint64_t h = hash_key(record.address);
    if (s.find(record.address, h)) return AddOutcome::Present;
    failed = s.prepare(record, m_growth_step);
    if (failed == 0) s.index(s.append(record), h);
  }
  if (failed == 0) return AddOutcome::Added;
  log_no_memory(failed);
  return AddOutcome::NoMemory;
}

bool LinkStore::contains(std::string_view address) const {
  MutexLock guard(m_impl->lock);
  return m_impl->find(address, hash_key(address)).has_value();
}

int LinkStore::level_of(std::string_view address) const {
  MutexLock guard(m_impl->lock);
  const auto found = m_impl->find(address, hash_key(address));
  return found ? m_impl->entries[*found].level : -1;
}

void LinkStore::reset() {
  MutexLock guard(m_impl->lock);
  m_impl->release();
}

bool LinkStore::present() const {
  MutexLock guard(m_impl->lock);
  return m_impl->bytes != nullptr;
}

std::uint32_t LinkStore::capacity() const {
  MutexLock guard(m_impl->lock);
  return m_impl->capacity;
}

std::size_t LinkStore::size() const {
  MutexLock guard(m_impl->lock);
  return static_cast<std::size_t>(m_impl->used);
}

std::size_t LinkStore::count() const {
  MutexLock guard(m_impl->lock);
  return m_impl->entries.size();
}

LinkSnapshot LinkStore::snapshot() const {
  Impl& s = *m_impl;
  MutexLock guard(s.lock);
  if (!s.bytes) return {};
  return LinkSnapshot(std::string(s.bytes.get(), static_cast<std::size_t>(s.used)), s.entries);
}

void LinkStore::set_capacity_limit_for_tests(std::uint64_t limit) {
  MutexLock guard(m_impl->lock);
  m_impl->capacity_limit = limit;
}

void store_add(LinkStore& store, std::string_view entry) {
  const RecordFields fields = split_record(entry);
  const long level = fields.has_level ? read_leading_number(fields.level) : 0;
  store.add({static_cast<int>(std::clamp<long>(level, INT_MIN, INT_MAX)), fields.address, fields.title});
}

bool store_contains(const LinkStore& store, std::string_view address) { return store.contains(address); }

void store_reset(LinkStore& store) { store.reset(); }

LinkStore& result_store() {
  // Never destroyed: detached workers may still touch it while the process exits.
  static NoDestroy<LinkStore> store(kResultGrowthStep);
  return store.value;
}

LinkStore& visited_set() {
  // Never destroyed: detached workers may still touch it while the process exits.
  static NoDestroy<LinkStore> store(kVisitedGrowthStep);
  return store.value;
}

std::string_view record_address(std::string_view record) { return split_record(record).address; }

}  // namespace cartolane
