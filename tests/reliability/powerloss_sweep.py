#!/usr/bin/env python3
"""Power-loss sweep: what a power cut at any point of a collection cycle leaves on disk.

The fault sweep's scenario (two module data files, one of them larger than a page, a crash dump,
a report left waiting, posting to cefcollect, the history save) runs once under the power-loss
shim, which journals every change to the data tree and every sync, with the receiver's stores in
the same order. The journal is replayed into a model of the tree that keeps, for each file, the
content written and the content synced, and for each directory, its names now and its names as
last synced. Before every sync, rename, link, unlink, mkdir and write (a crash point) the model
gives the states a power cut could leave there:

  dropped      every file holds its synced content; the directories' unsynced changes are kept in
               order up to a point (every prefix), or all kept but one
  cut          every file not synced holds what was written cut at a page boundary (each one
               below its length), with the unsynced directory changes all kept or all undone
  kept         everything written is there (what a killed process leaves)

Each distinct state is laid out as a data tree, with the posts the receiver had stored by that
point, and the agent restarts on it for a month. The fault sweep's invariants are checked on the
state and after the restart: whole-report, whole-history, data-kept, report-kept, delivered,
sequence, no-staging and duplicate, with no window: a deletion that no sync had made lasting
must not make a datum, a dump or a delivered report reach the receiver again. The tree is laid
down under another root, so the paths in the store's records move with it.

Usage: powerloss_sweep.py --bin DIR --shim LIB [--month] [--jobs N] [--keep]
  --month runs the journalled scenario over 31 days (two cycles, two crash checks).
"""

import argparse
import hashlib
import os
import shutil
import stat
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fault_sweep  # noqa: E402

PAGE = 4096
# A module data file of three pages and a bit, so that reports and their cuts span pages.
WEBFILTER_LARGE = b"d13:PagesFilteredi12e7:Padding13000:" + b"p" * 13000 + b"e"
# How many fields of a journal line come before its path, which may hold spaces.
FIELDS_BEFORE_PATH = {"open": 2, "link": 1, "mkdir": 1, "unlink": 0, "rename": 0}
CRASH_POINT_EVENTS = {"sync", "rename", "link", "unlink", "mkdir", "write"}


class Model:
    """The data tree as written and as synced, from the laid-out tree and the journal."""

    def __init__(self, root):
        self.root = root
        self.nodes = {}   # id -> node: {"dir", "cur", "synced", "entries", "synced_entries"}
        self.by_ino = {}  # inode number -> id of the node that holds it now
        self.pending = []  # unsynced directory changes, each a list of (dir id, name, id or None)
        self.initial = {}  # id -> (mode, mtime_ns) of the laid-out files
        self.root_id = self.scan(root)

    def new_node(self, is_dir, content=b""):
        node_id = len(self.nodes)
        self.nodes[node_id] = {"dir": is_dir, "cur": content, "synced": content,
                               "entries": {}, "synced_entries": {}}
        return node_id

    def scan(self, path):
        st = os.lstat(path)
        if stat.S_ISDIR(st.st_mode):
            node_id = self.new_node(True)
            node = self.nodes[node_id]
            for name in sorted(os.listdir(path)):
                node["entries"][name] = self.scan(os.path.join(path, name))
            node["synced_entries"] = dict(node["entries"])
        else:
            with open(path, "rb") as f:
                node_id = self.new_node(False, f.read())
        self.by_ino[st.st_ino] = node_id
        self.initial[node_id] = (stat.S_IMODE(st.st_mode), st.st_mtime_ns)
        return node_id

    def locate(self, path):
        """(directory id, name) of a path of the tree, or (None, None) for the root or a path
        whose directory the model does not hold."""
        rel = os.path.relpath(path, self.root)
        if rel == ".":
            return None, None
        parts = rel.split("/")
        node_id = self.root_id
        for part in parts[:-1]:
            node_id = self.nodes[node_id]["entries"].get(part)
            if node_id is None or not self.nodes[node_id]["dir"]:
                return None, None
        return node_id, parts[-1]

    def lookup(self, path):
        if os.path.relpath(path, self.root) == ".":
            return self.root_id
        dir_id, name = self.locate(path)
        return None if dir_id is None else self.nodes[dir_id]["entries"].get(name)

    def change(self, edits):
        for dir_id, name, node_id in edits:
            entries = self.nodes[dir_id]["entries"]
            if node_id is None:
                entries.pop(name, None)
            else:
                entries[name] = node_id
        self.pending.append(list(edits))

    # --- the journal ---------------------------------------------------------------------------

    def apply(self, kind, fields):
        if kind == "open":
            ino, flags, path = int(fields[0]), int(fields[1]), fields[2]
            if flags & os.O_TMPFILE == os.O_TMPFILE:
                self.by_ino[ino] = self.new_node(False)
                return
            node_id = self.lookup(path)
            if node_id is None:
                dir_id, name = self.locate(path)
                if dir_id is None:
                    return
                node_id = self.new_node(False)
                self.change([(dir_id, name, node_id)])
            self.by_ino[ino] = node_id
            if flags & os.O_TRUNC and not self.nodes[node_id]["dir"]:
                self.nodes[node_id]["cur"] = b""
        elif kind == "write":
            node = self.node(fields[0])
            if node is not None:
                offset, data = int(fields[1]), bytes.fromhex(fields[2])
                cur = node["cur"]
                if len(cur) < offset:
                    cur += b"\0" * (offset - len(cur))
                node["cur"] = cur[:offset] + data + cur[offset + len(data):]
        elif kind == "truncate":
            node = self.node(fields[0])
            if node is not None:
                length = int(fields[1])
                node["cur"] = node["cur"][:length] + b"\0" * max(0, length - len(node["cur"]))
        elif kind == "sync":
            node = self.node(fields[0])
            if node is not None and node["dir"]:
                node["synced_entries"] = dict(node["entries"])
                dir_id = self.by_ino[int(fields[0])]
                self.pending = [kept for kept in
                                ([e for e in op if e[0] != dir_id] for op in self.pending) if kept]
            elif node is not None:
                node["synced"] = node["cur"]
        elif kind == "rename":
            source, target = fields[0].split("\t")
            node_id = self.lookup(source)
            (from_dir, from_name), (to_dir, to_name) = self.locate(source), self.locate(target)
            if node_id is not None and to_dir is not None:
                self.change([(from_dir, from_name, None), (to_dir, to_name, node_id)])
        elif kind == "link":
            node_id = self.by_ino.get(int(fields[0]))
            to_dir, to_name = self.locate(fields[1])
            if node_id is not None and to_dir is not None:
                self.change([(to_dir, to_name, node_id)])
        elif kind == "unlink":
            dir_id, name = self.locate(fields[0])
            if dir_id is not None and name in self.nodes[dir_id]["entries"]:
                self.change([(dir_id, name, None)])
        elif kind == "mkdir":
            dir_id, name = self.locate(fields[1])
            if dir_id is not None:
                node_id = self.new_node(True)
                self.by_ino[int(fields[0])] = node_id
                self.change([(dir_id, name, node_id)])

    def node(self, ino):
        node_id = self.by_ino.get(int(ino))
        return None if node_id is None else self.nodes[node_id]

    # --- what a power cut leaves ----------------------------------------------------------------

    def directories(self, kept):
        """Each directory's names with the synced ones and the pending changes in `kept`."""
        entries = {i: dict(n["synced_entries"]) for i, n in self.nodes.items() if n["dir"]}
        for index, op in enumerate(self.pending):
            if index in kept:
                for dir_id, name, node_id in op:
                    if node_id is None:
                        entries[dir_id].pop(name, None)
                    else:
                        entries[dir_id][name] = node_id
        return entries

    def states(self):
        """The distinct trees a power cut here could leave: (label, {relative path: content or
        None for a directory}, {relative path: (mode, mtime_ns)})."""
        count = len(self.pending)
        everything = set(range(count))
        layouts = [("prefix %d/%d" % (i, count), set(range(i))) for i in range(count + 1)]
        layouts += [("all but %d/%d" % (j, count), everything - {j}) for j in range(count)]
        unsynced = [n for n in self.nodes.values() if not n["dir"] and n["cur"] != n["synced"]]
        longest = max([len(n["cur"]) for n in unsynced] + [0])
        contents = [("dropped", lambda n: n["synced"], layouts),
                    ("kept", lambda n: n["cur"], [layouts[count]])]
        for boundary in range(PAGE, longest, PAGE):
            def cut(n, boundary=boundary):
                return n["cur"][:boundary] if n["cur"] != n["synced"] else n["synced"]
            contents.append(("cut at %d" % boundary, cut, [layouts[0], layouts[count]]))
        for content_label, content, chosen in contents:
            for layout_label, kept in chosen:
                yield ("%s, directory changes %s" % (content_label, layout_label),) + \
                    self.materialize(self.directories(kept), content)

    def materialize(self, entries, content):
        files, meta = {}, {}

        def walk(dir_id, rel, seen):
            for name, node_id in sorted(entries[dir_id].items()):
                path = os.path.join(rel, name) if rel else name
                node = self.nodes[node_id]
                if node["dir"]:
                    if node_id not in seen:
                        files[path] = None
                        walk(node_id, path, seen | {node_id})
                else:
                    files[path] = content(node)
                    if node_id in self.initial and node["cur"] == node["synced"] == files[path]:
                        meta[path] = self.initial[node_id]
        walk(self.root_id, "", {self.root_id})
        return files, meta


# The store's records of what it took and what it was doing name the files by their paths.
STORE_RECORDS = ("taken", "journal")


def lay_down(root, files, meta, journalled_root):
    """The state as a tree under `root`. It was journalled under `journalled_root`: the paths in
    the store's records move with the tree, as they stay in place across a real power cut."""
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root, mode=0o700)
    for path in sorted(files):
        full = os.path.join(root, path)
        if files[path] is None:
            os.makedirs(full, mode=0o700, exist_ok=True)
            continue
        content = files[path]
        if os.path.basename(path) in STORE_RECORDS:
            content = content.replace(journalled_root.encode(), root.encode())
        with open(full, "wb") as f:
            f.write(content)
        mode, mtime = meta.get(path, (0o600, None))
        os.chmod(full, mode)
        if mtime is not None:
            os.utime(full, ns=(mtime, mtime))


class PowerLossSweep(fault_sweep.Sweep):
    def __init__(self, args, work):
        args.full = args.month
        super().__init__(args, work)
        self.restart_at = self.start + (32 if args.month else 2) * 86400

    def lay_out(self, run):
        root = super().lay_out(run)
        with open(os.path.join(root, "modules", "webfilter.ben"), "wb") as f:
            f.write(WEBFILTER_LARGE)
        return root

    def journal(self, collector_env):
        """Runs the scenario once under the shim: the model's crash points as (label, state,
        received) in order, where received is the posts stored before that point."""
        run = os.path.join(self.work, "journalled")
        os.makedirs(run)
        root = self.lay_out(run)
        log = os.path.join(self.work, "journal")
        store_root = os.path.join(self.work, "store-journal")
        collector = fault_sweep.Collector(self.bindir, self.work, "journal",
                                          env=dict(collector_env, LD_PRELOAD=self.shim, POWER_ROOT=store_root,
                                                   POWER_LOG=log))
        model = Model(root)
        try:
            # In step: the journal holds one thread's calls, the ledger's and deletions' among
            # them in the order the posts were answered.
            env = dict(os.environ, TL_CLOCK_START=str(self.start), TL_LOG=os.path.join(run, "log"),
                       LD_PRELOAD=self.shim, POWER_ROOT=root, POWER_LOG=log, TL_POST_IN_STEP="1")
            command = self.command(run, collector, self.faulted_for)
            done = fault_sweep.subprocess.run(command, env=env, cwd=run,
                                              stdout=fault_sweep.subprocess.DEVNULL,
                                              stderr=fault_sweep.subprocess.DEVNULL,
                                              timeout=fault_sweep.RUN_LIMIT_SECONDS)
            if done.returncode != 0:
                raise RuntimeError("the journalled scenario failed (status %d)" % done.returncode)
        finally:
            collector.stop()
        receiver = str(collector.process.pid)
        with open(log) as f:
            lines = f.read().splitlines()
        received, points = [], []
        for number, line in enumerate(lines):
            pid, kind, rest = line.split(" ", 2)
            if pid == receiver:
                if kind == "link" and rest.endswith(".body"):
                    with open(rest.split(" ", 1)[1], "rb") as f:
                        received.append(f.read())
                continue
            if kind in CRASH_POINT_EVENTS:
                points.append(("before %s (journal line %d)" % (kind, number + 1),
                               list(model.states()), list(received)))
            model.apply(kind, rest.split(" ", FIELDS_BEFORE_PATH.get(kind, 2)))
        points.append(("after the run", list(model.states()), list(received)))
        return points

    def command(self, run, collector, duration):
        return [os.path.join(self.bindir, "tlhost"), "run", "--virtual-clock", "--for", duration,
                "--data-root", os.path.join(run, "root", "data"),
                "--modules", os.path.join(run, "modules.txt"), "--server", collector.url,
                "--fallback", collector.url, "--ca-file", os.path.join(self.work, "ca.pem"),
                "--log", os.path.join(run, "log")]

    def restart(self, collector, state, received):
        """Lays the state down, restarts the agent on it; answers the failures found."""
        files, meta = state
        run = tempfile.mkdtemp(dir=self.work, prefix="state-")
        root = self.lay_out(run)
        lay_down(root, files, meta, os.path.join(self.work, "journalled", "root"))
        failures = []
        first = self.snapshot(root, received)
        self.check_faulted(first, failures)
        collector.new_bodies()
        status = self.tlhost(run, collector, "31d", self.restart_at)
        if status is None:
            failures.append("hang: the restart did not end")
        elif status != 0:
            failures.append("restart: the restart ended with status %d" % status)
        second = self.snapshot(root, collector.new_bodies())
        self.check_restart(first, second, failures)
        if failures:
            os.rename(run, run.replace("state-", "failed-"))
        else:
            shutil.rmtree(run)
        return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True, help="directory of tlhost, cefcollect and cefdump")
    parser.add_argument("--shim", required=True, help="the power-loss shim library")
    parser.add_argument("--month", action="store_true", help="journal 31 days (two cycles)")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="powerloss_sweep-")
    collectors = []
    try:
        fault_sweep.make_certificates(work)
        sweep = PowerLossSweep(args, work)
        points = sweep.journal(os.environ)
        # One restart for each distinct state with its posts; the first point that gives it names it.
        unique = {}
        for where, states, received in points:
            for label, files, meta in states:
                key = hashlib.sha256(repr((sorted(files.items()), received)).encode()).hexdigest()
                unique.setdefault(key, ("%s: %s" % (where, label), (files, meta), received))
        print("powerloss_sweep: %d crash points, %d distinct states" % (len(points), len(unique)))
        collectors = [fault_sweep.Collector(sweep.bindir, work, str(i))
                      for i in range(max(1, args.jobs))]
        failed = 0
        for (where, state, received), failures in fault_sweep.on_collectors(
                collectors, unique.values(),
                lambda collector, item: sweep.restart(collector, item[1], item[2])):
            for failure in failures:
                print("powerloss_sweep: FAIL %s: %s" % (where, failure))
            failed += 1 if failures else 0
        print("powerloss_sweep: %d states restarted, %d failed" % (len(unique), failed))
        if failed and not args.keep:
            print("powerloss_sweep: failed states kept in %s" % work)
        return 1 if failed else 0
    finally:
        fault_sweep.clean_up(work, collectors, args.keep)


if __name__ == "__main__":
    sys.exit(main())
