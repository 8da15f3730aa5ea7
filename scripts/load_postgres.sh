#!/usr/bin/env bash
# Loads named records into PostgreSQL: creates the receiver's tables where missing
# (reports.postgres.sql) and adds a row for each report whose digest has none, so that loading
# the same records again adds nothing. The lines go in through COPY, each escaped for COPY's
# text format here (a backslash doubled: the records hold no raw tab, line feed or carriage
# return), then are parsed as jsonb by PostgreSQL; no text of a report is ever part of SQL.
# Lines that say why a file holds no report ({"file","error"}) are counted and left out.
#   load_postgres.sh CONNINFO [FILE...]     records from cefdump --records; none: standard input
# CONNINFO is libpq's ("host=/run/postgresql dbname=pilot", "postgresql://..."). The database's
# encoding must be UTF8. FARCALL_POSTGRES_SCHEMA names the schema file when it is elsewhere.
set -euo pipefail

usage() { sed -n '2,11s/^# \{0,1\}//p' "$0"; }
if [ $# -ge 1 ] && { [ "$1" = --help ] || [ "$1" = -h ]; }; then
  usage
  exit 0
fi
if [ $# -lt 1 ]; then
  usage >&2
  exit 2
fi
conninfo=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
schema=${FARCALL_POSTGRES_SCHEMA:-}
if [ -z "$schema" ]; then
  for candidate in "$here/reports.postgres.sql" "$here/../doc/reports.postgres.sql" \
      /usr/share/cefcollect/reports.postgres.sql; do
    if [ -r "$candidate" ]; then schema=$candidate; break; fi
  done
fi
[ -n "$schema" ] && [ -r "$schema" ] || { echo "load_postgres: no reports.postgres.sql (set FARCALL_POSTGRES_SCHEMA)" >&2; exit 2; }
for file in "$@"; do
  [ -r "$file" ] || { echo "load_postgres: cannot read $file" >&2; exit 2; }
done

load=$(mktemp)
trap 'rm -f "$load"' EXIT
cat >"$load" <<'SQL'
\set ON_ERROR_STOP on
BEGIN;
CREATE TEMPORARY TABLE staging (line text) ON COMMIT DROP;
\copy staging (line) FROM pstdin
CREATE TEMPORARY TABLE incoming ON COMMIT DROP AS
  SELECT line::jsonb AS r FROM staging WHERE line <> '';
-- A text of a record: its string, or "base64:" and the bytes' base64.
CREATE FUNCTION pg_temp.record_text(v jsonb) RETURNS text LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE jsonb_typeof(v) WHEN 'string' THEN v #>> '{}'
                              WHEN 'object' THEN 'base64:' || (v ->> 'base64') END
$$;
WITH added AS (
  INSERT INTO reports (sha256, size, kind, machine_id, udid, customer_id, client_version,
      format_version, period_start, period_start_unix, period_end, period_end_unix, os_type,
      os_major_version, os_minor_version, os_build_version, os_version_details, os_name,
      os_locale, dns_hash, modules, crash_module, crash_size, crash_sha256, source)
  SELECT r ->> 'sha256', (r ->> 'size')::bigint, r ->> 'kind', pg_temp.record_text(r -> 'machine_id'),
      pg_temp.record_text(r -> 'udid'), pg_temp.record_text(r -> 'customer_id'),
      pg_temp.record_text(r -> 'client_version'), pg_temp.record_text(r -> 'format_version'),
      r ->> 'period_start', (r ->> 'period_start_unix')::bigint, r ->> 'period_end',
      (r ->> 'period_end_unix')::bigint, pg_temp.record_text(r #> '{os,type}'),
      (r #>> '{os,major_version}')::bigint, (r #>> '{os,minor_version}')::bigint,
      (r #>> '{os,build_version}')::bigint, pg_temp.record_text(r #> '{os,version_details}'),
      pg_temp.record_text(r #> '{os,name}'), pg_temp.record_text(r #> '{os,locale}'),
      pg_temp.record_text(r -> 'dns_hash'), r -> 'modules', pg_temp.record_text(r -> 'crash_module'),
      (r ->> 'crash_size')::bigint, r ->> 'crash_sha256', pg_temp.record_text(r -> 'file')
  FROM incoming WHERE NOT r ? 'error'
  ON CONFLICT (sha256) DO NOTHING
  RETURNING 1)
SELECT count(*) AS added FROM added \gset
INSERT INTO report_modules (report_sha256, module, has_data)
  SELECT r ->> 'sha256', m.key, (m.value ->> 'has_data')::boolean
  FROM incoming, jsonb_each(r -> 'modules') AS m WHERE NOT r ? 'error'
  ON CONFLICT DO NOTHING;
SELECT count(*) FILTER (WHERE NOT r ? 'error') AS records, count(*) FILTER (WHERE r ? 'error') AS failures
  FROM incoming \gset
SELECT :records - :added AS present \gset
COMMIT;
\echo load_postgres: :records records read: :added reports added, :present there already; :failures lines without a report left out
SQL
export PGCLIENTENCODING=UTF8
# The schema's "already exists, skipping" notices say nothing a loader needs.
export PGOPTIONS="${PGOPTIONS:-} -c client_min_messages=warning"
cat -- "$@" | LC_ALL=C sed 's/\\/\\\\/g' |
  psql "$conninfo" --no-psqlrc --quiet --set ON_ERROR_STOP=1 --file "$schema" --file "$load"
