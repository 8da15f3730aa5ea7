"""A pilot from end to end: eight simulated machines of three customers run the module in tlhost
for 91 days on the virtual clock (crash reports among their reports) against cefcollect on
127.0.0.1; one report is posted again. The answers to the pilot's questions, from the
receiver's SQLite database, from PostgreSQL loaded by load_postgres.sh with cefdump --records,
and on the summary page of cefreport, are checked against the reports themselves, read here
with a bencode reader of this script's own. Every record is checked against the schema; the
page is opened in headless Chromium, and its screenshot is kept in ARTIFACTS.

    python3 -B pilot_check.py --bin BIN_DIR --source SOURCE_DIR --artifacts DIR

PostgreSQL (initdb and pg_ctl of Debian's packages) and Chromium are skipped, each with a
message, where they cannot run.
"""
import argparse
import base64
import collections
import glob
import hashlib
import http.client
import json
import os
import pwd
import re
import shutil
import signal
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import time

import jsonschema

CUSTOMERS = ["acme", "acme", "acme", "globex", "globex",
             # A customer whose name holds what quoting gets wrong.
             'initech "ops" o\'neil \\ ü', 'initech "ops" o\'neil \\ ü', 'initech "ops" o\'neil \\ ü']
# Dumps a machine finds: (machine, name, bytes). Machine 6 has the same dump as machine 0.
DUMP_A = bytes((i * 31) % 256 for i in range(3000))
DUMPS = [(0, "tunnel-1.dmp", DUMP_A), (0, "tunnel-2.dmp", os.urandom(5000)), (3, "ui-1.dmp", os.urandom(2000)),
         (3, "ui-2.dmp", os.urandom(700)), (5, "tunnel-1.dmp", os.urandom(9000)), (6, "tunnel-1.dmp", DUMP_A)]
DUMP_MODULE = {"tunnel": "TunnelModule", "ui": "UiModule"}
START = 1798761600  # 2027-01-01T00:00:00Z: machine i starts i * 3 days later

# The pilot's questions, the same SQL for SQLite and PostgreSQL (README shows them).
QUESTIONS = {
    "machines per customer":
        "SELECT customer_id, COUNT(DISTINCT machine_id) AS machines, COUNT(*) AS reports "
        "FROM reports GROUP BY customer_id ORDER BY customer_id",
    "modules with data":
        "SELECT m.module, COUNT(*) AS reports, COUNT(DISTINCT r.machine_id) AS machines "
        "FROM report_modules m JOIN reports r ON r.sha256 = m.report_sha256 "
        "WHERE m.has_data GROUP BY m.module ORDER BY m.module",
    "periods covered":
        "SELECT machine_id, COUNT(*) AS reports, MIN(period_start) AS first_start, MAX(period_end) AS last_end "
        "FROM reports WHERE kind = 'feedback' GROUP BY machine_id ORDER BY machine_id",
    "crash reports per module":
        "SELECT crash_module, COUNT(*) AS reports, COUNT(DISTINCT crash_sha256) AS dumps "
        "FROM reports WHERE kind = 'crash' GROUP BY crash_module ORDER BY crash_module",
    "report sizes":
        "SELECT kind, COUNT(*) AS reports, MIN(size) AS smallest, MAX(size) AS largest, SUM(size) AS total "
        "FROM reports GROUP BY kind ORDER BY kind",
}


# Not one of the questions: every report's columns, so that each byte is seen to arrive alike.
COLUMNS = ("SELECT sha256, machine_id, udid, customer_id, client_version, os_type, os_version_details, os_locale, "
           "dns_hash, crash_module, crash_size, crash_sha256, period_start, period_end, source FROM reports "
           "ORDER BY sha256")


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def bdecode(data, at=0):
    """One bencode value of data at `at`: (value, next position). Strings stay bytes."""
    c = data[at:at + 1]
    if c == b"i":
        end = data.index(b"e", at)
        return int(data[at + 1:end]), end + 1
    if c == b"l":
        items, at = [], at + 1
        while data[at:at + 1] != b"e":
            item, at = bdecode(data, at)
            items.append(item)
        return items, at + 1
    if c == b"d":
        entries, at = {}, at + 1
        while data[at:at + 1] != b"e":
            key, at = bdecode(data, at)
            entries[key], at = bdecode(data, at)
        return entries, at + 1
    colon = data.index(b":", at)
    length = int(data[at:colon])
    return data[colon + 1:colon + 1 + length], colon + 1 + length


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    if isinstance(value, list):
        return b"l" + b"".join(bencode(v) for v in value) + b"e"
    return b"d" + b"".join(bencode(k) + bencode(v) for k, v in sorted(value.items())) + b"e"


def holds_data(value):
    return any(holds_data(v) for v in value.values()) if isinstance(value, dict) else True


def text_form(value):
    """A string of a report as a record writes it: its text when UTF-8, otherwise its base64."""
    if value is None:
        return None
    try:
        return value.decode("utf-8")
    except UnicodeDecodeError:
        return {"base64": base64.b64encode(value).decode()}


def rfc3339(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def expected_answers(reports):
    """The questions answered from the decoded reports: {question: [row tuple, ...]}."""
    by_customer = collections.defaultdict(list)
    modules = collections.defaultdict(list)
    periods = collections.defaultdict(list)
    crashes = collections.defaultdict(list)
    sizes = collections.defaultdict(list)
    for r in reports:
        by_customer[r["customer"]].append(r["machine"])
        for name, has in r["modules"].items():
            if has:
                modules[name].append(r["machine"])
        if r["kind"] == "feedback":
            periods[r["machine"]].append((r["start"], r["end"]))
        else:
            crashes[r["crash_module"]].append(r["crash_sha256"])
        sizes[r["kind"]].append(r["size"])
    return {
        "machines per customer": [(c, len(set(m)), len(m)) for c, m in sorted(by_customer.items())],
        "modules with data": [(n, len(m), len(set(m))) for n, m in sorted(modules.items())],
        "periods covered": [(m, len(p), rfc3339(min(s for s, _ in p)), rfc3339(max(e for _, e in p)))
                            for m, p in sorted(periods.items())],
        "crash reports per module": [(n, len(d), len(set(d))) for n, d in sorted(crashes.items())],
        "report sizes": [(k, len(s), min(s), max(s), sum(s)) for k, s in sorted(sizes.items())],
    }


def read_report(body):
    check(body.startswith(b"data="), "a stored body without data=")
    report = body[5:]
    level1, _ = bdecode(report)
    start, end, level3 = level1[3]
    quality = level3[b"QualityImprovementData"]
    crash = quality.get(b"CrashReports")
    record = {
        "sha256": hashlib.sha256(report).hexdigest(), "size": len(report),
        "kind": "crash" if crash is not None else "feedback",
        "machine": level3[b"MachineId"].decode(), "customer": level3[b"CustomerId"].decode(),
        "udid": level3.get(b"UDID"),
        "start": start, "end": end,
        "modules": {k.decode(): holds_data(v) for k, v in quality.get(b"ModuleData", {}).items()},
        "crash_module": None, "crash_sha256": None, "crash_size": None,
    }
    if crash is not None:
        (module, data), = crash.items()
        dump = base64.b64decode(b"".join(data[b"CrashData"].split()))
        record.update(crash_module=module.decode(), crash_sha256=hashlib.sha256(dump).hexdigest(),
                      crash_size=len(dump))
    return record


def make_certificates(work):
    ext_ca = os.path.join(work, "ca.ext")
    ext_server = os.path.join(work, "server.ext")
    with open(ext_ca, "w") as f:
        f.write("basicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign\n")
    with open(ext_server, "w") as f:
        f.write("basicConstraints = critical, CA:FALSE\nextendedKeyUsage = serverAuth\nsubjectAltName = IP:127.0.0.1\n")
    p = lambda name: os.path.join(work, name)  # noqa: E731
    for command in (
            ["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", p("ca.key"), "-out", p("ca.csr"),
             "-subj", "/CN=pilot CA"],
            ["openssl", "x509", "-req", "-in", p("ca.csr"), "-signkey", p("ca.key"), "-days", "2", "-extfile", ext_ca,
             "-out", p("ca.pem")],
            ["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", p("server.key"), "-out",
             p("server.csr"), "-subj", "/CN=127.0.0.1"],
            ["openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
             "-CAcreateserial", "-days", "2", "-extfile", ext_server, "-out", p("server.pem")]):
        subprocess.run(command, check=True, capture_output=True)


def start_receiver(bin_dir, work, store):
    out = open(os.path.join(work, "collect.out"), "w+")
    process = subprocess.Popen([os.path.join(bin_dir, "cefcollect"), "--cert", os.path.join(work, "server.pem"),
                                "--key", os.path.join(work, "server.key"), "--port", "0", "--store", store],
                               stdout=out, stderr=subprocess.STDOUT)
    for _ in range(200):
        out.seek(0)
        found = re.search(r"listening on https://127\.0\.0\.1:(\d+)", out.read())
        if found:
            return process, int(found.group(1))
        if process.poll() is not None:
            break
        time.sleep(0.05)
    out.seek(0)
    raise Failure("cefcollect did not start: " + out.read())


def run_machines(bin_dir, work, port):
    """Each machine: its own data root, machine id, customer, module files and dumps; all at once."""
    runs = []
    for i, customer in enumerate(CUSTOMERS):
        machine = os.path.join(work, f"machine{i}")
        module_dir = os.path.join(machine, "data", "Orvane", "Orvane Tessalink Client", "CustomerExperienceFeedback")
        os.makedirs(module_dir)
        os.makedirs(os.path.join(machine, "dumps"))
        with open(os.path.join(machine, "machine-id"), "w") as f:
            f.write(hashlib.md5(f"pilot machine {i}".encode()).hexdigest() + "\n")
        escaped = customer.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;")
        with open(os.path.join(module_dir, "CustomerExperience_Feedback.xml"), "w", encoding="utf-8") as f:
            f.write(f"<Feedback><ServiceDisable>false</ServiceDisable><CustomerID>{escaped}</CustomerID>"
                    "<IncludeCrashReport>true</IncludeCrashReport></Feedback>\n")
        # Every machine's tunnel module leaves data; every other machine's web filter too.
        with open(os.path.join(machine, "tunnel.ben"), "wb") as f:
            f.write(b"d13:TunnelsOpenedi%de5:Notes9:a\"b\\c\td\x01ee" % (i + 1))
        manifest = [f"TunnelFarcallFile = {machine}/tunnel.ben"]
        if i % 2 == 0:
            with open(os.path.join(machine, "webfilter.ben"), "wb") as f:
                f.write(b"d12:PagesBlockedi%dee" % (7 * i))
            manifest.append(f"WebFilterFarcallFile = {machine}/webfilter.ben")
        for owner, name, data in DUMPS:
            if owner == i:
                with open(os.path.join(machine, "dumps", name), "wb") as f:
                    f.write(data)
                manifest.append(f"{DUMP_MODULE[name.split('-')[0]]} += {machine}/dumps/{name.split('-')[0]}-*.dmp")
        with open(os.path.join(machine, "modules.txt"), "w") as f:
            f.write("\n".join(sorted(set(manifest), key=manifest.index)) + "\n")
        env = dict(os.environ, TL_MACHINE_ID_FILE=os.path.join(machine, "machine-id"),
                   TL_CLOCK_START=str(START + i * 3 * 86400), TL_REGISTRY_ROOT=os.path.join(machine, "registry"))
        url = f"https://127.0.0.1:{port}"
        command = [os.path.join(bin_dir, "tlhost"), "run", "--virtual-clock", "--for", "91d", "--quiet",
                   "--data-root", os.path.join(machine, "data"), "--modules", os.path.join(machine, "modules.txt"),
                   "--server", url, "--fallback", url, "--ca-file", os.path.join(work, "ca.pem"),
                   "--log", os.path.join(machine, "module.log")]
        err = open(os.path.join(machine, "tlhost.err"), "w")
        runs.append((i, subprocess.Popen(command, env=env, stdout=err, stderr=subprocess.STDOUT), machine))
    for i, process, machine in runs:
        if process.wait(timeout=120) != 0:
            raise Failure(f"tlhost of machine {i} failed: " + open(os.path.join(machine, "tlhost.err")).read())
        outbound = glob.glob(os.path.join(machine, "data", "**", "outbound", "*.cef"), recursive=True)
        check(not outbound, f"machine {i} still holds {outbound}")


def post_again(port, work, body):
    context = ssl.create_default_context(cafile=os.path.join(work, "ca.pem"))
    connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=30)
    connection.request("POST", "/", body=body, headers={"Content-Type": "application/x-www-form-urlencoded"})
    status = connection.getresponse().status
    connection.close()
    return status


def sqlite_answers(path):
    db = sqlite3.connect(path)
    answers = {q: [tuple(row) for row in db.execute(sql)] for q, sql in QUESTIONS.items()}
    answers["columns"] = [tuple(row) for row in db.execute(COLUMNS)]
    answers["modules"] = {sha: json.loads(text) for sha, text in db.execute("SELECT sha256, modules FROM reports")}
    posts = db.execute("SELECT COUNT(*), SUM(repeats IS NOT NULL), SUM(stored IS NOT NULL) FROM posts").fetchone()
    db.close()
    return answers, posts


def as_text(answers):
    return {q: [tuple("" if v is None else str(v) for v in row) for row in rows] for q, rows in answers.items()}


def postgres_answers(source, work, records):
    """Answers from a throw-away PostgreSQL cluster loaded by load_postgres.sh, or None (skipped)."""
    initdb = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
    if not initdb or not shutil.which("psql"):
        print("pilot_check: PostgreSQL skipped: no initdb in /usr/lib/postgresql/*/bin, or no psql")
        return None
    bin_dir = os.path.dirname(initdb[-1])
    cluster = tempfile.mkdtemp(prefix="pilot-pg-")
    demote = None
    if os.geteuid() == 0:
        # PostgreSQL refuses to run as root: the cluster belongs to nobody.
        user = pwd.getpwnam("nobody")
        os.chown(cluster, user.pw_uid, user.pw_gid)

        def demote():
            os.setgid(user.pw_gid)
            os.setuid(user.pw_uid)
    data = os.path.join(cluster, "data")
    conninfo = f"host={cluster} user=pilot dbname=postgres"
    try:
        setup = subprocess.run([os.path.join(bin_dir, "initdb"), "-D", data, "-A", "trust", "-U", "pilot", "-E", "UTF8",
                                "--locale=C.UTF-8", "--no-sync"], capture_output=True, text=True, preexec_fn=demote)
        if setup.returncode != 0:
            print("pilot_check: PostgreSQL skipped: initdb failed: " + setup.stderr.strip())
            return None
        start = subprocess.run([os.path.join(bin_dir, "pg_ctl"), "-D", data, "-l", os.path.join(cluster, "log"), "-w",
                                "-o", f"-k {cluster} -c listen_addresses= -c fsync=off", "start"],
                               capture_output=True, text=True, preexec_fn=demote)
        if start.returncode != 0:
            print("pilot_check: PostgreSQL skipped: the server did not start: " + start.stdout + start.stderr)
            return None
        loader = os.path.join(source, "scripts", "load_postgres.sh")
        first = subprocess.run(["bash", loader, conninfo, records], capture_output=True, text=True)
        check(first.returncode == 0, "load_postgres.sh failed: " + first.stdout + first.stderr)
        # Again, from standard input: every report is there already.
        with open(records) as f:
            again = subprocess.run(["bash", loader, conninfo], stdin=f, capture_output=True, text=True)
        check(again.returncode == 0 and " 0 reports added" in again.stdout, "a second load: " + again.stdout + again.stderr)
        answers = {}
        for question, sql in list(QUESTIONS.items()) + [("columns", COLUMNS),
                                                        ("modules", "SELECT sha256, modules FROM reports")]:
            out = subprocess.run(["psql", conninfo, "--no-psqlrc", "-X", "-A", "-t", "-F", "\x1f", "-R", "\x1e", "-c", sql],
                                 capture_output=True, text=True, check=True).stdout
            answers[question] = [tuple(row.split("\x1f")) for row in out.rstrip("\n").split("\x1e") if row]
        count = subprocess.run(["psql", conninfo, "-X", "-A", "-t", "-c", "SELECT count(*) FROM reports"],
                               capture_output=True, text=True, check=True).stdout.strip()
        answers["count"] = int(count)
        answers["modules"] = {sha: json.loads(text) for sha, text in answers["modules"]}
        print(f"pilot_check: PostgreSQL {os.path.basename(os.path.dirname(bin_dir))}: {first.stdout.strip()}")
        return answers
    finally:
        subprocess.run([os.path.join(bin_dir, "pg_ctl"), "-D", data, "-m", "immediate", "stop"],
                       capture_output=True, preexec_fn=demote)
        shutil.rmtree(cluster, ignore_errors=True)


def check_page(source, store, work, artifacts, expected):
    page = os.path.join(work, "summary.html")
    made = subprocess.run([sys.executable, "-B", os.path.join(source, "tools", "cefreport", "cefreport.py"), store,
                           "-o", page], capture_output=True, text=True)
    check(made.returncode == 0, "cefreport failed: " + made.stderr)
    text = open(page, encoding="utf-8").read()
    images = re.findall(r'<img alt="[^"]*" src="data:image/png;base64,([A-Za-z0-9+/=]+)"', text)
    check(len(images) == 5, f"the page has {len(images)} plots, not 5")
    for image in images:
        check(base64.b64decode(image).startswith(b"\x89PNG\r\n\x1a\n"), "a plot that is not a PNG")
    check(not re.search(r'(src|href)="(?!data:)', text), "the page loads something from outside")
    for question in ("machines per customer", "crash reports per module"):
        for row in expected[question]:
            cells = "".join(f"<td>{c}</td>" for c in (str(v).replace("&", "&amp;").replace('"', "&quot;")
                                                        .replace("'", "&#x27;").replace("<", "&lt;") for v in row))
            check(cells in text, f"the page's table of {question} lacks {row}")
    browser = shutil.which("chromium")
    if browser is None:
        print("pilot_check: Chromium skipped: no chromium")
        return
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--enable-logging=stderr", "--v=0"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")

    def open_page(*more):
        profile = tempfile.mkdtemp(prefix="pilot-chromium-")
        try:
            return subprocess.run([browser, *flags, f"--user-data-dir={profile}", *more, "file://" + page],
                                  capture_output=True, text=True, timeout=120)
        finally:
            shutil.rmtree(profile, ignore_errors=True)
    dom = open_page("--virtual-time-budget=5000", "--dump-dom")
    if dom.returncode != 0 and "<html" not in dom.stdout:
        # A browser that cannot start here (no sandbox for a user, say) says nothing of the page.
        print("pilot_check: Chromium skipped: it did not start: " + dom.stderr.strip()[-500:])
        return
    check(dom.returncode == 0, "chromium --dump-dom failed: " + dom.stderr[-2000:])
    console = [line for line in dom.stderr.splitlines() if ":CONSOLE" in line]
    check(not console, "the page wrote to the console: " + "\n".join(console))
    check('data-plots-shown="5"' in dom.stdout, "the browser did not show every plot: " +
          (re.search(r"<body[^>]*>", dom.stdout) or re.search("", "")).group(0))
    os.makedirs(artifacts, exist_ok=True)
    screenshot = os.path.join(artifacts, "pilot-summary.png")
    if os.path.exists(screenshot):
        os.remove(screenshot)
    shot = open_page("--window-size=1280,3200", f"--screenshot={screenshot}")
    check(shot.returncode == 0 and os.path.getsize(screenshot) > 10000, "no screenshot: " + shot.stderr[-2000:])
    shutil.copy(page, os.path.join(artifacts, "pilot-summary.html"))
    print(f"pilot_check: the summary page shows its 5 plots; screenshot {screenshot}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="pilot-")
    receiver = None
    try:
        make_certificates(work)
        store = os.path.join(work, "store")
        receiver, port = start_receiver(args.bin, work, store)
        run_machines(args.bin, work, port)
        bodies = sorted(glob.glob(os.path.join(store, "post-*.body")))
        # One report arrives again, as when a sender could not know its post had arrived.
        with open(bodies[1], "rb") as f:
            repeated = f.read()
        check(post_again(port, work, repeated) == 200, "a repeated report is not answered 200")
        # A report from outside the module, with bytes that are not UTF-8 and every character that
        # quoting gets wrong, from a machine of the pilot.
        first, _ = bdecode(repeated[5:])
        crafted = bencode([7, first[1], 3, [START, START + 600, {
            b"CustomerId": b"acme", b"MachineId": first[1], b"TLVersion": b"4.10.04065", b"UDID": b"\xff\xfe'\\",
            b"OSDetails": {b"OSName": b"Linux", b"OSType": b"tab\there \"q\" \\N \\. \x7f"},
            b"QualityImprovementData": {b"ModuleData": {b"RoamGuardModule": {b"Name": b"caf\xe9", b"Line": b"a\nb\\n"}}},
        }]])
        check(post_again(port, work, b"data=" + crafted) == 200, "a crafted report is not answered 200")
        bodies = sorted(glob.glob(os.path.join(store, "post-*.body")))
        receiver.send_signal(signal.SIGTERM)
        check(receiver.wait(timeout=30) == 0, "cefcollect did not stop cleanly")
        receiver = None

        reports = [read_report(open(b, "rb").read()) for b in bodies]
        check(len(bodies) == len(glob.glob(os.path.join(store, "post-*.body"))), "the repeat was stored again")
        machines = {r["machine"] for r in reports}
        crashes = [r for r in reports if r["kind"] == "crash"]
        check(len(reports) >= 30 and len(machines) == 8, f"{len(reports)} reports from {len(machines)} machines")
        check(len(crashes) == len(DUMPS), f"{len(crashes)} crash reports, {len(DUMPS)} dumps")
        check({r["crash_sha256"] for r in crashes} == {hashlib.sha256(d).hexdigest() for _, _, d in DUMPS},
              "the crash reports do not carry the dumps")
        check(len({r["sha256"] for r in reports}) == len(reports), "a report stored twice")
        expected = expected_answers(reports)
        check(sorted(c for c, _, _ in expected["machines per customer"]) == sorted(set(CUSTOMERS)),
              f"customers: {expected['machines per customer']}")

        index = [json.loads(line) for line in open(os.path.join(store, ".index.jsonl"))]
        check(len(index) == len(bodies) + 1, f"{len(index)} index lines for {len(bodies) + 1} posts")
        check(index[-2].get("repeats") == os.path.basename(bodies[1]) and index[-2]["stored"] is None
              and index[-2]["report_sha256"] == hashlib.sha256(repeated[5:]).hexdigest(), f"the repeat: {index[-2]}")

        # The records: valid against the schema, each the report's own figures.
        records_path = os.path.join(work, "records.jsonl")
        with open(records_path, "w") as out:
            dumped = subprocess.run([os.path.join(args.bin, "cefdump"), "--records", store], stdout=out)
        check(dumped.returncode == 0, "cefdump --records failed")
        schema = json.load(open(os.path.join(args.source, "doc", "report-record.schema.json")))
        validator = jsonschema.Draft202012Validator(schema)
        records = [json.loads(line) for line in open(records_path, encoding="utf-8")]
        check(len(records) == len(reports), f"{len(records)} records for {len(reports)} reports")
        for record, report in zip(records, reports):
            errors = [e.message for e in validator.iter_errors(record)]
            check(not errors, f"{record['file']}: {errors}")
            for field, key in (("sha256", "sha256"), ("size", "size"), ("kind", "kind"), ("machine_id", "machine"),
                               ("customer_id", "customer"), ("period_start_unix", "start"),
                               ("period_end_unix", "end"), ("crash_module", "crash_module"),
                               ("crash_sha256", "crash_sha256"), ("crash_size", "crash_size")):
                check(record[field] == report[key], f"{record['file']}: {field} {record[field]!r}, not {report[key]!r}")
            check({k: v["has_data"] for k, v in record["modules"].items()} == report["modules"],
                  f"{record['file']}: modules {record['modules']}")
            check(record["udid"] == text_form(report["udid"]), f"{record['file']}: udid {record['udid']!r}")

        answers, posts = sqlite_answers(os.path.join(store, "reports.sqlite"))
        for question, rows in expected.items():
            check(answers[question] == rows, f"SQLite, {question}: {answers[question]}, not {rows}")
        check(tuple(posts) == (len(bodies) + 1, 1, len(bodies)), f"SQLite posts: {posts}")
        print(f"pilot_check: {len(reports)} reports ({len(crashes)} crash reports) from {len(machines)} machines "
              f"of {len(set(CUSTOMERS))} customers; SQLite answers the pilot's questions as the reports do")

        postgres = postgres_answers(args.source, work, records_path)
        if postgres is not None:
            check(postgres.pop("count") == len(reports), "PostgreSQL holds another number of reports")
            check(postgres.pop("modules") == answers.pop("modules"), "PostgreSQL holds other module data")
            # The source column names the file each loader read: the store's name, the path cefdump read.
            postgres["columns"] = [row[:-1] + (os.path.basename(row[-1]),) for row in postgres["columns"]]
            sqlite_text = as_text(answers)
            for question in list(QUESTIONS) + ["columns"]:
                check(postgres[question] == sqlite_text[question],
                      f"PostgreSQL, {question}: {postgres[question]}, SQLite {sqlite_text[question]}")
            print("pilot_check: PostgreSQL gives SQLite's answers")

        check_page(args.source, store, work, args.artifacts, expected)
        return 0
    except Failure as failure:
        print(f"pilot_check: FAILED: {failure}")
        return 1
    finally:
        if receiver is not None:
            receiver.kill()
            receiver.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
