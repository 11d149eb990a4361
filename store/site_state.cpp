/*
 * Keeps the crawl state of one site in a single SQLite file: every address met along with its last
 * fetch facts, its deflated outgoing links, the waiting frontier ordered by level, and the change
 * list of the last completed crawl. open takes an exclusive flock on a sibling lock file and moves
 * an unreadable file aside. It then opens the database in WAL mode, creates the schema, prepares
 * the statements, and rebuilds an in-memory fingerprint table with per-row flags for the current
 * crawl. Every method works under Impl::lock. Writes open a transaction lazily, which is committed
 * at crawl boundaries, by commit_if_due, or by a committer thread once kStateCommitInterval has
 * passed. A crawl runs begin_crawl, then meet_start, meet_links, record_fetch and
 * record_not_modified while waiting() drains level by level with set_level, and ends with
 * complete_crawl.
 */
#include "store/site_state.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "store/page_dates.hpp"
#include "support/fingerprint.hpp"
#include "support/language.hpp"
#include "support/thread_safety.hpp"

namespace cartolane {

namespace fs = std::filesystem;

namespace {

// A file this large is checked through its header and by use, not by a
// full quick_check, which would read it all at every start.
constexpr std::uintmax_t kQuickCheckMax = 256ull * 1024 * 1024;
// The number of header bytes header_fault reads and needs before it inspects any field.
constexpr std::size_t kSqliteHeaderSize = 100;
// The length is given explicitly so that the terminating NUL byte is part of the comparison.
constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};
// The page cache of the connection, in KiB (negative: KiB for SQLite).
constexpr int kCacheKib = 32768;
// Host characters are cut at this count; the fingerprint of the whole origin still goes into the
// name.
constexpr std::size_t kHostInNameMax = 64;
// A power of two lets place and each_candidate wrap with size - 1 as a mask; grow_table doubles
// the size, so this stays true.
constexpr std::size_t kFirstTableSize = 1024;  // fingerprint slots; a power of two
constexpr char kLineBreak = '\n';
// A deflated link list starts with its inflated length (4 bytes, little endian).
constexpr std::size_t kLinkHeader = 4;
// The inflated length read from a stored header is checked against this before any buffer of that
// size is made.
constexpr std::uint32_t kLinkListMax = 64u * 1024 * 1024;
// Up to this many links a page's repeats are found by a plain search.
constexpr std::size_t kSmallPage = 32;

// ---- SQLite, owned ----

struct DbClose {
  // sqlite3_close_v2 lets the connection be closed while statements still exist; it finishes
  // closing when they are finalized.
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;

struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// A prepared statement, reset after each use. Site text only ever enters
// through the bind calls.
class Stmt {
 public:
  Stmt() = default;
  // A prepare failure throws with the connection's message, and open turns that into a fault of
  // the file.
  Stmt(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db));
    }
    m_stmt.reset(s);
  }
  Stmt& bind(int i, std::int64_t v) {
    sqlite3_bind_int64(m_stmt.get(), i, v);
    return *this;
  }
  Stmt& bind(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view only has to live through this
    // call.
    sqlite3_bind_text(m_stmt.get(), i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind_blob(int i, const std::string& v) {
    sqlite3_bind_blob(m_stmt.get(), i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // One step: true when a row came.
  bool step() {
    const int rc = sqlite3_step(m_stmt.get());
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) {
      const std::string why = sqlite3_errmsg(sqlite3_db_handle(m_stmt.get()));
      reset();
      throw std::runtime_error(why);
    }
    return false;
  }
  // For statements that return no rows; a row, if one came, would be dropped.
  void run() {
    step();
    reset();
  }
  // Bindings are cleared as well, so a parameter left unbound on the next use reads as NULL.
  void reset() {
    sqlite3_reset(m_stmt.get());
    sqlite3_clear_bindings(m_stmt.get());
  }
  std::int64_t integer(int col) const { return sqlite3_column_int64(m_stmt.get(), col); }
  // A NULL column reads as an empty string, as it does in blob().
  std::string text(int col) const {
    const auto* p = sqlite3_column_text(m_stmt.get(), col);
    const int n = sqlite3_column_bytes(m_stmt.get(), col);
    return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
  }
  std::string blob(int col) const {
    const void* p = sqlite3_column_blob(m_stmt.get(), col);
    const int n = sqlite3_column_bytes(m_stmt.get(), col);
    return p == nullptr ? std::string() : std::string(static_cast<const char*>(p), static_cast<std::size_t>(n));
  }

 private:
  std::unique_ptr<sqlite3_stmt, StmtFinalize> m_stmt;
};

// sqlite3_exec runs every statement in sql, which kSchema needs; the error text is freed with
// sqlite3_free once it has been copied.
void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string why = error != nullptr ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(why);
  }
}

// IF NOT EXISTS lets this run at every open. The program assigns the ids itself (next_id), and
// stores each fingerprint as a signed integer through as_db.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS addresses(
  id INTEGER PRIMARY KEY, fp INTEGER NOT NULL, address TEXT NOT NULL,
  level INTEGER, answer INTEGER DEFAULT 0, final TEXT, cause TEXT, title TEXT, hash INTEGER DEFAULT 0,
  etag TEXT, last_modified TEXT, first_seen INTEGER, last_changed INTEGER DEFAULT 0,
  last_fetched INTEGER DEFAULT 0, first_referrer TEXT, referrers INTEGER DEFAULT 0,
  size INTEGER DEFAULT -1, answer_ms INTEGER DEFAULT -1, redirects TEXT,
  seen_crawl INTEGER DEFAULT 0, fetched_crawl INTEGER DEFAULT 0, listed_crawl INTEGER DEFAULT 0,
  prev_listed_crawl INTEGER DEFAULT 0, changed_crawl INTEGER DEFAULT 0, failing INTEGER DEFAULT 0);
CREATE TABLE IF NOT EXISTS links(id INTEGER PRIMARY KEY, data BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS waiting(seq INTEGER PRIMARY KEY, id INTEGER NOT NULL, title TEXT);
CREATE TABLE IF NOT EXISTS changes(crawl INTEGER NOT NULL, kind INTEGER NOT NULL, id INTEGER NOT NULL);
)sql";

// ---- the lock file ----

struct Fd {
  // Owns one descriptor and is move-only; it is closed on destruction or when another Fd is
  // assigned over it.
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd >= 0) ::close(fd);
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads at most 256 bytes; a missing file gives "". Trailing newlines and NULs are removed.
std::string read_small_file(const fs::path& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[256];
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    out.assign(buf, n);
    std::fclose(f);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\0')) out.pop_back();
  return out;
}

// The holder of a lock file, as "PID (name)".
std::string holder_of(const fs::path& lock) {
  std::string pid = read_small_file(lock);
  // The lock text is only put into a /proc path when it consists of digits alone.
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return pick("未知进程", "an unknown process");
  const std::string name = read_small_file(fs::path("/proc") / pid / "comm");
  return name.empty() ? pid : pid + " (" + name + ")";
}

// ---- reading a file's header ----

std::uint32_t be32(const unsigned char* p) {
  // Big-endian, the byte order of the SQLite header fields.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// Why a state file cannot be used as it is; "" when its header is sound.
std::string header_fault(const fs::path& file) {
  // A size that cannot be read is reported with the system's own message.
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return ec.message();
  std::array<unsigned char, kSqliteHeaderSize> header{};
  std::size_t got = 0;
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    got = std::fread(header.data(), 1, header.size(), f);
    std::fclose(f);
  }
  // A file that cannot be opened leaves got at 0 and is also reported as truncated.
  if (got < kSqliteHeaderSize) return pick("文件被截断", "the file is truncated");
  if (std::memcmp(header.data(), kSqliteMagic.data(), kSqliteMagic.size()) != 0) {
    return pick("不是本程序的状态文件", "not a state file of this program");
  }
  // The header's page count holds when its change counter matches the
  // version-valid-for number (SQLite file format, 1.3.7).
  std::uint32_t page_size = (std::uint32_t{header[16]} << 8) | header[17];
  if (page_size == 1) page_size = 65536;
  const std::uint32_t pages = be32(&header[28]);
  // With 10 pages of 4096 bytes the file needs 40960 bytes, so a file of 32768 bytes is truncated.
  // The test is only made when the counters agree, because otherwise the page count may be stale.
  if (be32(&header[24]) == be32(&header[92]) && pages > 0 &&
      size < std::uintmax_t{pages} * std::uintmax_t{page_size}) {
    return pick("文件被截断", "the file is truncated");
  }
  return {};
}

// A compact UTC timestamp, so names made at different seconds differ.
std::string now_stamp() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Moves file (and its journal) aside; the new name, "" when it failed.
std::string move_aside(const fs::path& file) {
  // The journal is moved along with the file and keeps the matching name; a failure to move it is
  // ignored. The shared-memory file is removed, since SQLite rebuilds it from the journal.
  const fs::path aside = file.string() + ".unreadable-" + now_stamp();
  std::error_code ec;
  fs::rename(file, aside, ec);
  if (ec) return {};
  std::error_code ignore;
  const fs::path wal = file.string() + "-wal";
  if (fs::exists(wal, ignore)) fs::rename(wal, aside.string() + "-wal", ignore);
  fs::remove(file.string() + "-shm", ignore);
  return aside.string();
}

// ---- links, deflated ----

// A deflate stream kept for a state's life: a stream made per page would
// allocate and clear its windows for every page.
class Deflater {
 public:
  // m_ok stays false when the stream cannot be set up, and pack then returns "".
  Deflater() { m_ok = deflateInit(&m_z, Z_BEST_SPEED) == Z_OK; }
  ~Deflater() {
    if (m_ok) deflateEnd(&m_z);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // The links as "address<TAB>title" lines, deflated behind their length;
  // "" when deflate failed.
  std::string pack(const std::vector<StoredLink>& links) {
    // Tabs and newlines in a title become spaces, so each link stays on one line and splits back
    // at its first tab.
    m_plain.clear();
    for (const StoredLink& link : links) {
      m_plain += link.address;
      m_plain += '\t';
      for (char c : link.title) m_plain += (c == '\t' || c == '\n') ? ' ' : c;
      m_plain += kLineBreak;
    }
    // deflateReset reuses the windows allocated by deflateInit.
    if (!m_ok || deflateReset(&m_z) != Z_OK) return {};
    // deflateBound gives enough room for the whole input, so one Z_FINISH call ends the stream.
    const uLong room = deflateBound(&m_z, static_cast<uLong>(m_plain.size()));
    std::string out(kLinkHeader + room, '\0');
    const auto n = static_cast<std::uint32_t>(m_plain.size());
    // The plain length is written little endian: 300 is written as the bytes 2C 01 00 00.
    for (std::size_t i = 0; i < kLinkHeader; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    m_z.next_in = reinterpret_cast<Bytef*>(m_plain.data());
    m_z.avail_in = static_cast<uInt>(m_plain.size());
    m_z.next_out = reinterpret_cast<Bytef*>(out.data() + kLinkHeader);
    m_z.avail_out = static_cast<uInt>(room);
    if (deflate(&m_z, Z_FINISH) != Z_STREAM_END) return {};
    // total_out was reset by deflateReset, so it counts only this page's output.
    out.resize(kLinkHeader + m_z.total_out);
    return out;
  }

 private:
  z_stream m_z{};
  bool m_ok = false;
  std::string m_plain;
};

std::optional<std::vector<StoredLink>> unpack_links(const std::string& packed) {
  if (packed.size() < kLinkHeader) return std::nullopt;
  std::uint32_t n = 0;
  // The first four bytes hold the little-endian inflated length, as pack wrote it.
  for (std::size_t i = 0; i < kLinkHeader; ++i) n |= std::uint32_t{static_cast<unsigned char>(packed[i])} << (8 * i);
  if (n > kLinkListMax) return std::nullopt;
  std::string plain(n, '\0');
  uLongf size = n;
  // An empty list skips uncompress altogether. Otherwise size comes back as the number of bytes
  // actually inflated, and that size is the one used below.
  if (n > 0 && uncompress(reinterpret_cast<Bytef*>(plain.data()), &size,
                          reinterpret_cast<const Bytef*>(packed.data() + kLinkHeader),
                          static_cast<uLong>(packed.size() - kLinkHeader)) != Z_OK) {
    return std::nullopt;
  }
  std::vector<StoredLink> links;
  std::string_view rest(plain.data(), size);
  while (!rest.empty()) {
    const std::size_t end = rest.find(kLineBreak);
    const std::string_view line = rest.substr(0, end);
    const std::size_t tab = line.find('\t');
    // A line without a tab makes the whole list unreadable, rather than just dropping that line.
    if (tab == std::string_view::npos) return std::nullopt;
    links.push_back({std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))});
    // pack ends every line with a newline, so after the last line rest is empty and the loop
    // stops.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return links;
}

// The redirect chain is stored as newline-joined text; split_lines reverses it.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) {
    if (!out.empty()) out += kLineBreak;
    out += l;
  }
  return out;
}

// An empty text gives no lines, so a list holding one empty string comes back empty.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(kLineBreak, at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// timegm reads the fields as UTC, which is what PageDate holds.
long long unix_of(const PageDate& d) {
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = d.hour;
  tm.tm_min = d.minute;
  tm.tm_sec = d.second;
  return static_cast<long long>(timegm(&tm));
}

// A bit cast in both directions, so a fingerprint of 2^63 or more is stored as a negative number
// and reads back unchanged.
std::int64_t as_db(std::uint64_t v) { return static_cast<std::int64_t>(v); }
std::uint64_t from_db(std::int64_t v) { return static_cast<std::uint64_t>(v); }

// A waiting entry's number holds its level above kLevelShift bits, so the
// table's own order is level by level, then the order met.
constexpr int kLevelShift = 40;
// The low 40 bits hold the order met. Level 2, order 5 is 2 << 40 | 5 = 2199023255557, and every
// level-2 entry sorts before any level-3 entry.
constexpr std::int64_t kSeqMask = (std::int64_t{1} << kLevelShift) - 1;
std::int64_t level_base(int level) { return static_cast<std::int64_t>(level) << kLevelShift; }

// Per address, this crawl: met, fetched.
constexpr std::uint8_t kMet = 1;
constexpr std::uint8_t kFetched = 2;

}  // namespace

// Drops the scheme, keeps letters, digits, dots and dashes, turns ':' into '_' so a port stays
// visible, and stops at 64 characters. An empty name, or one starting with a dot, gets "site" in
// front. The 16-hex fingerprint of the whole origin follows, so an origin with port 8080 gives
// host_8080-<hex>.db.
std::string state_file_name(std::string_view site_origin) {
  std::string_view host = site_origin;
  if (const std::size_t scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
  std::string name;
  for (char c : host) {
    if (name.size() >= kHostInNameMax) break;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (keep) name += c;
    if (c == ':') name += '_';
  }
  if (name.empty() || name.front() == '.') name.insert(0, "site");
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fingerprint64(site_origin)));
  return name + "-" + hex + ".db";
}

std::string_view change_kind_name(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::Added: return "added";
    case ChangeKind::Changed: return "changed";
    case ChangeKind::Removed: return "removed";
    case ChangeKind::Failing: return "failing";
  }
  return "?";
}

// ---- the state ----

struct SiteState::Impl {
  // Holds the flock for the whole life of the state; closing the descriptor releases it.
  Fd lock_fd;
  Db db;
  Mutex lock;

  // The fingerprint table: open addressing, 0 marks a free slot (a text
  // whose fingerprint is 0 is entered as 1: its stored text decides).
  std::vector<std::uint64_t> fps GUARDED_BY(lock);
  // Row ids are narrowed to 32 bits here and in flags.
  std::vector<std::uint32_t> ids GUARDED_BY(lock);  // the row of each slot
  // Filled slots; since nothing removes a slot, this is the number of known addresses.
  std::size_t used GUARDED_BY(lock) = 0;
  std::vector<std::uint8_t> flags GUARDED_BY(lock);  // kMet | kFetched of this crawl, by row
  std::int64_t next_id GUARDED_BY(lock) = 1;
  std::int64_t next_seq GUARDED_BY(lock) = 1;  // of the waiting entries, below the level bits
  long long crawl_time GUARDED_BY(lock) = 0;  // when this crawl began

  std::int64_t crawl GUARDED_BY(lock) = 0;  // this crawl's number
  std::int64_t completed GUARDED_BY(lock) = 0;  // the last completed crawl's number
  // In a fresh crawl stored hashes and validators are ignored, so every page is read as new.
  bool fresh GUARDED_BY(lock) = false;
  bool running GUARDED_BY(lock) = false;

  bool in_txn GUARDED_BY(lock) = false;
  // Written and read only with lock held, by write_begun and by the committer.
  std::chrono::steady_clock::time_point txn_began;

  Stmt begin, commit;
  Stmt get_meta, set_meta;
  Stmt insert_address, meet_known, meet_again, address_of, facts_of, update_fetch, update_304, insert_links, links_of;
  Stmt push_waiting, take_waiting, any_waiting, drop_levels, clear_waiting;
  Stmt insert_change, changes_of, clear_changes;

  // One deflate stream shared by every writer, so it is only used under lock.
  Deflater deflater GUARDED_BY(lock);

  // Woken by write_begun so the committer can start timing the transaction that has just opened.
  std::condition_variable_any tick;
  std::jthread committer;

  // 0 marks a free slot, so a fingerprint of 0 is stored as 1; find still compares the stored
  // text.
  static std::uint64_t slot_fp(std::uint64_t fp) { return fp == 0 ? 1 : fp; }

  // Rehashes every filled slot into a table of double size (1024 at the first call); each slot
  // keeps its row id.
  void grow_table() REQUIRES(lock) {
    std::vector<std::uint64_t> old_fps = std::move(fps);
    std::vector<std::uint32_t> old_ids = std::move(ids);
    const std::size_t size = old_fps.empty() ? kFirstTableSize : old_fps.size() * 2;
    fps.assign(size, 0);
    ids.assign(size, 0);
    for (std::size_t i = 0; i < old_fps.size(); ++i) {
      if (old_fps[i] != 0) place(old_fps[i], old_ids[i]);
    }
  }
  // Linear probing from fp & mask; add_slot keeps at least a quarter of the slots free, so the
  // probe always ends.
  void place(std::uint64_t fp, std::uint32_t id) REQUIRES(lock) {
    const std::size_t mask = fps.size() - 1;
    std::size_t at = static_cast<std::size_t>(fp) & mask;
    while (fps[at] != 0) at = (at + 1) & mask;
    fps[at] = fp;
    ids[at] = id;
  }
  void add_slot(std::uint64_t fp, std::uint32_t id) REQUIRES(lock) {
    // The load is kept at or below three quarters. With 1024 slots, 767 used gives 768 * 4 = 3072,
    // which does not grow the table; 768 used gives 3076 > 3072, which doubles it to 2048. The
    // empty table grows on its first add.
    if ((used + 1) * 4 > fps.size() * 3) grow_table();
    place(slot_fp(fp), id);
    ++used;
    // flags grows to at least id + 1, doubling so that growth is amortised.
    if (flags.size() <= id) flags.resize(std::max<std::size_t>(id + 1, flags.size() * 2), 0);
  }
  // The rows whose fingerprint agrees with fp, in probe order.
  template <typename Visit>
  bool each_candidate(std::uint64_t fp, Visit visit) REQUIRES(lock) {
    if (fps.empty()) return false;
    const std::uint64_t want = slot_fp(fp);
    const std::size_t mask = fps.size() - 1;
    for (std::size_t at = static_cast<std::size_t>(want) & mask; fps[at] != 0; at = (at + 1) & mask) {
      if (fps[at] == want && visit(ids[at])) return true;
    }
    return false;
  }
  // The row of address, 0 when unknown: a fingerprint's agreement is
  // confirmed by the stored text.
  std::uint32_t find(std::string_view address) REQUIRES(lock) {
    std::uint32_t found = 0;
    each_candidate(fingerprint64(address), [&](std::uint32_t id) {
      address_of.bind(1, std::int64_t{id});
      const bool same = address_of.step() && address_of.text(0) == address;
      address_of.reset();
      if (same) found = id;
      return same;
    });
    return found;
  }

  // BEGIN is issued once per transaction. The start time is noted for commit_if_due, and the
  // committer is woken.
  void write_begun() REQUIRES(lock) {
    if (!in_txn) {
      begin.run();
      in_txn = true;
      txn_began = std::chrono::steady_clock::now();
      tick.notify_one();
    }
  }
  void commit_if_due() REQUIRES(lock) {
    if (in_txn && std::chrono::steady_clock::now() - txn_began >= kStateCommitInterval) commit_now();
  }
  void commit_now() REQUIRES(lock) {
    if (!in_txn) return;
    commit.run();
    in_txn = false;
  }

  std::optional<std::string> meta(std::string_view key) {
    get_meta.bind(1, key);
    std::optional<std::string> out;
    if (get_meta.step()) out = get_meta.text(0);
    get_meta.reset();
    return out;
  }
  // A missing key, or one whose text is not numeric, reads as 0.
  std::int64_t meta_number(std::string_view key) {
    const std::optional<std::string> v = meta(key);
    return v ? std::strtoll(v->c_str(), nullptr, 10) : 0;
  }
  void put_meta(std::string_view key, std::string_view value) REQUIRES(lock) {
    write_begun();
    set_meta.bind(1, key).bind(2, value).run();
  }

  void prepare() {
    sqlite3* d = db.get();
    begin = Stmt(d, "BEGIN");
    commit = Stmt(d, "COMMIT");
    get_meta = Stmt(d, "SELECT value FROM meta WHERE key=?1");
    set_meta = Stmt(d, "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)");
    insert_address = Stmt(d,
                          "INSERT INTO addresses(id, fp, address, level, first_seen, first_referrer, referrers, "
                          "seen_crawl) VALUES(?1, ?2, ?3, ?4, ?5, ?6, 1, ?7)");
    // The address test makes a row that only shares the fingerprint change nothing; meet reads
    // sqlite3_changes to tell the two cases apart.
    meet_known = Stmt(d, "UPDATE addresses SET referrers=referrers+1 WHERE id=?1 AND address=?2");
    // An address met in an earlier crawl starts over for this one: one referrer, the new level,
    // the first referrer, and this crawl as seen_crawl.
    meet_again = Stmt(d,
                      "UPDATE addresses SET referrers=1, level=?3, first_referrer=?4, seen_crawl=?5 "
                      "WHERE id=?1 AND address=?2");
    address_of = Stmt(d, "SELECT address FROM addresses WHERE id=?1");
    facts_of = Stmt(d,
                    "SELECT level, answer, final, cause, title, hash, etag, last_modified, first_seen, last_changed, "
                    "last_fetched, first_referrer, referrers, size, answer_ms, redirects, listed_crawl, "
                    "prev_listed_crawl, fetched_crawl FROM addresses WHERE id=?1");
    // prev_listed_crawl saves the old listed_crawl once per crawl. If a row was listed by crawl 3
    // and is fetched and listed in crawl 4, it gets prev 3 and listed 4. If it is fetched again in
    // crawl 4 but not listed, prev stays 3 and listed returns to 3.
    update_fetch = Stmt(d,
                        "UPDATE addresses SET answer=?2, final=?3, cause=?4, title=?5, hash=?6, etag=?7, "
                        "last_modified=?8, last_changed=?9, last_fetched=?10, size=?11, answer_ms=?12, "
                        "redirects=?13, fetched_crawl=?14, "
                        "prev_listed_crawl=CASE WHEN listed_crawl=?14 THEN prev_listed_crawl ELSE listed_crawl END, "
                        "listed_crawl=CASE WHEN ?15 THEN ?14 WHEN listed_crawl=?14 THEN prev_listed_crawl "
                        "ELSE listed_crawl END, "
                        "changed_crawl=CASE WHEN ?16 THEN ?14 ELSE changed_crawl END, failing=?17 WHERE id=?1");
    // A 304 keeps the page listed in this crawl when the last completed crawl listed it (?5) or
    // this crawl already had; it also clears failing.
    update_304 = Stmt(d,
                      "UPDATE addresses SET last_fetched=?2, answer_ms=?3, fetched_crawl=?4, "
                      "prev_listed_crawl=CASE WHEN listed_crawl=?4 THEN prev_listed_crawl ELSE listed_crawl END, "
                      "listed_crawl=CASE WHEN listed_crawl=?5 OR listed_crawl=?4 THEN ?4 ELSE listed_crawl END, "
                      "failing=0 WHERE id=?1");
    insert_links = Stmt(d, "INSERT OR REPLACE INTO links(id, data) VALUES(?1, ?2)");
    links_of = Stmt(d, "SELECT data FROM links WHERE id=?1");
    push_waiting = Stmt(d, "INSERT INTO waiting(seq, id, title) VALUES(?1, ?2, ?3)");
    // Only entries of one level whose number is above ?1 are taken, joined to their address text,
    // in table order.
    take_waiting = Stmt(d,
                        "SELECT w.seq, a.address, w.title, w.id FROM waiting w JOIN addresses a ON a.id=w.id "
                        "WHERE w.seq>?1 AND w.seq<?2 ORDER BY w.seq LIMIT ?3");
    any_waiting = Stmt(d, "SELECT 1 FROM waiting WHERE seq>=?1 AND seq<?2 LIMIT 1");
    // Removes the entries of every level below the given one.
    drop_levels = Stmt(d, "DELETE FROM waiting WHERE seq<?1");
    clear_waiting = Stmt(d, "DELETE FROM waiting");
    insert_change = Stmt(d, "INSERT INTO changes(crawl, kind, id) VALUES(?1, ?2, ?3)");
    changes_of = Stmt(d,
                      "SELECT c.kind, a.address FROM changes c JOIN addresses a ON a.id=c.id WHERE c.crawl=?1 "
                      "ORDER BY c.rowid");
    clear_changes = Stmt(d, "DELETE FROM changes");
  }

  void load() REQUIRES(lock) {
    // Prepared before the meta reads; it is stepped through only after them.
    Stmt rows(db.get(), "SELECT id, fp, seen_crawl, fetched_crawl FROM addresses");
    crawl = meta_number("crawl");
    completed = meta_number("completed");
    running = meta("status").value_or("") == "running";
    fresh = meta("fresh").value_or("") == "1";
    Stmt last_seq(db.get(), "SELECT max(seq) FROM waiting");
    // The next number continues the low bits of the highest number stored. An empty table reads
    // max as NULL, which is 0, so next_seq is 1.
    if (last_seq.step()) next_seq = (last_seq.integer(0) & kSeqMask) + 1;
    crawl_time = meta_number("started");
    while (rows.step()) {
      const auto id = static_cast<std::uint32_t>(rows.integer(0));
      add_slot(from_db(rows.integer(1)), id);
      // This-crawl flags are restored only when the stored crawl is still running, so a resumed
      // crawl skips what it met or fetched already.
      if (running && rows.integer(2) == crawl) flags[id] |= kMet;
      if (running && rows.integer(3) == crawl) flags[id] |= kFetched;
      next_id = std::max<std::int64_t>(next_id, std::int64_t{id} + 1);
    }
  }

  // Under lock, in a transaction: see meet_links.
  std::vector<StoredLink> meet(std::string_view referrer, int level, const std::vector<StoredLink>& links) REQUIRES(lock) {
    // Links sit one level below the page; meet_start passes -1, so start addresses get level 0.
    const int link_level = level + 1;
    std::vector<StoredLink> found;
    // A page counts once among the referrers of each address it links.
    std::vector<std::uint64_t> seen_here;
    std::unordered_set<std::uint64_t> seen_many;
    // Above kSmallPage links a hash set replaces the linear search, which would otherwise be
    // quadratic in the number of links.
    if (links.size() > kSmallPage) seen_many.reserve(links.size());
    for (const StoredLink& link : links) {
      const std::uint64_t fp = fingerprint64(link.address);
      // (Two addresses of one page whose fingerprints agree count the page
      // once between them: a referrer less, nothing lost.)
      if (links.size() > kSmallPage) {
        if (!seen_many.insert(fp).second) continue;
      } else {
        if (std::find(seen_here.begin(), seen_here.end(), fp) != seen_here.end()) continue;
        seen_here.push_back(fp);
      }
      std::uint32_t row = 0;
      bool new_to_crawl = false;
      // The visit runs inside each_candidate, under lock (a lambda is not followed by the analysis).
      each_candidate(fp, [&](std::uint32_t id) NO_THREAD_SAFETY_ANALYSIS {
        // Already met this crawl: only the referrer count rises. Met only in earlier crawls: the
        // row starts over and the address is queued again.
        if ((flags[id] & kMet) != 0) {
          meet_known.bind(1, std::int64_t{id}).bind(2, link.address).run();
          if (sqlite3_changes(db.get()) == 0) return false;  // another text with the same fingerprint
        } else {
          meet_again.bind(1, std::int64_t{id}).bind(2, link.address).bind(3, std::int64_t{link_level});
          meet_again.bind(4, referrer).bind(5, crawl).run();
          if (sqlite3_changes(db.get()) == 0) return false;
          flags[id] |= kMet;
          new_to_crawl = true;
        }
        row = id;
        return true;
      });
      // No row holds this text, so a new row is inserted, with first_seen set to the start of this
      // crawl.
      if (row == 0) {
        row = static_cast<std::uint32_t>(next_id++);
        insert_address.bind(1, std::int64_t{row}).bind(2, as_db(fp)).bind(3, link.address);
        insert_address.bind(4, std::int64_t{link_level}).bind(5, crawl_time);
        insert_address.bind(6, referrer).bind(7, crawl).run();
        add_slot(fp, row);
        flags[row] |= kMet;
        new_to_crawl = true;
      }
      if (new_to_crawl) {
        // next_seq is shared by every level, so within one level the entries keep the order in
        // which they were met.
        push_waiting.bind(1, level_base(link_level) | next_seq++).bind(2, std::int64_t{row}).bind(3, link.title).run();
        // Returned as given, title included, in the order of the page's links.
        found.push_back(link);
      }
    }
    return found;
  }

  void start_committer() {
    // Commits a transaction the writes left open once it is due; asleep
    // while nothing is pending.
    committer = std::jthread([this](std::stop_token stop) {
      // The mutex is held except during the waits, which release it while asleep.
      MutexLock hold(lock);
      while (!stop.stop_requested()) {
        // The predicate runs with the lock held, which the analysis cannot see.
        if (!tick.wait(hold, stop, [this]() REQUIRES(lock) { return in_txn; })) break;
        // The predicate is always false, so this returns on timeout or on stop, and the loop test
        // sees a stop. A transaction committed and begun again in the meantime is not yet due, so
        // the loop waits anew from its new start time.
        if (tick.wait_until(hold, stop, txn_began + kStateCommitInterval, [] { return false; })) break;
        try {
          commit_if_due();
        } catch (const std::exception&) {
          // Retried when due again; the writes meanwhile say what fails.
        }
      }
    });
  }
};

SiteState::SiteState(Key, std::unique_ptr<Impl> impl, fs::path file) : m_impl(std::move(impl)), m_file(std::move(file)) {}

SiteState::~SiteState() {
  // The committer stops first, so it does not commit alongside the final commit below.
  m_impl->committer.request_stop();
  if (m_impl->committer.joinable()) m_impl->committer.join();
  try {
    MutexLock hold(m_impl->lock);
    m_impl->commit_now();
    // TRUNCATE checkpoints the journal into the file and empties the journal.
    exec(m_impl->db.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const std::exception&) {
    // What was committed before stays; the journal is replayed next time.
  }
}

SiteState::Opened SiteState::open(const fs::path& folder, std::string_view site_origin) {
  Opened out;
  std::error_code ec;
  // A failure here is ignored; it shows up when the lock file cannot be opened.
  fs::create_directories(folder, ec);
  const fs::path file = folder / state_file_name(site_origin);
  const fs::path lock_path = file.string() + ".lock";

  auto impl = std::make_unique<Impl>();
  // O_CLOEXEC keeps child processes from inheriting the descriptor that holds the lock.
  impl->lock_fd = Fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (impl->lock_fd.fd < 0) {
    out.message = std::string(pick("无法打开抓取状态：", "Cannot open the crawl state: ")) + lock_path.string() + ": " +
                  std::strerror(errno);
    return out;
  }
  // Non-blocking: a second process is refused at once and given the holder's PID as recorded in
  // the lock file.
  if (::flock(impl->lock_fd.fd, LOCK_EX | LOCK_NB) != 0) {
    out.how = StateOpening::Locked;
    out.message = std::string(pick("此网站的抓取状态正被另一个进程使用：", "The crawl state of this site is in use by process ")) +
                  holder_of(lock_path) + " (" + file.string() + ")";
    return out;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // The file is truncated first, so a shorter PID leaves no old digits behind.
  if (::ftruncate(impl->lock_fd.fd, 0) != 0 ||
      ::pwrite(impl->lock_fd.fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // The lock holds without the record; a refused process then names no PID.
  }

  const bool existed = fs::exists(file, ec);
  std::string fault = existed ? header_fault(file) : std::string();
  // At most two tries. A header fault or a failure in the first try moves the file aside and
  // starts a new file; a failure in the second try is returned.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!fault.empty()) {
      const std::string aside = move_aside(file);
      if (aside.empty()) {
        out.message = std::string(pick("无法读取抓取状态，也无法移开：", "The crawl state cannot be read nor moved aside: ")) +
                      file.string() + " (" + fault + ")";
        return out;
      }
      out.how = StateOpening::MovedAside;
      out.message = std::string(pick("无法读取抓取状态（", "The crawl state could not be read (")) + fault +
                    pick("），已移至 ", "); it was moved to ") + aside + pick("，重新开始抓取。", " and a fresh crawl starts.");
      fault.clear();
    }
    sqlite3* raw = nullptr;
    // NOMUTEX: SQLite adds no locking of its own, because every use is under Impl::lock.
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    impl->db.reset(raw);
    if (rc != SQLITE_OK) {
      out.message = std::string(pick("无法打开抓取状态：", "Cannot open the crawl state: ")) + file.string() + ": " +
                    (raw != nullptr ? sqlite3_errmsg(raw) : "?");
      return out;
    }
    try {
      sqlite3_extended_result_codes(raw, 1);
      Stmt version(raw, "PRAGMA user_version");
      version.step();
      const std::int64_t v = version.integer(0);
      version.reset();
      // Thrown inside the try, so a file written by a newer version is moved aside like a damaged
      // one.
      if (v > kStateVersion) throw std::runtime_error(pick("由更新版本的程序写入", "written by a newer version"));
      // quick_check reads the whole file, so it runs only on files up to kQuickCheckMax.
      if (existed && fs::file_size(file, ec) <= kQuickCheckMax) {
        Stmt check(raw, "PRAGMA quick_check");
        if (!check.step() || check.text(0) != "ok") throw std::runtime_error(pick("文件已损坏", "the file is corrupt"));
      }
      exec(raw, "PRAGMA journal_mode=WAL");
      exec(raw, "PRAGMA synchronous=NORMAL");
      // Frequent small commits: checkpoint (and sync) the journal in large steps.
      exec(raw, "PRAGMA wal_autocheckpoint=16384");
      exec(raw, ("PRAGMA cache_size=-" + std::to_string(kCacheKib)).c_str());
      exec(raw, kSchema);
      // Written after the schema, so a file is marked current only once its tables exist.
      exec(raw, ("PRAGMA user_version=" + std::to_string(kStateVersion)).c_str());
      impl->prepare();
      {
        MutexLock hold(impl->lock);
        impl->load();
      }
    } catch (const std::exception& e) {
      // Start again on a clean connection; the lock stays held.
      auto again = std::make_unique<Impl>();
      again->lock_fd = std::move(impl->lock_fd);
      impl = std::move(again);
      if (attempt == 0) {
        fault = e.what();
        continue;
      }
      out.message = std::string(pick("无法打开抓取状态：", "Cannot open the crawl state: ")) + file.string() + ": " + e.what();
      return out;
    }
    break;
  }
  // A moved-aside file keeps that outcome; otherwise the outcome depends on whether the file
  // existed before opening.
  if (out.how != StateOpening::MovedAside) out.how = existed ? StateOpening::Opened : StateOpening::Created;
  // The thread starts only after opening has succeeded, and it captures the Impl, which then moves
  // into the SiteState without changing address.
  impl->start_committer();
  out.state = std::make_unique<SiteState>(Key{}, std::move(impl), file);
  return out;
}

// ---- crawls ----

std::optional<std::string> SiteState::unfinished_starts() const {
  MutexLock hold(m_impl->lock);
  if (!m_impl->running) return std::nullopt;
  // While a crawl runs, its saved start addresses, or "" if none were saved.
  return m_impl->meta("starts").value_or("");
}

bool SiteState::has_completed_crawl() const {
  MutexLock hold(m_impl->lock);
  return m_impl->completed != 0;
}

bool SiteState::begin_crawl(std::string_view starts, CrawlBegin how, long long now) {
  Impl& s = *m_impl;
  MutexLock hold(s.lock);
  // Resume changes nothing and reports whether a crawl was left running.
  if (how == CrawlBegin::Resume) return s.running;
  // The number is above both the last started and the last completed crawl: with crawl 5
  // interrupted and 4 completed, the new crawl is 6.
  s.crawl = std::max(s.crawl, s.completed) + 1;
  s.running = true;
  s.fresh = how == CrawlBegin::Fresh;
  s.crawl_time = now;
  s.next_seq = 1;
  // Clearing every flag makes each known address count as not met in this crawl, so meet queues it
  // again.
  std::fill(s.flags.begin(), s.flags.end(), std::uint8_t{0});
  s.write_begun();
  s.clear_waiting.run();
  s.put_meta("crawl", std::to_string(s.crawl));
  s.put_meta("status", "running");
  s.put_meta("starts", starts);
  s.put_meta("level", "0");
  s.put_meta("fresh", s.fresh ? "1" : "0");
  s.put_meta("started", std::to_string(now));
  // Committed at once, so a crash after this still finds the new crawl recorded.
  s.commit_now();
  return true;
}

int SiteState::level() const {
  MutexLock hold(m_impl->lock);
  return static_cast<int>(m_impl->meta_number("level"));
}

void SiteState::set_level(int level) {
  MutexLock hold(m_impl->lock);
  m_impl->put_meta("level", std::to_string(level));
  // Dropping the entries below the new level and committing at once means a resumed crawl starts
  // at the saved level.
  m_impl->drop_levels.bind(1, level_base(level)).run();
  m_impl->commit_now();
}

std::vector<Change> SiteState::complete_crawl(long long now) {
  Impl& s = *m_impl;
  MutexLock hold(s.lock);
  const std::int64_t c = s.crawl;
  const std::int64_t p = s.completed;
  s.write_begun();
  // Only the latest crawl's change list is kept.
  s.clear_changes.run();
  std::vector<Change> out;
  // With no earlier completed crawl there is nothing to compare, so the first crawl reports no
  // changes.
  if (p != 0) {
    // Listed before: by the previous completed crawl, whether or not this
    // one listed it again (its listing then moved the mark aside).
    Stmt rows(s.db.get(),
              "SELECT id, address, listed_crawl, prev_listed_crawl, changed_crawl, seen_crawl, failing "
              "FROM addresses WHERE listed_crawl=?1 OR listed_crawl=?2 ORDER BY id");
    rows.bind(1, c).bind(2, p);
    while (rows.step()) {
      const bool listed_now = rows.integer(2) == c;
      // A row listed now holds the earlier mark in prev_listed_crawl. With c = 6 and p = 4, a row
      // with listed 6 and prev 4 was listed before, while listed 6 and prev 2 is Added.
      const bool listed_before = listed_now ? rows.integer(3) == p : rows.integer(2) == p;
      ChangeKind kind;
      if (listed_now && !listed_before) {
        kind = ChangeKind::Added;
      } else if (listed_now && rows.integer(4) == c) {
        kind = ChangeKind::Changed;
      } else if (listed_now) {
        continue;
      } else if (rows.integer(5) == c && rows.integer(6) != 0) {
        kind = ChangeKind::Failing;
      } else {
        kind = ChangeKind::Removed;
      }
      out.push_back({kind, rows.text(1)});
      s.insert_change.bind(1, c).bind(2, static_cast<std::int64_t>(kind)).bind(3, rows.integer(0)).run();
    }
  }
  s.clear_waiting.run();
  s.put_meta("completed", std::to_string(c));
  s.put_meta("status", "completed");
  s.put_meta("finished", std::to_string(now));
  s.completed = c;
  s.running = false;
  s.commit_now();
  return out;
}

std::vector<Change> SiteState::last_changes() const {
  Impl& s = *m_impl;
  MutexLock hold(s.lock);
  std::vector<Change> out;
  // Rows come in insertion order, which is the order complete_crawl found them.
  s.changes_of.bind(1, s.completed);
  while (s.changes_of.step()) {
    out.push_back({static_cast<ChangeKind>(s.changes_of.integer(0)), s.changes_of.text(1)});
  }
  s.changes_of.reset();
  return out;
}

long SiteState::listed_by_last_completed() const {
  Impl& s = *m_impl;
  MutexLock hold(s.lock);
  if (s.completed == 0) return 0;
  Stmt count(s.db.get(),
             "SELECT count(*) FROM addresses WHERE listed_crawl=?1 OR (listed_crawl=?2 AND prev_listed_crawl=?1)");
  // Counts rows whose mark is the completed crawl, or whose mark moved to the running crawl with
  // prev pointing at the completed one. Without a later crawl, ?2 is -1, which matches no row.
  count.bind(1, s.completed).bind(2, s.crawl == s.completed ? -1 : s.crawl);
  return count.step() ? static_cast<long>(count.integer(0)) : 0;
}

// ---- addresses ----

bool SiteState::meet_start(std::string_view address) {
  // An empty referrer and level -1 put the address at level 0; true when it was newly queued.
  const std::vector<StoredLink> fresh = meet_links("", -1, {StoredLink{std::string(address), std::string()}});
  return !fresh.empty();
}

std::vector<StoredLink> SiteState::meet_links(std::string_view referrer, int level,
                                              const std::vector<StoredLink>& links) {
  MutexLock hold(m_impl->lock);
  m_impl->write_begun();
  std::vector<StoredLink> fresh = m_impl->meet(referrer, level, links);
  m_impl->commit_if_due();
  return fresh;
}

// Only meetings in the current crawl count, because the flags are cleared when a crawl begins.
bool SiteState::met(std::string_view address) const {
  MutexLock hold(m_impl->lock);
  const std::uint32_t id = m_impl->find(address);
  return id != 0 && (m_impl->flags[id] & kMet) != 0;
}

bool SiteState::fetched(std::string_view address) const {
  MutexLock hold(m_impl->lock);
  const std::uint32_t id = m_impl->find(address);
  return id != 0 && (m_impl->flags[id] & kFetched) != 0;
}

std::vector<StoredLink> SiteState::record_fetch(std::string_view address, int level, const FetchFacts& f,
                                               long long now) {
  Impl& s = *m_impl;
  MutexLock hold(s.lock);
  const std::uint32_t id = s.find(address);
  // An address never met is ignored, and nothing is written.
  if (id == 0) return {};
  s.facts_of.bind(1, std::int64_t{id});
  std::uint64_t old_hash = 0;
  long long last_changed = 0;
  if (s.facts_of.step()) {
    old_hash = from_db(s.facts_of.integer(5));
    last_changed = s.facts_of.integer(9);
  }
  s.facts_of.reset();
  // A fresh crawl forgets the old hash, so last_changed starts over and no change is reported.
  if (s.fresh) old_hash = 0;
  bool changed = false;
  // A zero hash leaves last_changed as stored. A first hash takes the server's date, or now when
  // it gave none. A different hash sets now and marks the page changed in this crawl.
  if (f.content_hash != 0) {
    if (old_hash == 0 || last_changed == 0) {
      // First seen: the server's date when it gave one, else the crawl's.
      last_changed = now;
      if (const std::optional<PageDate> date = parse_http_date(f.last_modified)) last_changed = unix_of(*date);
    } else if (old_hash != f.content_hash) {
      last_changed = now;
      changed = true;
    }
  }
  s.write_begun();
  Stmt& u = s.update_fetch;
  u.bind(1, std::int64_t{id}).bind(2, std::int64_t{f.answer}).bind(3, f.final_address).bind(4, f.cause);
  u.bind(5, f.title).bind(6, as_db(f.content_hash)).bind(7, f.etag).bind(8, f.last_modified);
  u.bind(9, last_changed).bind(10, now).bind(11, f.size).bind(12, std::int64_t{f.answer_ms});
  u.bind(13, join_lines(f.redirects)).bind(14, s.crawl).bind(15, std::int64_t{f.listed ? 1 : 0});
  // failing is only set for a page that this fetch did not list.
  u.bind(16, std::int64_t{changed ? 1 : 0}).bind(17, std::int64_t{!f.listed && f.failing ? 1 : 0}).run();
  std::vector<StoredLink> fresh;
  if (f.links) {
    // The list is stored before it is met, and replaces any earlier list. A failed deflate stores
    // an empty blob, which unpack_links later refuses.
    s.insert_links.bind(1, std::int64_t{id}).bind_blob(2, s.deflater.pack(*f.links)).run();
    fresh = s.meet(address, level, *f.links);
  }
  s.flags[id] |= kFetched;
  s.commit_if_due();
  return fresh;
}

// A 304 replays the stored links, so the frontier grows as if the page had been read. Missing or
// unreadable links meet nothing.
std::vector<StoredLink> SiteState::record_not_modified(std::string_view address, int level, int answer_ms,
                                                      long long now) {
  Impl& s = *m_impl;
  MutexLock hold(s.lock);
  const std::uint32_t id = s.find(address);
  if (id == 0) return {};
  s.write_begun();
  s.update_304.bind(1, std::int64_t{id}).bind(2, now).bind(3, std::int64_t{answer_ms}).bind(4, s.crawl);
  s.update_304.bind(5, s.completed).run();
  s.flags[id] |= kFetched;
  std::vector<StoredLink> links;
  s.links_of.bind(1, std::int64_t{id});
  if (s.links_of.step()) links = unpack_links(s.links_of.blob(0)).value_or(std::vector<StoredLink>{});
  s.links_of.reset();
  std::vector<StoredLink> fresh = s.meet(address, level, links);
  s.commit_if_due();
  return fresh;
}

std::optional<Validators> SiteState::validators(std::string_view address) const {
  Impl& s = *m_impl;
  MutexLock hold(s.lock);
  // Validators are offered only after a completed crawl, and not in a fresh one.
  if (s.fresh || s.completed == 0) return std::nullopt;
  const std::uint32_t id = s.find(address);
  if (id == 0) return std::nullopt;
  std::optional<Validators> out;
  s.facts_of.bind(1, std::int64_t{id});
  // Only a page read whole by a completed crawl may be answered 304: its
  // facts must be there to stand for it.
  if (s.facts_of.step() && s.facts_of.integer(5) != 0 && s.facts_of.integer(18) != 0 &&
      s.facts_of.integer(18) <= s.completed) {
    // Column 6 is the etag and column 7 is last_modified; when both are empty no validators are
    // offered.
    Validators v{s.facts_of.text(6), s.facts_of.text(7)};
    if (!v.etag.empty() || !v.last_modified.empty()) out = std::move(v);
  }
  s.facts_of.reset();
  return out;
}

std::optional<AddressFacts> SiteState::facts(std::string_view address) const {
  Impl& s = *m_impl;
  MutexLock hold(s.lock);
  const std::uint32_t id = s.find(address);
  if (id == 0) return std::nullopt;
  Stmt& q = s.facts_of;
  q.bind(1, std::int64_t{id});
  std::optional<AddressFacts> out;
  if (q.step()) {
    AddressFacts f;
    f.level = static_cast<int>(q.integer(0));
    f.answer = static_cast<int>(q.integer(1));
    f.final_address = q.text(2);
    f.cause = q.text(3);
    f.title = q.text(4);
    f.content_hash = from_db(q.integer(5));
    f.etag = q.text(6);
    f.last_modified = q.text(7);
    f.first_seen = q.integer(8);
    f.last_changed = q.integer(9);
    f.last_fetched = q.integer(10);
    f.first_referrer = q.text(11);
    f.referrers = static_cast<long>(q.integer(12));
    f.size = q.integer(13);
    f.answer_ms = static_cast<int>(q.integer(14));
    f.redirects = split_lines(q.text(15));
    // Listed means listed by the current crawl number, not by the last completed crawl.
    f.listed = q.integer(16) == s.crawl && s.crawl != 0;
    out = std::move(f);
  }
  q.reset();
  return out;
}

std::optional<std::vector<StoredLink>> SiteState::stored_links(std::string_view address) const {
  Impl& s = *m_impl;
  MutexLock hold(s.lock);
  const std::uint32_t id = s.find(address);
  // nullopt covers both an unknown address and a list that is missing or cannot be read.
  if (id == 0) return std::nullopt;
  std::optional<std::vector<StoredLink>> out;
  s.links_of.bind(1, std::int64_t{id});
  if (s.links_of.step()) out = unpack_links(s.links_of.blob(0));
  s.links_of.reset();
  return out;
}

std::size_t SiteState::known_count() const {
  MutexLock hold(m_impl->lock);
  return m_impl->used;
}

// Visits the rows met in this crawl in id order. row is reused between calls, so visit must copy
// what it keeps.
void SiteState::for_each_met(const std::function<void(const MetRow&)>& visit) const {
  Impl& s = *m_impl;
  MutexLock hold(s.lock);
  Stmt rows(s.db.get(),
            "SELECT level, address, fetched_crawl, listed_crawl, final, title, redirects FROM addresses "
            "WHERE seen_crawl=?1 ORDER BY id");
  rows.bind(1, s.crawl);
  MetRow row;
  while (rows.step()) {
    row.level = static_cast<int>(rows.integer(0));
    row.address = rows.text(1);
    row.fetched = rows.integer(2) == s.crawl;
    row.listed = rows.integer(3) == s.crawl;
    row.final_address = rows.text(4);
    row.title = rows.text(5);
    row.redirects = split_lines(rows.text(6));
    visit(row);
  }
}

// ---- waiting levels ----

std::vector<WaitingEntry> SiteState::waiting(int level, std::int64_t after_seq, std::size_t max) const {
  Impl& s = *m_impl;
  MutexLock hold(s.lock);
  std::vector<WaitingEntry> out;
  std::int64_t from = std::max(after_seq, level_base(level));
  // Entries fetched already (a resumed level) are passed over.
  while (out.size() < max) {
    std::size_t rows = 0;
    s.take_waiting.bind(1, from).bind(2, level_base(level + 1)).bind(3, static_cast<std::int64_t>(max));
    while (s.take_waiting.step()) {
      ++rows;
      from = s.take_waiting.integer(0);
      const auto id = static_cast<std::uint32_t>(s.take_waiting.integer(3));
      if (id < s.flags.size() && (s.flags[id] & kFetched) != 0) continue;
      if (out.size() < max) out.push_back({from, s.take_waiting.text(1), s.take_waiting.text(2), level});
    }
    s.take_waiting.reset();
    if (rows < max) break;
  }
  return out;
}

bool SiteState::has_waiting(int level) const {
  Impl& s = *m_impl;
  MutexLock hold(s.lock);
  s.any_waiting.bind(1, level_base(level)).bind(2, level_base(level + 1));
  // The bounds cover exactly one level, the base included.
  const bool any = s.any_waiting.step();
  s.any_waiting.reset();
  return any;
}

void SiteState::flush() {
  MutexLock hold(m_impl->lock);
  m_impl->commit_now();
}

// Counts only the in-memory table and flags, one byte per flag, by capacity and not by use.
std::size_t SiteState::memory_bytes() const {
  MutexLock hold(m_impl->lock);
  return m_impl->fps.capacity() * sizeof(std::uint64_t) + m_impl->ids.capacity() * sizeof(std::uint32_t) +
         m_impl->flags.capacity();
}

}  // namespace cartolane
