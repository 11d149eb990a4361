// The crawl state of one site, kept between runs in an SQLite database
// (state/<site>.db in the program folder, WAL journal): every address met
// with what the crawl learnt of it, each fetched page's own links
// (deflated), the waiting levels, and the changes each completed crawl
// found. Writes are batched in transactions, committed within
// kStateCommitInterval and by flush().
//
// Memory stays small however large the site: the addresses known are held
// as 64-bit fingerprints beside their row numbers; texts, facts and the
// waiting levels stay on disk. Two addresses whose fingerprints agree are
// told apart by their stored text.
//
// One process at a time: a lock file beside the database, held with
// flock() and naming the holder's PID, refuses a second one.
//
// Thread safety: every member takes the state's own lock; nothing under it
// logs or waits for anything but the database.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cartolane {

// The database's own layout version (PRAGMA user_version). A file of a
// later version is moved aside, never read.
inline constexpr int kStateVersion = 1;
// The longest a written fact waits in memory before it is committed.
// The longest a write waits before it is committed: a kill loses at most
// this much of the crawl's work besides the pages in flight (a page
// fetched in it is fetched again by --resume). A slow crawl so commits
// each page; a fast one batches hundreds a commit. A commit does not wait
// for the disk (WAL, synchronous=NORMAL).
inline constexpr auto kStateCommitInterval = std::chrono::milliseconds(5);
// The folder of the states under the program folder.
inline constexpr std::string_view kStateFolder = "state";

// The file name of a site's state: the host's letters, digits, dots and
// hyphens (its port's colon as "_", cut), then the fingerprint of the whole origin, so that site
// text never becomes a path of its own.
std::string state_file_name(std::string_view site_origin);

enum class StateOpening {
  Opened,      // an existing state, read
  Created,     // no state was there: a new one
  MovedAside,  // the file could not be read: moved aside, a new one made
  Locked,      // another process holds it: not opened
  Failed,      // the folder or the file cannot be written: not opened
};

// Why an address is out of the sitemap, as the state keeps it (the crawl's
// own cause names; "" while listed or undecided).
struct AddressFacts {
  int level = -1;
  int answer = 0;  // the HTTP status of the final answer; 0: none
  std::string final_address;
  std::string cause;
  std::string title;
  std::uint64_t content_hash = 0;
  std::string etag;
  std::string last_modified;  // as the server sent it
  long long first_seen = 0;   // unix seconds
  long long last_changed = 0;  // when the content hash last changed (or the first date)
  long long last_fetched = 0;
  std::string first_referrer;  // "" for a start address
  long referrers = 0;          // pages of this crawl that link it
  long long size = -1;         // body bytes; -1 unknown
  int answer_ms = -1;
  std::vector<std::string> redirects;  // the chain from the address to final_address
  bool listed = false;                 // listed by this crawl
};

// One link of a page, as the page gave it.
struct StoredLink {
  std::string address;
  std::string title;  // the anchor text
  bool operator==(const StoredLink&) const = default;
};

// An address waiting in a level: taken in the order it was met.
struct WaitingEntry {
  std::int64_t seq = 0;
  std::string address;
  std::string title;  // the anchor text of the link that found it
  int level = 0;
};

// What a fetch learnt, for record_fetch.
struct FetchFacts {
  int answer = 0;
  std::string final_address;
  std::vector<std::string> redirects;
  std::string title;
  std::uint64_t content_hash = 0;  // 0: none (not a page, or no answer)
  std::string etag;
  std::string last_modified;
  long long size = -1;
  int answer_ms = -1;
  bool listed = false;
  bool failing = false;  // left out because it failed: an error answer, or none
  std::string cause;  // "" when listed
  std::optional<std::vector<StoredLink>> links;  // the page's own links, when it was read
};

// What a conditional request may send for an address.
struct Validators {
  std::string etag;
  std::string last_modified;
};

enum class ChangeKind { Added, Changed, Removed, Failing };
std::string_view change_kind_name(ChangeKind kind);  // "added", "changed", ...

struct Change {
  ChangeKind kind;
  std::string address;
  bool operator==(const Change&) const = default;
};

// How a crawl begins.
enum class CrawlBegin {
  New,     // a crawl from its start addresses (a completed one before it compares)
  Resume,  // the unfinished crawl continues
  Fresh,   // as New, but nothing known before counts (validators, changes)
};

class SiteState {
  // Only open() makes one.
  struct Key {
    explicit Key() = default;
  };

 public:
  struct Opened;
  struct Impl;
  // Opens (or makes) the state of site_origin in folder. message tells the
  // user what happened when it is not plainly Opened or Created: the file
  // moved aside and why, the process holding it, the failure.
  static Opened open(const std::filesystem::path& folder, std::string_view site_origin);

  SiteState(Key, std::unique_ptr<Impl> impl, std::filesystem::path file);
  ~SiteState();  // commits, checkpoints, closes and lets the lock go
  SiteState(const SiteState&) = delete;
  SiteState& operator=(const SiteState&) = delete;

  const std::filesystem::path& file() const { return m_file; }

  // ---- crawls ----
  // The start addresses of an unfinished crawl ("" lines joined by '\n'),
  // nullopt when the last crawl completed or none ran.
  std::optional<std::string> unfinished_starts() const;
  // Whether a crawl has completed before (the validators then hold).
  bool has_completed_crawl() const;
  // Begins a crawl of starts (joined by '\n'). Resume keeps the unfinished
  // crawl's levels, met addresses and fetches (false when there is none to
  // resume); New and Fresh begin a new one.
  bool begin_crawl(std::string_view starts, CrawlBegin how, long long now);
  // The level being crawled, as recorded (0 for a new crawl). Setting it
  // lets the waiting entries of the levels before it go.
  int level() const;
  void set_level(int level);
  // The crawl is complete: its changes against the previous completed one
  // are recorded and returned, in the order the addresses were first met.
  std::vector<Change> complete_crawl(long long now);
  // The changes recorded by the last completed crawl.
  std::vector<Change> last_changes() const;
  // How many addresses the last completed crawl listed (what its published
  // sitemap holds); 0 when none completed.
  long listed_by_last_completed() const;

  // ---- addresses ----
  // A start address, entered at level 0. true when it is new to this crawl
  // (it then waits in level 0).
  bool meet_start(std::string_view address);
  // The links of a page (referrer) at level: each distinct address counts
  // the page once among its referrers; those new to this crawl wait in
  // level + 1 with their anchor text. Returns the ones new to this crawl,
  // in the order given.
  std::vector<StoredLink> meet_links(std::string_view referrer, int level, const std::vector<StoredLink>& links);
  // Whether address was met by this crawl.
  bool met(std::string_view address) const;
  // Whether this crawl has already fetched address (a resumed crawl
  // does not fetch it again).
  bool fetched(std::string_view address) const;
  // Records the answer for address (met before, at level), its facts and
  // its links, and meets those links (as meet_links), in one step: a page
  // counts as fetched only with its links met. Returns the links new to
  // this crawl.
  std::vector<StoredLink> record_fetch(std::string_view address, int level, const FetchFacts& facts, long long now);
  // A 304 for address: its stored facts hold, it counts as fetched now, and
  // its stored links are met. Returns those new to this crawl.
  std::vector<StoredLink> record_not_modified(std::string_view address, int level, int answer_ms, long long now);
  // The validators of address from a completed crawl's fetch; nullopt when
  // there are none to send.
  std::optional<Validators> validators(std::string_view address) const;
  std::optional<AddressFacts> facts(std::string_view address) const;
  std::optional<std::vector<StoredLink>> stored_links(std::string_view address) const;
  // Addresses known to the state (any crawl).
  std::size_t known_count() const;

  // An address this crawl met, for restoring a resumed crawl.
  struct MetRow {
    int level = 0;
    std::string address;
    bool fetched = false;
    bool listed = false;
    std::string final_address;
    std::string title;
    std::vector<std::string> redirects;
  };
  // Each address this crawl met, in the order first met.
  void for_each_met(const std::function<void(const MetRow&)>& visit) const;

  // ---- waiting levels ----
  // Up to max entries of level after the entry with seq after_seq, in the
  // order met, leaving out those this crawl has fetched (so a resumed
  // level hands out only what is left). Fewer than max (or none) only at
  // the level's end.
  std::vector<WaitingEntry> waiting(int level, std::int64_t after_seq, std::size_t max) const;
  // Whether anything waits in level (fetched or not).
  bool has_waiting(int level) const;

  // Commits what is pending (also done at least every kStateCommitInterval
  // by the writes themselves).
  void flush();

  // Memory held by the fingerprints, for the benchmark.
  std::size_t memory_bytes() const;

 private:
  std::unique_ptr<Impl> m_impl;
  std::filesystem::path m_file;
};

struct SiteState::Opened {
  StateOpening how = StateOpening::Failed;
  std::unique_ptr<SiteState> state;  // null when Locked or Failed
  std::string message;               // for the user; "" when plainly opened or created
};

}  // namespace cartolane
