// The registry on SQLite: one database file per hive, one connection per file and process.
//
// Tables: keys(id, parent, name, folded) with the root key as id 1, and vals(key, name, folded,
// type, data). `folded` is the name with its case folded, the column that lookups and
// uniqueness use. Deleting a key cascades to its subkeys and values.
#include "merovan/platform/registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "merovan/platform/config_directory.h"
#include "merovan/platform/debugout.h"
#include "merovan/platform/handle_table.h"

namespace merovan::platform::registry {

constexpr std::int64_t kRootId = 1;

// One open database. The connection is shared by the threads of the process; `lock` serialises
// their transactions on it.
class Database {
 public:
  Database(sqlite3* handle, bool readOnly, std::filesystem::path path)
      : handle(handle), readOnly(readOnly), path(std::move(path)), ownerPid_(::getpid()) {}
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  // A connection inherited across fork belongs to the parent: the child leaves it alone.
  ~Database() {
    if (ownerPid_ == ::getpid()) sqlite3_close_v2(handle);
  }

  sqlite3* const handle;
  const bool readOnly;
  const std::filesystem::path path;
  std::mutex lock;
  // Set when a statement found the file damaged after it was opened.
  std::atomic<bool> damaged{false};

  bool inherited() const { return ownerPid_ != ::getpid(); }

  // Notes which file the connection was opened on (the one at path now).
  void identify() {
    struct stat info {};
    identified_ = ::stat(path.c_str(), &info) == 0;
    device_ = info.st_dev;
    inode_ = info.st_ino;
  }
  // True while the file at path is still the one the connection uses: another process may have
  // put a damaged file aside and started a fresh one, or the user removed the file.
  bool still_at_path() const {
    struct stat info {};
    return identified_ && ::stat(path.c_str(), &info) == 0 && info.st_dev == device_ &&
           info.st_ino == inode_;
  }

 private:
  const pid_t ownerPid_;
  bool identified_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

struct KeyAccess {
  static Database* db(const Key& key) { return key.db_.get(); }
  static std::int64_t id(const Key& key) { return key.id_; }
  static Key make(std::shared_ptr<Database> db, std::int64_t id) {
    Key key;
    key.db_ = std::move(db);
    key.id_ = id;
    return key;
  }
  static std::shared_ptr<Database> shared(const Key& key) { return key.db_; }
};

namespace {

constexpr int kBusyTimeoutMs = 10000;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY,
  parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  folded TEXT NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS keys_by_parent ON keys(parent, folded);
CREATE TABLE IF NOT EXISTS vals(
  key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, folded));
INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES(1, NULL, '', '');
)sql";

Status status_of(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return kOk;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return kAccessDenied;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return kCorrupt;
    default:
      return kIoFailed;
  }
}

// A prepared statement; parameters are bound, never spliced into the text.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  Statement& bind(int index, std::int64_t value) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  Statement& bind(int index, std::string_view text) {
    if (rc_ == SQLITE_OK)
      rc_ = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind_blob(int index, const void* data, std::size_t size) {
    if (rc_ != SQLITE_OK) return *this;
    rc_ = size == 0 ? sqlite3_bind_zeroblob(stmt_, index, 0)
                    : sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int step() {
    if (rc_ != SQLITE_OK && rc_ != SQLITE_ROW && rc_ != SQLITE_DONE) return rc_;
    rc_ = sqlite3_step(stmt_);
    return rc_;
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string text(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p != nullptr ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                        : std::string();
  }
  std::vector<std::uint8_t> blob(int column) const {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
    return p != nullptr ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

// Runs a statement that returns no rows.
Status execute(Statement& statement) {
  const int rc = statement.step();
  return rc == SQLITE_DONE ? kOk : status_of(rc) == kOk ? kIoFailed : status_of(rc);
}

// A transaction: IMMEDIATE for writes, so that a writer waits for the database lock up front
// (within the busy timeout) instead of failing when it upgrades. Rolled back unless committed.
class Transaction {
 public:
  Transaction(sqlite3* db, bool write) : db_(db) {
    rc_ = sqlite3_exec(db_, write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (rc_ == SQLITE_OK && !done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Status begun() const { return status_of(rc_); }
  Status commit() {
    done_ = true;
    return status_of(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr));
  }

 private:
  sqlite3* db_;
  int rc_;
  bool done_ = false;
};

// The name with ASCII and Latin-1 capitals (UTF-8) turned into small letters.
std::string fold(std::string_view name) {
  std::string out(name);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c + 32);
    } else if (c == 0xC3 && i + 1 < out.size()) {
      const auto next = static_cast<unsigned char>(out[i + 1]);
      if (next >= 0x80 && next <= 0x9E && next != 0x97) out[i + 1] = static_cast<char>(next + 32);
      ++i;
    }
  }
  return out;
}

// The non-empty names of a backslash-separated path.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t cut = path.find('\\');
    const std::string_view part = path.substr(0, cut);
    if (!part.empty()) parts.push_back(part);
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  return parts;
}

Status key_exists(Database& db, std::int64_t id) {
  Statement query(db.handle, "SELECT 1 FROM keys WHERE id = ?1");
  const int rc = query.bind(1, id).step();
  if (rc == SQLITE_ROW) return kOk;
  return rc == SQLITE_DONE ? kKeyDeleted : status_of(rc);
}

// The subkey `name` of parent: kOk with its id, kNotFound, or an error.
Status find_child(Database& db, std::int64_t parent, std::string_view name, std::int64_t& child) {
  Statement query(db.handle, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2");
  const int rc = query.bind(1, parent).bind(2, fold(name)).step();
  if (rc == SQLITE_ROW) {
    child = query.integer(0);
    return kOk;
  }
  return rc == SQLITE_DONE ? kNotFound : status_of(rc);
}

// The key at path below start (start itself for an empty path).
Status resolve(Database& db, std::int64_t start, std::string_view path, std::int64_t& id) {
  id = start;
  for (std::string_view part : split_path(path)) {
    if (const Status s = find_child(db, id, part, id); s != kOk) return s;
  }
  return kOk;
}

bool has_subkeys(Database& db, std::int64_t id, Status& status) {
  Statement query(db.handle, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
  const int rc = query.bind(1, id).step();
  status = rc == SQLITE_ROW || rc == SQLITE_DONE ? kOk : status_of(rc);
  return rc == SQLITE_ROW;
}

thread_local std::string t_problem;

// Says what went wrong with a hive's file: on the debugger output, and to the calling thread.
void report_problem(const std::string& text) {
  debug_output("registry: " + text + "\n");
  t_problem = text;
}

// Looks at the result of an operation on db. Damage makes the next Key::root open the file
// afresh (which keeps the damaged file and starts a fresh one); a write that the file refused
// (read-only, full, locked, damaged, failing) says why.
Status noted(Database& db, Status s, bool write) {
  if (s == kCorrupt) db.damaged = true;
  if (!write || (s != kAccessDenied && s != kIoFailed && s != kCorrupt)) return s;
  std::string why;
  if (db.readOnly) {
    why = "it is read-only for this process";
  } else {
    why = sqlite3_errmsg(db.handle);
    if (sqlite3_errcode(db.handle) == SQLITE_OK) why = s == kCorrupt ? "it is damaged" : "it failed";
  }
  report_problem("the settings file " + db.path.string() + " cannot be written (" + why + ")");
  return s;
}

// Runs body(db, key id) in a transaction on an open, existing key; commits writes that
// succeed.
template <typename Body>
Status with_key(const Key& key, bool write, Body&& body) {
  Database* db = KeyAccess::db(key);
  if (db == nullptr) return kInvalidHandle;
  std::lock_guard lock(db->lock);
  if (write && db->readOnly) return noted(*db, kAccessDenied, write);
  Transaction transaction(db->handle, write);
  Status s = transaction.begun();
  if (s == kOk) s = key_exists(*db, KeyAccess::id(key));
  if (s == kOk) s = body(*db, KeyAccess::id(key));
  if (s == kOk) s = transaction.commit();
  return noted(*db, s, write);
}

// Creates the file, readable by its owner only, when it does not exist.
bool create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The first finding of an integrity check's report, which may run to a line per page, so that
// what is told stays one line: "Page 4: ... (and 98 more)".
std::string first_finding(const std::string& report) {
  std::vector<std::string> findings;
  std::size_t at = 0;
  while (at <= report.size()) {
    const std::size_t end = std::min(report.find('\n', at), report.size());
    const std::string line = report.substr(at, end - at);
    if (!line.empty() && line.rfind("***", 0) != 0) findings.push_back(line);
    at = end + 1;
  }
  if (findings.empty()) return report;
  return findings.size() == 1
             ? findings[0]
             : findings[0] + " (and " + std::to_string(findings.size() - 1) + " more)";
}

// Why a database cannot serve as a hive: empty when it can, else what is wrong with it (set
// damaged when the file itself is damaged rather than out of reach).
std::string check_database(sqlite3* handle, bool readOnly, bool& damaged) {
  damaged = false;
  const auto failed = [&](int rc) {
    damaged = (rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB;
    return std::string(sqlite3_errstr(rc));
  };
  int rc = sqlite3_exec(handle, "PRAGMA schema_version", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return failed(rc);
  std::string verdict;
  rc = sqlite3_exec(
      handle, "PRAGMA quick_check",
      [](void* out, int, char** values, char**) {
        auto& text = *static_cast<std::string*>(out);
        if (values[0] != nullptr && std::strcmp(values[0], "ok") != 0 && text.empty())
          text = values[0];
        return 0;
      },
      &verdict, nullptr);
  if (rc != SQLITE_OK) return failed(rc);
  if (!verdict.empty()) {
    damaged = true;
    return "integrity check failed: " + first_finding(verdict);
  }
  if (readOnly) return {};
  // WAL lets readers of other processes go on while one process writes.
  rc = sqlite3_exec(handle, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return failed(rc);
  Transaction transaction(handle, true);
  if (transaction.begun() != kOk) return "cannot be written";
  rc = sqlite3_exec(handle, kSchema, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return failed(rc);
  if (transaction.commit() != kOk) return "cannot be written";
  return {};
}

struct Opened {
  std::shared_ptr<Database> db;
  std::string problem;  // why it could not be used
  bool damaged = false;
};

Opened open_file(const std::filesystem::path& path, bool userHive) {
  // Only a regular file can hold a hive. Anything else is not opened at all: a FIFO in the
  // file's place would hold the open (and every later call) until some writer came.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    return {nullptr, "it is not a regular file", false};
  if (userHive) {
    detail::make_private_directory(path.parent_path());
    create_private_file(path);
  }
  sqlite3* handle = nullptr;
  bool readOnly = false;
  int rc = sqlite3_open_v2(path.c_str(), &handle,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(handle);
    readOnly = true;
    rc = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX,
                         nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_close_v2(handle);
      return {nullptr, sqlite3_errstr(rc), false};
    }
  }
  // A file the process may not write is opened read-only even when writing was asked for.
  readOnly = readOnly || sqlite3_db_readonly(handle, "main") == 1;
  sqlite3_busy_timeout(handle, kBusyTimeoutMs);
  sqlite3_exec(handle, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  Opened opened;
  opened.problem = check_database(handle, readOnly, opened.damaged);
  if (!opened.problem.empty()) {
    sqlite3_close_v2(handle);
    return opened;
  }
  opened.db = std::make_shared<Database>(handle, readOnly, path);
  return opened;
}

// A name beside path for keeping a damaged file: <path>.damaged-<date>-<time>[-n].
std::filesystem::path damaged_name(const std::filesystem::path& path) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = path.string() + ".damaged-" + stamp;
  std::filesystem::path name = base;
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(name, ec) && n < 1000; ++n)
    name = base + "-" + std::to_string(n);
  return name;
}

// Puts the damaged hive file (the one of inode `damaged`) aside with its journal files, unless
// another process did so already. Under an exclusive lock of the directory, so that of two
// processes that found the same damage, only one moves it and the other never moves the fresh
// file that replaced it. False (with why) when it stays in place.
bool put_aside(const std::filesystem::path& path, ino_t damaged, std::filesystem::path& kept,
               std::string& why) {
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::flock(dir, LOCK_EX) != 0) {
    why = std::strerror(errno);
    if (dir >= 0) ::close(dir);
    return false;
  }
  bool ok = true;
  struct stat now {};
  if (::stat(path.c_str(), &now) == 0 && now.st_ino == damaged) {
    kept = damaged_name(path);
    if (::rename(path.c_str(), kept.c_str()) != 0) {
      why = std::strerror(errno);
      ok = false;
    } else {
      // A journal left beside a fresh file would be played into it: the journals go along.
      for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::string journal = path.string() + suffix;
        if (::access(journal.c_str(), F_OK) == 0)
          ::rename(journal.c_str(), (kept.string() + suffix).c_str());
      }
      ::fsync(dir);
    }
  }
  ::flock(dir, LOCK_UN);
  ::close(dir);
  return ok;
}

std::shared_ptr<Database> open_database(const std::filesystem::path& path, bool userHive) {
  struct stat found {};
  const bool existed = ::stat(path.c_str(), &found) == 0;
  Opened opened = open_file(path, userHive);
  if (opened.db != nullptr) return opened.db;
  if (!existed && !userHive) return nullptr;  // no machine settings: nothing to report
  const std::string what = "the settings file " + path.string();
  if (!opened.damaged || !userHive || !existed) {
    report_problem(what + " cannot be used (" + opened.problem + ")");
    return nullptr;
  }
  std::filesystem::path kept;
  std::string why;
  if (!put_aside(path, found.st_ino, kept, why)) {
    report_problem(what + " is damaged (" + opened.problem + ") and could not be put aside (" +
                   why + "); the settings cannot be read or saved");
    return nullptr;
  }
  Opened fresh = open_file(path, userHive);
  if (fresh.db == nullptr) {
    report_problem(what + " is damaged (" + opened.problem +
                   "), and a fresh one cannot be started (" + fresh.problem + ")");
    return nullptr;
  }
  report_problem(what + " is damaged (" + opened.problem + ")" +
                 (kept.empty() ? std::string() : "; it was kept as " + kept.string()) +
                 " and a fresh settings file was started");
  return fresh.db;
}

std::filesystem::path hive_path(Root hive) {
  if (hive == Root::LocalMachine) {
    const char* path = std::getenv(kMachineRegistryVariable);
    return path != nullptr && *path != '\0' ? path : "/var/lib/merovan/registry.sqlite";
  }
  const std::filesystem::path dir = detail::user_config_directory();
  return dir.empty() ? dir : dir / "registry.sqlite";
}

// One connection per database file and process, kept for the life of the process.
std::mutex g_openLock;
std::map<std::filesystem::path, std::shared_ptr<Database>>& open_databases() {
  static auto* databases = new std::map<std::filesystem::path, std::shared_ptr<Database>>;
  return *databases;
}

std::vector<std::uint8_t> utf16_bytes(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve((text.size() + 1) * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

std::u16string utf16_text(const std::vector<std::uint8_t>& bytes) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
  return text;
}

// Reads a value that must have one of the given types.
Status query_typed(const Key& key, std::string_view name, std::initializer_list<ValueType> types,
                   std::vector<std::uint8_t>& data) {
  ValueType type;
  if (const Status s = query_value(key, name, type, data); s != kOk) return s;
  for (ValueType allowed : types) {
    if (type == allowed) return kOk;
  }
  return kInvalidParameter;
}

}  // namespace

std::string take_hive_problem() { return std::exchange(t_problem, std::string()); }

Key Key::root(Root hive) {
  const std::filesystem::path path = hive_path(hive);
  if (path.empty()) return {};
  std::lock_guard lock(g_openLock);
  t_problem.clear();  // what is told from here on concerns this call
  auto& databases = open_databases();
  auto found = databases.find(path);
  // A connection opened before a fork belongs to the parent: this process opens its own. One
  // whose file was found damaged, or is no longer the file at path (put aside as damaged by
  // another process, or removed), is left to the keys that still hold it, and the file at path
  // is opened afresh, as a new process would open it.
  if (found != databases.end() && (found->second->inherited() || found->second->damaged ||
                                   !found->second->still_at_path())) {
    databases.erase(found);
    found = databases.end();
  }
  if (found == databases.end()) {
    auto db = open_database(path, hive == Root::CurrentUser);
    if (db == nullptr) return {};
    db->identify();
    found = databases.emplace(path, std::move(db)).first;
  }
  return KeyAccess::make(found->second, kRootId);
}

namespace {

struct KeyHandle : detail::HandleObject {
  explicit KeyHandle(Key k) : key(std::move(k)) {}
  Key key;
};

}  // namespace

HANDLE key_to_handle(Key key) {
  return detail::handle_insert(std::make_shared<KeyHandle>(std::move(key)));
}

Key key_from_handle(HANDLE handle) {
  auto object = detail::handle_lookup_as<KeyHandle>(handle);
  return object ? object->key : Key{};
}

bool close_key_handle(HANDLE handle) {
  return detail::handle_lookup_as<KeyHandle>(handle) != nullptr && detail::handle_close(handle);
}

Status create_key(const Key& parent, std::string_view path, Key& out, Disposition* disposition) {
  Database* db = KeyAccess::db(parent);
  if (db == nullptr) return kInvalidHandle;
  bool created = false;
  bool writing = false;
  std::int64_t id = 0;
  {
    std::lock_guard lock(db->lock);
    Transaction transaction(db->handle, !db->readOnly);
    // The keys along path, made where missing; kOk or why not.
    const auto walk = [&]() -> Status {
      if (const Status s = transaction.begun(); s != kOk) return s;
      if (const Status s = key_exists(*db, KeyAccess::id(parent)); s != kOk) return s;
      id = KeyAccess::id(parent);
      for (std::string_view part : split_path(path)) {
        Status s = find_child(*db, id, part, id);
        if (s == kNotFound) {
          writing = true;
          if (db->readOnly) return kAccessDenied;
          Statement insert(db->handle,
                           "INSERT INTO keys(parent, name, folded) VALUES(?1, ?2, ?3)");
          if (s = execute(insert.bind(1, id).bind(2, part).bind(3, fold(part))); s != kOk)
            return s;
          id = sqlite3_last_insert_rowid(db->handle);
          created = true;
        } else if (s != kOk) {
          return s;
        } else {
          created = false;
        }
      }
      return writing ? transaction.commit() : kOk;
    };
    if (const Status s = noted(*db, walk(), writing); s != kOk) return s;
  }
  out = KeyAccess::make(KeyAccess::shared(parent), id);
  if (disposition != nullptr)
    *disposition = created ? Disposition::CreatedNew : Disposition::OpenedExisting;
  return kOk;
}

Status open_key(const Key& parent, std::string_view path, Key& out) {
  std::int64_t id = 0;
  const Status s = with_key(parent, false, [&](Database& db, std::int64_t start) {
    return resolve(db, start, path, id);
  });
  if (s == kOk) out = KeyAccess::make(KeyAccess::shared(parent), id);
  return s;
}

Status delete_key(const Key& parent, std::string_view path) {
  return with_key(parent, true, [&](Database& db, std::int64_t start) {
    std::int64_t id;
    if (const Status s = resolve(db, start, path, id); s != kOk) return s;
    if (id == kRootId) return kAccessDenied;
    Status s = kOk;
    if (has_subkeys(db, id, s)) return kAccessDenied;
    if (s != kOk) return s;
    Statement remove(db.handle, "DELETE FROM keys WHERE id = ?1");
    return execute(remove.bind(1, id));
  });
}

Status delete_tree(const Key& parent, std::string_view path) {
  return with_key(parent, true, [&](Database& db, std::int64_t start) {
    std::int64_t id;
    if (const Status s = resolve(db, start, path, id); s != kOk) return s;
    if (id != start) {
      Statement remove(db.handle, "DELETE FROM keys WHERE id = ?1");
      return execute(remove.bind(1, id));
    }
    Statement subkeys(db.handle, "DELETE FROM keys WHERE parent = ?1");
    if (const Status s = execute(subkeys.bind(1, id)); s != kOk) return s;
    Statement values(db.handle, "DELETE FROM vals WHERE key = ?1");
    return execute(values.bind(1, id));
  });
}

namespace {

Status collect_names(Database& db, const char* sql, std::int64_t id,
                     std::vector<std::string>& names) {
  names.clear();
  Statement query(db.handle, sql);
  query.bind(1, id);
  int rc;
  while ((rc = query.step()) == SQLITE_ROW) names.push_back(query.text(0));
  return rc == SQLITE_DONE ? kOk : status_of(rc);
}

}  // namespace

Status enum_subkeys(const Key& key, std::vector<std::string>& names) {
  return with_key(key, false, [&](Database& db, std::int64_t id) {
    return collect_names(db, "SELECT name FROM keys WHERE parent = ?1 ORDER BY folded", id, names);
  });
}

Status enum_values(const Key& key, std::vector<std::string>& names) {
  return with_key(key, false, [&](Database& db, std::int64_t id) {
    return collect_names(db, "SELECT name FROM vals WHERE key = ?1 ORDER BY rowid", id, names);
  });
}

Status set_value(const Key& key, std::string_view name, ValueType type, const void* data,
                 std::size_t size) {
  if (data == nullptr && size != 0) return kInvalidParameter;
  return with_key(key, true, [&](Database& db, std::int64_t id) {
    Statement upsert(db.handle,
                     "INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                     "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, "
                     "data = excluded.data");
    upsert.bind(1, id).bind(2, name).bind(3, fold(name)).bind(4, static_cast<std::int64_t>(type));
    return execute(upsert.bind_blob(5, data, size));
  });
}

Status query_value(const Key& key, std::string_view name, ValueType& type,
                   std::vector<std::uint8_t>& data) {
  return with_key(key, false, [&](Database& db, std::int64_t id) {
    Statement query(db.handle, "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2");
    const int rc = query.bind(1, id).bind(2, fold(name)).step();
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? kNotFound : status_of(rc);
    type = static_cast<ValueType>(query.integer(0));
    data = query.blob(1);
    return kOk;
  });
}

Status delete_value(const Key& key, std::string_view name) {
  return with_key(key, true, [&](Database& db, std::int64_t id) {
    Statement remove(db.handle, "DELETE FROM vals WHERE key = ?1 AND folded = ?2");
    if (const Status s = execute(remove.bind(1, id).bind(2, fold(name))); s != kOk) return s;
    return sqlite3_changes(db.handle) > 0 ? kOk : kNotFound;
  });
}

Status set_string(const Key& key, std::string_view name, std::u16string_view text) {
  std::vector<std::uint8_t> bytes = utf16_bytes(text);
  bytes.insert(bytes.end(), {0, 0});
  return set_value(key, name, kTypeString, bytes.data(), bytes.size());
}

Status get_string(const Key& key, std::string_view name, std::u16string& text) {
  std::vector<std::uint8_t> bytes;
  if (const Status s = query_typed(key, name, {kTypeString}, bytes); s != kOk) return s;
  text = utf16_text(bytes);
  text.resize(std::min(text.find(u'\0'), text.size()));  // up to the terminator
  return kOk;
}

Status set_multi_string(const Key& key, std::string_view name,
                        const std::vector<std::u16string>& texts) {
  std::vector<std::uint8_t> bytes;
  for (const std::u16string& text : texts) {
    const std::vector<std::uint8_t> one = utf16_bytes(text);
    bytes.insert(bytes.end(), one.begin(), one.end());
    bytes.insert(bytes.end(), {0, 0});
  }
  bytes.insert(bytes.end(), {0, 0});
  return set_value(key, name, kTypeMultiString, bytes.data(), bytes.size());
}

Status get_multi_string(const Key& key, std::string_view name, std::vector<std::u16string>& texts) {
  std::vector<std::uint8_t> bytes;
  if (const Status s = query_typed(key, name, {kTypeMultiString}, bytes); s != kOk) return s;
  texts.clear();
  const std::u16string all = utf16_text(bytes);
  // Strings end at each terminator; an empty string (the final terminator) ends the list.
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t end = std::min(all.find(u'\0', start), all.size());
    if (end == start) break;
    texts.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return kOk;
}

Status set_dword(const Key& key, std::string_view name, std::uint32_t value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16),
                                 static_cast<std::uint8_t>(value >> 24)};
  return set_value(key, name, kTypeDword, bytes, sizeof bytes);
}

Status get_dword(const Key& key, std::string_view name, std::uint32_t& value) {
  std::vector<std::uint8_t> bytes;
  if (const Status s = query_typed(key, name, {kTypeDword}, bytes); s != kOk) return s;
  if (bytes.size() != 4) return kInvalidParameter;
  value = static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16)) |
          (static_cast<std::uint32_t>(bytes[3]) << 24);
  return kOk;
}

Status set_binary(const Key& key, std::string_view name, const void* data, std::size_t size) {
  return set_value(key, name, kTypeBinary, data, size);
}

Status get_binary(const Key& key, std::string_view name, std::vector<std::uint8_t>& data) {
  return query_typed(key, name, {kTypeBinary}, data);
}

}  // namespace merovan::platform::registry
