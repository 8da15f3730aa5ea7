/*
 * Keeps distinct reports, their modules and the posts that brought them in a SQLite file. Open
 * makes the file and tables and must succeed before HasReport or Add, which share its connection.
 * Add writes a report, a post or both in a single transaction, so that their rows appear together
 * or not at all. Its inserts go through a small helper that prepares a statement, has a Binder
 * fill the parameters in order and runs it once.
 */
#include "tools/cefcollect/report_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <memory>

namespace cefcollect {
namespace {

// The tables, as doc/reports.postgres.sql has them for PostgreSQL: the same names, columns and
// keys, so that the same questions have the same answers on both.
constexpr char kSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS reports (
  sha256 TEXT PRIMARY KEY,
  size INTEGER NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('feedback', 'crash')),
  machine_id TEXT NOT NULL,
  udid TEXT,
  customer_id TEXT,
  client_version TEXT NOT NULL,
  format_version TEXT,
  period_start TEXT NOT NULL,
  period_start_unix INTEGER NOT NULL,
  period_end TEXT NOT NULL,
  period_end_unix INTEGER NOT NULL,
  os_type TEXT,
  os_major_version INTEGER,
  os_minor_version INTEGER,
  os_build_version INTEGER,
  os_version_details TEXT,
  os_name TEXT,
  os_locale TEXT,
  dns_hash TEXT,
  modules TEXT NOT NULL,
  crash_module TEXT,
  crash_size INTEGER,
  crash_sha256 TEXT,
  source TEXT
);
CREATE TABLE IF NOT EXISTS report_modules (
  report_sha256 TEXT NOT NULL REFERENCES reports (sha256),
  module TEXT NOT NULL,
  has_data INTEGER NOT NULL CHECK (has_data IN (0, 1)),
  PRIMARY KEY (report_sha256, module)
);
CREATE TABLE IF NOT EXISTS posts (
  id INTEGER PRIMARY KEY,
  time TEXT NOT NULL,
  peer TEXT NOT NULL,
  path TEXT NOT NULL,
  status INTEGER,
  size INTEGER,
  body_sha256 TEXT,
  report_sha256 TEXT,
  stored TEXT,
  repeats TEXT,
  note TEXT
);
CREATE INDEX IF NOT EXISTS posts_report ON posts (report_sha256);
CREATE INDEX IF NOT EXISTS reports_machine ON reports (machine_id);
)sql";

// The 25 placeholders are filled by position, so a column added or moved here needs the same
// change in Add's binding calls. OR IGNORE leaves the row of a known sha256 as it is, with the
// source first recorded.
constexpr char kInsertReport[] =
    "INSERT OR IGNORE INTO reports (sha256, size, kind, machine_id, udid, customer_id, "
    "client_version, format_version, period_start, period_start_unix, period_end, "
    "period_end_unix, os_type, os_major_version, os_minor_version, os_build_version, "
    "os_version_details, os_name, os_locale, dns_hash, modules, crash_module, crash_size, "
    "crash_sha256, source) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?)";
constexpr char kInsertModule[] =
    "INSERT OR IGNORE INTO report_modules (report_sha256, module, has_data) VALUES (?, ?, ?)";
constexpr char kInsertPost[] =
    "INSERT INTO posts (time, peer, path, status, size, body_sha256, report_sha256, stored, "
    "repeats, note) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

struct Finalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// Binds values to the statement's parameters in order.
class Binder {
 public:
  explicit Binder(sqlite3_stmt* s) : s_(s) {}
  Binder& Text(const char* text) { return Text(std::string(text)); }
  Binder& Text(const std::string& text) {
    // SQLite numbers parameters from 1, hence the increment before use. SQLITE_TRANSIENT makes
    // SQLite copy the bytes, which Column needs because its converted text is a temporary, gone
    // before the statement runs. After a failed bind, ok_ keeps later calls from binding, so one
    // Ok() check covers the whole chain.
    ok_ = ok_ && sqlite3_bind_text(s_, ++i_, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
  }
  // "" and unset are NULL.
  Binder& TextOrNull(const std::string& text) { return text.empty() ? Null() : Text(text); }
  // A text of the report, in its column form.
  Binder& Column(const std::string& text) { return Text(cefrecord::ColumnText(text)); }
  Binder& Column(const std::optional<std::string>& text) { return text ? Column(*text) : Null(); }
  Binder& Integer(int64_t n) {
    ok_ = ok_ && sqlite3_bind_int64(s_, ++i_, n) == SQLITE_OK;
    return *this;
  }
  template <typename T>
  Binder& Integer(const std::optional<T>& n) {
    // An unset value still binds NULL: skipping it would shift each later value to the wrong
    // parameter.
    return n ? Integer(static_cast<int64_t>(*n)) : Null();
  }
  Binder& Null() {
    ok_ = ok_ && sqlite3_bind_null(s_, ++i_) == SQLITE_OK;
    return *this;
  }
  bool Ok() const { return ok_; }

 private:
  sqlite3_stmt* s_;
  int i_ = 0;
  bool ok_ = true;
};

}  // namespace

ReportDatabase::~ReportDatabase() {
  // sqlite3_close refuses while statements are open; HasReport and Add finalize theirs before they
  // return.
  if (db_ != nullptr) sqlite3_close(db_);
}

std::string ReportDatabase::Fail(const char* what) {
  return std::string(what) + ": " + sqlite3_errmsg(db_);
}

bool ReportDatabase::Open(const std::string& path, std::string& error) {
  // What the reports hold is as private as the bodies: SQLite gives its -wal and -shm files the
  // database file's mode, so the file is made 0600 before SQLite opens it.
  if (path != ":memory:") {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
  }
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and is closed by the
    // destructor.
    error = "cannot open the database " + path + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
    return false;
  }
  // A reader (cefreport, sqlite3) may look while posts come in; each post is on disk before its
  // answer, as its index line is.
  sqlite3_busy_timeout(db_, 5000);
  char* message = nullptr;
  // journal_mode and foreign_keys cannot be changed inside a transaction, so they are set before
  // the first one. foreign_keys belongs to the connection, not the file, and has to be set at each
  // open.
  const int rc = sqlite3_exec(db_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;",
                              nullptr, nullptr, &message);
  if (rc == SQLITE_OK) sqlite3_exec(db_, kSchema, nullptr, nullptr, &message);
  if (message != nullptr) {
    error = "cannot set up the database " + path + ": " + message;
    sqlite3_free(message);
    return false;
  }
  return true;
}

bool ReportDatabase::HasReport(const std::string& sha256) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT 1 FROM reports WHERE sha256 = ?", -1, &raw, nullptr) != SQLITE_OK) return false;
  Statement s(raw);
  // A failed prepare, bind or step gives false as well, so false does not prove that the report is
  // absent.
  return Binder(s.get()).Text(sha256).Ok() && sqlite3_step(s.get()) == SQLITE_ROW;
}

std::string ReportDatabase::Add(const cefrecord::ReportRecord* report, const std::string& source,
                                const PostRow* post) {
  // IMMEDIATE takes the write lock at once, so any wait for another writer happens here, up to the
  // busy timeout, and not midway through the inserts.
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return Fail("BEGIN");
  // Runs one insert from prepare to finalize. Fail builds its text before the statement is
  // destroyed, and the statement is gone before COMMIT or ROLLBACK.
  const auto run = [this](const char* sql, const auto& bind) -> std::string {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr) != SQLITE_OK) return Fail("prepare");
    Statement s(raw);
    Binder b(s.get());
    bind(b);
    if (!b.Ok()) return Fail("bind");
    if (sqlite3_step(s.get()) != SQLITE_DONE) return Fail("insert");
    return "";
  };
  std::string problem;
  if (report != nullptr) {
    const cefrecord::ReportRecord& r = *report;
    problem = run(kInsertReport, [&](Binder& b) {
      b.Text(r.sha256).Integer(static_cast<int64_t>(r.size)).Text(r.crash ? "crash" : "feedback");
      b.Column(r.machineId).Column(r.udid).Column(r.customerId).Column(r.clientVersion).Column(r.formatVersion);
      b.Text(cefrecord::Rfc3339(r.periodStart)).Integer(r.periodStart);
      b.Text(cefrecord::Rfc3339(r.periodEnd)).Integer(r.periodEnd);
      b.Column(r.os.type).Integer(r.os.majorVersion).Integer(r.os.minorVersion).Integer(r.os.buildVersion);
      b.Column(r.os.versionDetails).Column(r.os.name).Column(r.os.locale).Column(r.dnsHash);
      b.Text(cefrecord::ModulesJson(r)).Column(r.crashModule).Integer(r.crashSize);
      if (r.crashSha256) b.Text(*r.crashSha256); else b.Null();
      b.Column(source);
    });
    // The count is 0 when OR IGNORE skipped a known digest, whose modules are then left alone. A
    // new report's row must come before its modules, which refer to it under enforced foreign
    // keys.
    const bool added = problem.empty() && sqlite3_changes(db_) == 1;
    for (size_t i = 0; added && problem.empty() && i < r.modules.size(); ++i) {
      problem = run(kInsertModule, [&](Binder& b) {
        b.Text(r.sha256).Text(cefrecord::ColumnText(r.modules[i].name)).Integer(r.modules[i].hasData ? 1 : 0);
      });
    }
  }
  if (problem.empty() && post != nullptr) {
    const PostRow& p = *post;
    problem = run(kInsertPost, [&](Binder& b) {
      b.Text(p.time).Column(p.peer).Column(p.path).Integer(p.status).Integer(p.size);
      b.TextOrNull(p.bodySha256).TextOrNull(p.reportSha256).TextOrNull(p.stored).TextOrNull(p.repeats);
      b.TextOrNull(p.note);
    });
  }
  if (!problem.empty()) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return problem;
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // Taken before ROLLBACK, which would replace the message. A COMMIT refused as busy leaves the
    // transaction open, and the next BEGIN would fail without the rollback.
    problem = Fail("COMMIT");
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return problem;
}

}  // namespace cefcollect
