-- The receiver's tables for PostgreSQL: the same names, columns and keys as cefcollect's
-- STORE/reports.sqlite, so that the same questions give the same answers on both.
-- scripts/load_postgres.sh creates them where missing and fills reports and report_modules from
-- `cefdump --records`; posts is the receiver's record of each post, kept here for the same shape.
-- A text that is not UTF-8 is held as "base64:" and its base64. The database must be UTF8.

CREATE TABLE IF NOT EXISTS reports (
  sha256 text PRIMARY KEY,             -- of the report's bytes: the module's sent.log has it too
  size bigint NOT NULL,
  kind text NOT NULL CHECK (kind IN ('feedback', 'crash')),
  machine_id text NOT NULL,
  udid text,
  customer_id text,
  client_version text NOT NULL,
  format_version text,
  period_start text NOT NULL,          -- RFC 3339 in UTC: period_start::timestamptz
  period_start_unix bigint NOT NULL,
  period_end text NOT NULL,
  period_end_unix bigint NOT NULL,
  os_type text,
  os_major_version bigint,
  os_minor_version bigint,
  os_build_version bigint,
  os_version_details text,
  os_name text,
  os_locale text,
  dns_hash text,
  modules jsonb NOT NULL,              -- {"Name": {"has_data": b, "data": ...}, ...}
  crash_module text,
  crash_size bigint,
  crash_sha256 text,                   -- of the dump's decoded bytes
  source text                          -- the file the report was read from
);
CREATE TABLE IF NOT EXISTS report_modules (
  report_sha256 text NOT NULL REFERENCES reports (sha256),
  module text NOT NULL,
  has_data boolean NOT NULL,
  PRIMARY KEY (report_sha256, module)
);
CREATE TABLE IF NOT EXISTS posts (
  id bigserial PRIMARY KEY,
  time text NOT NULL,
  peer text NOT NULL,
  path text NOT NULL,
  status integer,
  size bigint,
  body_sha256 text,
  report_sha256 text,
  stored text,
  repeats text,
  note text
);
CREATE INDEX IF NOT EXISTS posts_report ON posts (report_sha256);
CREATE INDEX IF NOT EXISTS reports_machine ON reports (machine_id);
