#!/usr/bin/python3
"""cefreport: a pilot's summary page from a cefcollect store.

    cefreport STORE -o FILE.html

Reads STORE/reports.sqlite (or a reports.sqlite named directly) and writes one self-contained
HTML page: machines reporting over time, modules with data, crash reports per module, report
sizes and the periods covered, each a plot with its figures in a table beside it. The page
loads nothing from anywhere: the plots are PNG images inside it.
Exit status: 0 written, 1 the database cannot be read or the page cannot be written, 2 usage.
"""
import argparse
import base64
import collections
import datetime
import html
import io
import os
import sqlite3
import sys
import urllib.parse

import matplotlib

matplotlib.use("Agg")
import matplotlib.dates as mdates  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import MaxNLocator  # noqa: E402

# Texts from reports are labels, never mathtext ("$" in a customer's name stays a "$").
matplotlib.rcParams["text.parse_math"] = False

def open_database(store):
    path = os.path.join(store, "reports.sqlite") if os.path.isdir(store) else store
    if not os.path.isfile(path):
        raise OSError(f"no database at {path}")
    uri = "file:" + urllib.parse.quote(os.path.abspath(path)) + "?mode=ro"
    db = sqlite3.connect(uri, uri=True)
    db.execute("SELECT 1 FROM reports LIMIT 1")
    return db, path


def utc(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)


def day(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%d")


def when(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M")


def short(machine):
    return machine[:12] + "…" if len(machine) > 13 else machine


def png(figure):
    out = io.BytesIO()
    figure.savefig(out, format="png", dpi=90, bbox_inches="tight")
    plt.close(figure)
    return base64.b64encode(out.getvalue()).decode("ascii")


def empty_plot(title, text):
    figure, axes = plt.subplots(figsize=(6, 2))
    axes.set_title(title)
    axes.text(0.5, 0.5, text, ha="center", va="center")
    axes.set_axis_off()
    return png(figure)


def table(headers, rows):
    head = "".join(f"<th>{html.escape(h)}</th>" for h in headers)
    body = "".join("<tr>" + "".join(f"<td>{html.escape(str(v))}</td>" for v in row) + "</tr>" for row in rows)
    return f"<table><thead><tr>{head}</tr></thead><tbody>{body}</tbody></table>"


def section(anchor, title, note, image, headers, rows):
    return (f'<section id="{anchor}"><h2>{html.escape(title)}</h2><p>{html.escape(note)}</p>'
            f'<div class="pair"><img alt="{html.escape(title)}" src="data:image/png;base64,{image}">'
            f"{table(headers, rows)}</div></section>")


def week(seconds):
    """The Monday (UTC) of the week that holds `seconds`."""
    moment = utc(seconds)
    return (moment - datetime.timedelta(days=moment.weekday())).strftime("%Y-%m-%d")


def machines_over_time(db):
    rows = db.execute("SELECT period_end_unix, machine_id FROM reports").fetchall()
    per_week = collections.defaultdict(set)
    for end, machine in rows:
        per_week[week(end)].add(machine)
    weeks = sorted(per_week)
    figures = [(w, len(per_week[w])) for w in weeks]
    title = "Machines reporting over time"
    headers = ["week from (UTC)", "machines"]
    if not figures:
        return section("machines", title, "No reports yet.", empty_plot(title, "no reports"), headers, [])
    figure, axes = plt.subplots(figsize=(7, 3))
    axes.bar(weeks, [n for _, n in figures], color="#3b6ea8")
    axes.set_title(title)
    axes.set_ylabel("machines")
    axes.yaxis.set_major_locator(MaxNLocator(integer=True))
    axes.tick_params(axis="x", labelrotation=60, labelsize=7)
    return section("machines", title, "Distinct machines with a report whose period ends in that week (Monday to "
                   "Sunday, UTC).", png(figure), headers, figures)


def paired_bars(anchor, title, note, headers, rows, colours, nothing):
    """Rows of (name, count, part of the count) as a bar each with its part inside it."""
    if not rows:
        return section(anchor, title, note, empty_plot(title, nothing), headers, [])
    figure, axes = plt.subplots(figsize=(7, 0.5 + 0.4 * len(rows)))
    names = [r[0] for r in rows]
    axes.barh(names, [r[1] for r in rows], color=colours[0], label=headers[1])
    axes.barh(names, [r[2] for r in rows], color=colours[1], height=0.4, label=headers[2])
    axes.invert_yaxis()
    axes.xaxis.set_major_locator(MaxNLocator(integer=True))
    axes.set_title(title)
    axes.legend(loc="lower right")
    return section(anchor, title, note, png(figure), headers, rows)


def modules_with_data(db):
    rows = db.execute(
        "SELECT m.module, COUNT(*), COUNT(DISTINCT r.machine_id) FROM report_modules m "
        "JOIN reports r ON r.sha256 = m.report_sha256 WHERE m.has_data GROUP BY m.module ORDER BY m.module").fetchall()
    return paired_bars("modules", "Modules with data",
                       "Reports in which a module sent anything new, and from how many machines.",
                       ["module", "reports", "machines"], rows, ("#3b6ea8", "#e08a2c"), "no module sent data")


def crash_reports(db):
    rows = db.execute(
        "SELECT crash_module, COUNT(*), COUNT(DISTINCT crash_sha256) FROM reports WHERE kind = 'crash' "
        "GROUP BY crash_module ORDER BY crash_module").fetchall()
    rows = [(m if m is not None else "(none)", n, d) for m, n, d in rows]
    return paired_bars("crashes", "Crash reports per module",
                       "Crash reports, and the distinct dumps among them (by the SHA-256 of the dump).",
                       ["module", "crash reports", "distinct dumps"], rows, ("#b8413b", "#f2b134"),
                       "no crash reports")


def report_sizes(db):
    rows = db.execute("SELECT kind, size FROM reports ORDER BY kind, size").fetchall()
    by_kind = collections.defaultdict(list)
    for kind, size in rows:
        by_kind[kind].append(size)
    figures = [(k, len(s), min(s), s[len(s) // 2], max(s), sum(s)) for k, s in sorted(by_kind.items())]
    title = "Report sizes"
    headers = ["kind", "reports", "smallest", "median", "largest", "total bytes"]
    if not rows:
        return section("sizes", title, "No reports yet.", empty_plot(title, "no reports"), headers, [])
    figure, axes = plt.subplots(figsize=(7, 3))
    axes.hist([by_kind[k] for k in sorted(by_kind)], bins=20, label=sorted(by_kind), stacked=True)
    axes.set_title(title)
    axes.set_xlabel("bytes")
    axes.set_ylabel("reports")
    axes.yaxis.set_major_locator(MaxNLocator(integer=True))
    axes.legend()
    return section("sizes", title, "Bytes of each report as posted (without \"data=\").", png(figure), headers, figures)


def periods(db):
    rows = db.execute(
        "SELECT machine_id, COALESCE(customer_id, ''), period_start_unix, period_end_unix FROM reports "
        "WHERE kind = 'feedback' ORDER BY machine_id, period_start_unix").fetchall()
    machines = collections.OrderedDict()
    for machine, customer, start, end in rows:
        machines.setdefault((machine, customer), []).append((start, end))
    figures = [(m, c, len(p), when(min(s for s, _ in p)), when(max(e for _, e in p))) for (m, c), p in machines.items()]
    title = "Periods covered"
    headers = ["machine", "customer", "feedback reports", "first start (UTC)", "last end (UTC)"]
    note = "The period of each feedback report, a bar per report, a row per machine."
    if not rows:
        return section("periods", title, note, empty_plot(title, "no feedback reports"), headers, [])
    figure, axes = plt.subplots(figsize=(7, 0.6 + 0.35 * len(machines)))
    # A period of no length is drawn an hour wide, so that it shows.
    for row, ((machine, _), spans) in enumerate(machines.items()):
        axes.broken_barh([(mdates.date2num(utc(s)), max(e - s, 3600) / 86400.0) for s, e in spans],
                         (row - 0.35, 0.7), color="#3b6ea8", edgecolor="white")
    axes.xaxis_date()
    axes.xaxis.set_major_formatter(mdates.DateFormatter("%Y-%m-%d"))
    axes.tick_params(axis="x", labelrotation=30, labelsize=7)
    axes.set_yticks(range(len(machines)))
    axes.set_yticklabels([short(m) for m, _ in machines])
    axes.invert_yaxis()
    axes.set_xlabel("UTC")
    axes.set_title(title)
    return section("periods", title, note, png(figure), headers, figures)


STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; } h2 { font-size: 1.15em; margin-top: 1.6em; }
.pair { display: flex; flex-wrap: wrap; gap: 1.5em; align-items: flex-start; }
.pair img { max-width: 640px; border: 1px solid #ddd; }
table { border-collapse: collapse; font-size: 0.85em; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: left; }
th { background: #f0f0f0; }
"""

# Marks, once the page has loaded, how many plots the browser could show.
SCRIPT = """
window.addEventListener("load", function () {
  var shown = 0;
  for (var i = 0; i < document.images.length; ++i) {
    var image = document.images[i];
    if (image.complete && image.naturalWidth > 0) ++shown;
  }
  document.body.setAttribute("data-plots-shown", String(shown));
});
"""


def page(db, path):
    totals = db.execute(
        "SELECT COUNT(*), COUNT(DISTINCT machine_id), COUNT(DISTINCT customer_id), "
        "COALESCE(SUM(kind = 'crash'), 0) FROM reports").fetchone()
    posts = db.execute("SELECT COUNT(*), COALESCE(SUM(repeats IS NOT NULL), 0) FROM posts").fetchone()
    customers = db.execute(
        "SELECT COALESCE(customer_id, '(none)'), COUNT(DISTINCT machine_id), COUNT(*) FROM reports "
        "GROUP BY customer_id ORDER BY customer_id").fetchall()
    generated = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    summary = (f"<p>{totals[0]} distinct reports ({totals[3]} crash reports) from {totals[1]} machines of "
               f"{totals[2]} customers; {posts[0]} posts received, {posts[1]} of them repeats of a stored report.</p>")
    sections = [machines_over_time(db), modules_with_data(db), crash_reports(db), report_sizes(db), periods(db)]
    csp = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; script-src 'unsafe-inline'"
    return (f'<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">'
            f'<meta http-equiv="Content-Security-Policy" content="{csp}">'
            f"<title>Feedback pilot summary</title><style>{STYLE}</style><script>{SCRIPT}</script></head>"
            f"<body><h1>Feedback pilot summary</h1><p>From {html.escape(path)}, {generated}.</p>{summary}"
            f"<h2>Machines per customer</h2>{table(['customer', 'machines', 'reports'], customers)}"
            + "".join(sections) + "</body></html>\n")


def main(argv):
    parser = argparse.ArgumentParser(prog="cefreport", description=__doc__.split("\n\n", 2)[2],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("store", metavar="STORE", help="a cefcollect store (or its reports.sqlite)")
    parser.add_argument("-o", "--output", metavar="FILE.html", required=True, help="the page to write")
    args = parser.parse_args(argv)
    try:
        db, path = open_database(args.store)
        text = page(db, path)
    except (OSError, sqlite3.Error) as error:
        print(f"cefreport: cannot read {args.store}: {error}", file=sys.stderr)
        return 1
    try:
        staging = args.output + ".part"
        with open(staging, "w", encoding="utf-8") as out:
            out.write(text)
        os.replace(staging, args.output)
    except OSError as error:
        print(f"cefreport: cannot write {args.output}: {error}", file=sys.stderr)
        return 1
    print(f"cefreport: wrote {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
