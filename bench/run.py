#!/usr/bin/env python3
"""Runs the benchmark cases side by side and prints the table.

Every contender of a case runs on the same freshly made data: as root in a
loop-mounted ext4 image that is made anew (mkfs) and filled from the same seed
before every run; otherwise in a temporary folder on the machine's disk. Caches
are written back and dropped before every run (as root). The contenders of a case
alternate, in an order that turns with each run. ZEV Radazivi is driven through
bench_zev (its real main window, offscreen); its time is that of the click.

Only the standard library is used. See bench/README.md.
"""

import argparse
import datetime
import json
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ZEV = "ZEV Radazivi"
# dd writing the very bytes ZEV Radazivi writes (its "0" lines), beside dd from /dev/zero.
DD_SAME_1 = "dd conv=notrunc,fsync, the same bytes"
DD_SAME_5 = "dd fill of the same bytes + rm"
SAMPLE = 32  # bytes of each block start remembered to look for after a run


class Setup:
    """Where the files live: a loop-mounted ext4 image (root) or a plain folder."""

    def __init__(self, args):
        self.args = args
        self.root = os.geteuid() == 0 and not args.no_root
        base = args.workdir or "/var/tmp"
        os.makedirs(base, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="zev-bench.", dir=base)
        self.image = os.path.join(self.dir, "fs.img")
        self.mnt = os.path.join(self.dir, "mnt")
        self.mounted = False
        os.makedirs(self.mnt)

    def fresh(self, size_mib, inodes=None, release_reserve=False):
        """An empty file system (root) or an empty folder; returns its path."""
        if not self.root:
            shutil.rmtree(self.mnt, ignore_errors=True)
            os.makedirs(self.mnt)
            return self.mnt
        self.unmount()
        if os.path.exists(self.image):
            os.unlink(self.image)
        with open(self.image, "wb") as f:
            f.truncate(size_mib << 20)
        mkfs = ["mkfs.ext4", "-q", "-F", "-m", "0", "-b", "4096"]
        if inodes:
            mkfs += ["-N", str(inodes)]
        run_quiet(mkfs + [self.image])
        # noinit_itable: no background zeroing of inode tables during the runs.
        run_quiet(["mount", "-o", "loop,noinit_itable", self.image, self.mnt])
        self.mounted = True
        if release_reserve:
            # ext4 keeps some clusters back for its own metadata; given to data, a fill
            # reaches every free block, for every contender alike.
            src = subprocess.run(["findmnt", "-n", "-o", "SOURCE", self.mnt], capture_output=True,
                                 text=True).stdout.strip()
            try:
                with open("/sys/fs/ext4/%s/reserved_clusters" % os.path.basename(src), "w") as f:
                    f.write("0\n")
            except OSError:
                pass
        return self.mnt

    def unmount(self):
        if self.mounted:
            subprocess.run(["umount", self.mnt], check=False)
            self.mounted = False

    def settle(self):
        """Writes everything back and drops the caches (root) before a timed run."""
        os.sync()
        if self.root:
            with open("/proc/sys/vm/drop_caches", "w") as f:
                f.write("3\n")

    def surviving(self, samples):
        """How many of the remembered block starts are still in the raw image (root)."""
        if not self.root or not samples:
            return None
        self.unmount()
        wanted = set(samples)
        found = set()
        block = 4096
        with open(self.image, "rb") as f:
            while True:
                chunk = f.read(64 << 20)
                if not chunk:
                    break
                for off in range(0, len(chunk), block):
                    head = chunk[off:off + SAMPLE]
                    if head in wanted:
                        found.add(head)
        return len(found)

    def close(self):
        self.unmount()
        shutil.rmtree(self.dir, ignore_errors=True)


def run_quiet(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def samples_of(paths, per_file, size):
    """The first SAMPLE bytes of up to per_file 4 KiB blocks spread over each file."""
    out = []
    for p in paths:
        with open(p, "rb") as f:
            blocks = max(1, size // 4096)
            step = max(1, blocks // per_file)
            for b in range(0, blocks, step)[:per_file]:
                f.seek(b * 4096)
                head = f.read(SAMPLE)
                if len(head) == SAMPLE:
                    out.append(head)
    return out


class Bench:
    def __init__(self, args):
        self.args = args
        self.setup = Setup(args)
        self.driver = args.driver
        self.results = []  # one dict per case
        self.temp_files = []  # sources made in memory, removed at the end
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        self.env.setdefault("XDG_RUNTIME_DIR", self.setup.dir)
        # The program writes its file-manager entries at start: not into the user's own.
        self.env["XDG_DATA_HOME"] = os.path.join(self.setup.dir, "share")
        self.machine_text = self.describe_machine()

    def close(self):
        for path in self.temp_files:
            try:
                os.unlink(path)
            except OSError:
                pass
        self.temp_files = []
        self.setup.close()

    # ---- contenders ----

    def zev(self, cmd, *extra):
        """Runs bench_zev; returns its JSON with the time in seconds."""
        full = [self.driver, cmd] + list(extra)
        if self.setup.root and cmd in ("shred", "add"):
            full.append("--drop-caches")
        try:
            p = subprocess.run(full, capture_output=True, text=True, env=self.env, timeout=self.args.timeout)
        except subprocess.TimeoutExpired as e:
            # Killed; what it printed before (its result comes before the window closes) still counts.
            out = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
            p = subprocess.CompletedProcess(full, -9, out, "timed out after %d s" % self.args.timeout)
        line = p.stdout.strip().splitlines()[-1] if p.stdout.strip() else "{}"
        try:
            out = json.loads(line)
        except ValueError:
            out = {}
        if p.returncode != 0 or not out.get("ok", False):
            out["error"] = "exit %d: %s %s" % (p.returncode, line[:300], p.stderr.strip()[-300:])
        out["time"] = out.get("elapsed_ms", 0) / 1000.0
        return out

    def timed(self, *cmds, ok_codes=(0,)):
        """Runs the commands one after the other; the time of them all."""
        t0 = time.perf_counter()
        err = None
        for cmd in cmds:
            try:
                p = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=self.args.timeout)
            except subprocess.TimeoutExpired:
                err = "%s: timed out after %d s" % (cmd[0], self.args.timeout)
                break
            if p.returncode not in ok_codes:
                err = "%s: exit %d %s" % (cmd[0], p.returncode, p.stderr.decode(errors="replace")[-200:])
        out = {"time": time.perf_counter() - t0}
        if err:
            out["error"] = err
        return out

    def measure(self, case, contenders, prepare, check=None, budget=-1):
        """Runs every contender args.runs times, alternating; collects times. A peer whose
        runs have taken `budget` seconds (--peer-budget unless given; None: no limit) is not
        run again."""
        if budget == -1:
            budget = self.args.peer_budget
        runs = {name: [] for name, _ in contenders}
        details = {name: [] for name, _ in contenders}
        spent = {name: 0.0 for name, _ in contenders}
        for r in range(self.args.runs):
            order = contenders[r % len(contenders):] + contenders[:r % len(contenders)]
            for name, fn in order:
                # A slow peer (minutes a run) is not run again once its runs have taken the
                # budget: the whole benchmark must stay within its time.
                if name != ZEV and budget is not None and spent[name] > budget:
                    continue
                t_start = time.perf_counter()
                state = prepare()
                self.setup.settle()
                res = fn(state)
                if check:
                    res.update(check(state))
                runs[name].append(res["time"])
                spent[name] += time.perf_counter() - t_start
                details[name].append(res)
                status = "" if "error" not in res else "  ERROR " + res["error"]
                extra = ""
                if res.get("surviving") is not None:
                    extra += "  surviving %d/%d" % (res["surviving"], res["samples"])
                if "gap_max_ms" in res:
                    extra += "  gap max %.0f ms p99 %.0f ms" % (res["gap_max_ms"], res["gap_p99_ms"])
                    if "gap_at_ms" in res:
                        extra += " (longest from %.0f ms)" % res["gap_at_ms"]
                log("  case %s run %d %-38s %8.3f s%s%s" % (case["id"], r + 1, name, res["time"], extra, status))
        case["rows"] = [(name, runs[name], details[name]) for name, _ in contenders]
        self.results.append(case)

    # ---- cases ----

    def lines_source(self, name, line_chars, size):
        """A file of ZEV Radazivi's own lines ("0"s, then CR LF) in memory (/dev/shm), so dd
        can write the very bytes ZEV Radazivi writes: below the file system, a virtual disk
        may store runs of zero bytes without writing them, which favours /dev/zero."""
        path = os.path.join("/dev/shm" if os.path.isdir("/dev/shm") else tempfile.gettempdir(), name)
        line = b"0" * line_chars + b"\r\n"
        block = line * max(1, (1 << 20) // len(line) + 1)
        with open(path, "wb") as f:
            left = size
            while left > 0:
                f.write(block[:left])
                left -= min(left, len(block))
        self.temp_files.append(path)
        return path

    def case1(self):
        a = self.args
        size = a.big_mib << 20
        seed = 1001

        def prepare():
            mnt = self.setup.fresh(a.big_mib + 256)
            path = os.path.join(mnt, "big.dat")
            run_quiet([self.driver, "mkfile", path, str(size), str(seed)])
            return {"path": path, "samples": samples_of([path], 256, size)}

        def check(st):
            n = self.setup.surviving(st["samples"])
            return {"surviving": n, "samples": len(st["samples"])} if n is not None else {}

        contenders = [
            (ZEV, lambda st: self.zev("shred", "--writes", "1", st["path"])),
            ("dd conv=notrunc,fsync", lambda st: self.timed(
                ["dd", "if=/dev/zero", "of=" + st["path"], "bs=1M", "count=%d" % a.big_mib,
                 "conv=notrunc,fsync", "status=none"])),
            ("shred -n 1", lambda st: self.timed(["shred", "-n", "1", st["path"]])),
        ]
        lines = self.lines_source("zev-bench-lines-4096", 4096, size)
        contenders.insert(2, (DD_SAME_1, lambda st: self.timed(
            ["dd", "if=" + lines, "of=" + st["path"], "bs=1M", "count=%d" % a.big_mib,
             "conv=notrunc,fsync", "status=none"])))
        case = {"id": "1", "title": "One %d MiB file, 1 write, no removal" % a.big_mib, "unit": "s"}
        self.measure(case, contenders, prepare, check)

    def tree_prepare(self, seed, folders=None, per_folder=None):
        a = self.args
        folders = folders or a.tree_folders
        per_folder = per_folder or a.tree_files
        files = folders * per_folder

        def prepare():
            # Two 4,098-byte lines make a 4 KiB file take 12 KiB: room for that, the journal
            # and the inode tables (a too small image fails the 100,000-file case at its end).
            mnt = self.setup.fresh(max(256, files * 15 // 1024 + 128), inodes=files + folders + 4096)
            root = os.path.join(mnt, "tree")
            run_quiet([self.driver, "mktree", root, str(folders), str(per_folder), "4096", str(seed)])
            paths = [os.path.join(root, "folder_%04d" % f, "file_%06d.dat" % i)
                     for f in range(0, folders, max(1, folders // 20))
                     for i in range(0, per_folder, max(1, per_folder // 10))]
            return {"root": root, "mnt": mnt, "samples": samples_of(paths, 1, 4096)}

        return prepare

    def tree_check(self, st):
        out = {}
        left = [e for e in os.listdir(st["mnt"]) if e not in ("lost+found",)] if os.path.isdir(st["mnt"]) else []
        if left:
            out["error"] = "left behind: %s" % left[:3]
        n = self.setup.surviving(st["samples"])
        if n is not None:
            out.update({"surviving": n, "samples": len(st["samples"])})
        return out

    def find_shred(self, root, *opts):
        """shred over every file of a tree through find, then rm of what is left."""
        return self.timed(["find", root, "-type", "f", "-exec", "shred"] + list(opts) + ["{}", "+"],
                          ["rm", "-r", root])

    def case2(self):
        a = self.args
        n = a.tree_folders * a.tree_files

        contenders = [
            (ZEV, lambda st: self.zev("shred", "--writes", "1", "--remove", st["root"])),
            ("shred -n 1 --remove=unlink (find)", lambda st: self.find_shred(st["root"], "-n", "1", "--remove=unlink")),
            ("shred -n 1 -u (find)", lambda st: self.find_shred(st["root"], "-n", "1", "-u")),
            ("srm -r -l -l", lambda st: self.timed(["srm", "-r", "-l", "-l", st["root"]])),
            ("wipe -r -q -f", lambda st: self.timed(["wipe", "-r", "-q", "-f", st["root"]])),
        ]
        case = {"id": "2", "title": "%d files of 4 KiB in %d folders, 1 write, removal" % (n, a.tree_folders),
                "unit": "s"}
        self.measure(case, contenders, self.tree_prepare(2002), self.tree_check)

    def case3(self):
        a = self.args
        n = a.tree_folders * a.tree_files

        contenders = [
            (ZEV, lambda st: self.zev("shred", "--writes", "3", "--remove", st["root"])),
            ("shred -n 3 --remove=unlink (find)", lambda st: self.find_shred(st["root"], "-n", "3", "--remove=unlink")),
        ]
        case = {"id": "3", "title": "The same tree (%d files), 3 writes, removal" % n, "unit": "s"}
        self.measure(case, contenders, self.tree_prepare(3003), self.tree_check)

    def case8(self):
        """Case 2 with ten times the files: how the cost grows with the work."""
        a = self.args
        folders, per_folder = a.growth_folders, a.tree_files
        n = folders * per_folder

        contenders = [
            (ZEV, lambda st: self.zev("shred", "--writes", "1", "--remove", st["root"])),
            ("shred -n 1 --remove=unlink (find)", lambda st: self.find_shred(st["root"], "-n", "1", "--remove=unlink")),
        ]
        case = {"id": "8", "title": "%d files of 4 KiB in %d folders, 1 write, removal" % (n, folders), "unit": "s"}
        # The growth from case 2 is only a figure when the peer runs as often as we do.
        self.measure(case, contenders, self.tree_prepare(8008, folders, per_folder), self.tree_check,
                     budget=None)

    def case4(self):
        a = self.args
        n = a.add_folders * a.add_files

        def prepare():
            mnt = self.setup.fresh(max(512, n * 5 // 1024 + 128), inodes=n + a.add_folders + 4096)
            root = os.path.join(mnt, "many")
            run_quiet([self.driver, "mktree", root, str(a.add_folders), str(a.add_files), "1024", "4004"])
            return {"root": root}

        contenders = [
            (ZEV, lambda st: self.zev("add", st["root"])),
            ("find -printf '%s\\n'", lambda st: self.timed(
                ["find", st["root"], "-type", "f", "-printf", "%s\\n"])),
        ]
        case = {"id": "4", "title": "Adding a folder of %d files of 1 KiB to the bin" % n, "unit": "s"}
        self.measure(case, contenders, prepare)

    def case5(self):
        a = self.args
        if not self.setup.root:
            self.results.append({"id": "5", "title": "Free-space wipe", "skipped":
                                 "needs root: without a loop-mounted image it would fill the machine's own disk"})
            log("  case 5 skipped: needs root")
            return
        keep_mib, gone_mib, chunk = a.free_mib // 8, a.free_mib // 4, 16

        def prepare():
            mnt = self.setup.fresh(a.free_mib, release_reserve=True)
            kept, gone = [], []
            for i in range(keep_mib // chunk):
                p = os.path.join(mnt, "kept_%03d.dat" % i)
                run_quiet([self.driver, "mkfile", p, str(chunk << 20), str(5000 + i)])
                kept.append(p)
            for i in range(gone_mib // chunk):
                p = os.path.join(mnt, "deleted_%03d.dat" % i)
                run_quiet([self.driver, "mkfile", p, str(chunk << 20), str(6000 + i)])
                gone.append(p)
            os.sync()
            samples = samples_of(gone, 16, chunk << 20)
            kept_samples = samples_of(kept, 4, chunk << 20)
            for p in gone:
                os.unlink(p)
            return {"mnt": mnt, "samples": samples, "kept": kept_samples}

        def check(st):
            n = self.setup.surviving(st["samples"])
            out = {"surviving": n, "samples": len(st["samples"])}
            if self.setup.surviving(st["kept"]) != len(st["kept"]):
                out["error"] = "a kept file was harmed"
            return out

        def dd_fill(st):
            fill = os.path.join(st["mnt"], "fill")
            # dd stops at the full disk with status 1 (after its fsync); that is its end here.
            return self.timed(["dd", "if=/dev/zero", "of=" + fill, "bs=1M", "conv=fsync", "status=none"],
                              ["rm", fill], ok_codes=(0, 1))

        lines = self.lines_source("zev-bench-lines-1024", 1024, a.free_mib << 20)

        def dd_fill_same(st):
            fill = os.path.join(st["mnt"], "fill")
            return self.timed(["dd", "if=" + lines, "of=" + fill, "bs=1M", "conv=fsync", "status=none"],
                              ["rm", fill], ok_codes=(0, 1))

        contenders = [
            (ZEV, lambda st: self.zev("freespace", "--writes", "1", st["mnt"])),
            ("dd fill (conv=fsync) + rm", dd_fill),
            (DD_SAME_5, dd_fill_same),
            ("sfill -f -l -l -I", lambda st: self.timed(["sfill", "-f", "-l", "-l", "-I", st["mnt"]])),
        ]
        case = {"id": "5", "title": "Free-space wipe, 1 write, %d MiB ext4 holding %d MiB of files"
                % (a.free_mib, keep_mib), "unit": "s"}
        self.measure(case, contenders, prepare, check)

    def case6(self):
        a = self.args
        n = a.mem_folders * a.mem_files
        rows = []
        t0 = time.perf_counter()
        mnt = self.setup.fresh(max(1024, n // 1024 + 768), inodes=n + a.mem_folders + 4096)
        root = os.path.join(mnt, "million")
        run_quiet([self.driver, "mktree", root, str(a.mem_folders), str(a.mem_files), "0", "6006"])
        log("  case 6: %d empty files made in %.1f s" % (n, time.perf_counter() - t0))
        empty, full = [], []
        for r in range(a.mem_runs):
            self.setup.settle()
            e = self.zev("memory")
            empty.append(e)
            log("  case 6 run %d empty program: VmHWM %d kB" % (r + 1, e.get("vmhwm_kb", -1)))
            self.setup.settle()
            f = self.zev("memory", root)
            full.append(f)
            log("  case 6 run %d bin of %s files: VmHWM %d kB, add %.1f s %s" % (
                r + 1, f.get("files"), f.get("vmhwm_kb", -1), f["time"], f.get("error", "")))
        rows.append(("empty program", [x.get("vmhwm_kb", 0) / 1024.0 for x in empty], empty))
        rows.append(("bin of %d files" % n, [x.get("vmhwm_kb", 0) / 1024.0 for x in full], full))
        self.results.append({"id": "6", "title": "Peak resident size (VmHWM)", "unit": "MiB", "rows": rows,
                             "no_ratio": True})

    # ---- report ----

    def table(self):
        out = []
        out.append("| case | contender | median | min | max | ZEV Radazivi ÷ contender |")
        out.append("|---|---|---:|---:|---:|---:|")
        for c in self.results:
            if c.get("skipped"):
                out.append("| %s %s | skipped: %s | | | | |" % (c["id"], c["title"], c["skipped"]))
                continue
            zev = next((statistics.median(t) for n, t, _ in c["rows"] if n == ZEV), None)
            first = True
            for name, times, det in c["rows"]:
                med = statistics.median(times)
                unit = c["unit"]
                fmt = "%.3f %s" if unit == "s" else "%.0f %s"
                ratio = ""
                if not c.get("no_ratio") and name != ZEV and zev is not None and med > 0:
                    ratio = "%.2f×" % (zev / med)
                errs = sum(1 for d in det if "error" in d)
                note = " (%d failed)" % errs if errs else ""
                if len(times) < self.args.runs and not c.get("no_ratio"):
                    note += " (%d run%s: over the time budget)" % (len(times), "" if len(times) == 1 else "s")
                surv = [d.get("surviving") for d in det if d.get("surviving") is not None]
                if surv:
                    note += " [%d of %d samples left]" % (max(surv), det[0]["samples"])
                label = "%s %s" % (c["id"], c["title"]) if first else ""
                out.append("| %s | %s%s | %s | %s | %s | %s |" % (
                    label, name, note, fmt % (med, unit), fmt % (min(times), unit), fmt % (max(times), unit), ratio))
                first = False
        out.append("")
        out.append("Responsiveness of ZEV Radazivi (10 ms timer on the event loop; gaps between ticks, "
                   "median of the runs' values, worst run in brackets):")
        out.append("")
        out.append("| case | longest gap | 99th percentile |")
        out.append("|---|---:|---:|")
        for c in self.results:
            if c.get("skipped") or c.get("no_ratio"):
                continue
            det = next((d for n, _, d in c["rows"] if n == ZEV), [])
            g = [d["gap_max_ms"] for d in det if "gap_max_ms" in d]
            p = [d["gap_p99_ms"] for d in det if "gap_p99_ms" in d]
            if g:
                out.append("| %s %s | %.0f ms (%.0f) | %.0f ms (%.0f) |" % (
                    c["id"], c["title"], statistics.median(g), max(g), statistics.median(p), max(p)))
        out.append("")
        out.append("Targets:")
        out.append("")
        out.extend(self.targets())
        return "\n".join(out)

    def med(self, cid, name):
        for c in self.results:
            if c["id"] == cid and not c.get("skipped"):
                for n, t, _ in c["rows"]:
                    if n == name:
                        return statistics.median(t)
        return None

    def targets(self):
        """The performance goals, each met or missed."""
        lines = []
        peer = "shred -n 1 --remove=unlink (find)"

        def say(ok, text):
            lines.append("- %s %s" % ("met:   " if ok else "MISSED:", text))

        z, d = self.med("1", ZEV), self.med("1", "dd conv=notrunc,fsync")
        if z and d:
            say(d / z >= 0.95, "case 1 throughput %.2f× dd's (goal at least 0.95×)" % (d / z))
        d = self.med("1", DD_SAME_1)
        if z and d:
            say(d / z >= 0.95, "case 1 throughput %.2f× dd's writing the same bytes as ours (goal at least 0.95×)"
                % (d / z))
        for cid in ("2", "8"):
            z, p = self.med(cid, ZEV), self.med(cid, peer)
            if z and p:
                say(z <= 0.2 * p, "case %s %.3f s, %.2f× `%s` (%.3f s); goal at most 0.2×" % (cid, z, z / p, peer, p))
        z2, z8, p2, p8 = self.med("2", ZEV), self.med("8", ZEV), self.med("2", peer), self.med("8", peer)
        if z2 and z8:
            files2 = self.args.tree_folders * self.args.tree_files
            files8 = self.args.growth_folders * self.args.tree_files
            grow = "case 2 → case 8 (%d → %d files): ours grows %.1f×" % (files2, files8, z8 / z2)
            if p2 and p8:
                grow += ", the peer's %.1f×" % (p8 / p2)
            say(z8 / z2 <= 1.1 * files8 / files2, grow + " (goal at most %.0f×)" % (1.1 * files8 / files2))
        z, f = self.med("4", ZEV), self.med("4", "find -printf '%s\\n'")
        if z and f:
            say(z <= 1.3 * f, "case 4 %.2f× the plain listing (goal at most 1.3×)" % (z / f))
        z, d = self.med("5", ZEV), self.med("5", "dd fill (conv=fsync) + rm")
        if z and d:
            say(d / z >= 0.9, "case 5 throughput %.2f× the dd fill's (goal at least 0.9×)" % (d / z))
        d = self.med("5", DD_SAME_5)
        if z and d:
            say(d / z >= 0.9, "case 5 throughput %.2f× the dd fill's of the same bytes as ours (goal at least 0.9×)"
                % (d / z))
        c6 = next((c for c in self.results if c["id"] == "6"), None)
        if c6:
            mib = statistics.median(c6["rows"][1][1])
            say(mib * 1.048576 <= 400, "case 6 %.0f MB (%.0f MiB) for %s (goal at most 400 MB)" % (
                mib * 1.048576, mib, c6["rows"][1][0]))
        worst = []
        for c in self.results:
            if c["id"] in ("1", "2", "5", "8") and not c.get("skipped"):
                det = next((x for n, _, x in c["rows"] if n == ZEV), [])
                worst += [(x["gap_max_ms"], c["id"]) for x in det if "gap_max_ms" in x]
        if worst:
            g, cid = max(worst)
            say(g <= 50, "case 7 longest gap %.0f ms (case %s, worst run) over cases 1, 2, 5, 8 (goal no gap "
                "above 50 ms in any run)" % (g, cid))
        left = []
        for c in self.results:
            for n, _, det in c.get("rows", []):
                left += [(x["surviving"], c["id"], n) for x in det if x.get("surviving")]
        if any(c.get("rows") and any("surviving" in x for _, _, d in c["rows"] for x in d) for c in self.results):
            say(not left, "samples left: %s" % (", ".join("%d in case %s (%s)" % x for x in left) if left
                                                 else "none in any run of any contender"))
        return lines

    def describe_machine(self):
        def sh(cmd):
            try:
                return subprocess.run(cmd, shell=True, capture_output=True, text=True).stdout.strip()
            except OSError:
                return "?"

        cpu = sh("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2").strip()
        mem = sh("free -g | awk '/Mem:/{print $2}'")
        dev = sh("findmnt -n -o SOURCE,FSTYPE --target %s" % self.setup.dir).split()
        disk = sh("lsblk -dno SIZE,ROTA,TRAN,MODEL %s" % dev[0]).split() if dev else []
        what = "?"
        if dev:
            what = "%s (%s)" % (dev[0], dev[1] if len(dev) > 1 else "?")
        if disk:
            what += ", %s disk, rotational flag %s" % (disk[0], disk[1] if len(disk) > 1 else "?")
        return "%s cores (%s), %s GiB memory, kernel %s, work files on %s" % (
            os.cpu_count(), cpu, mem, platform.release(), what)


def log(msg):
    print(msg, flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--driver", required=True, help="path of the bench_zev executable")
    ap.add_argument("--cases", default="1,2,3,4,5,6,8", help="which cases (7 is read from 1, 2, 5 and 8)")
    ap.add_argument("--runs", type=int, default=int(os.environ.get("ZEV_BENCH_RUNS", 3)))
    ap.add_argument("--big-mib", type=int, default=1024, help="case 1 file size")
    ap.add_argument("--tree-folders", type=int, default=100)
    ap.add_argument("--tree-files", type=int, default=100, help="files per folder, cases 2 and 3")
    ap.add_argument("--growth-folders", type=int, default=1000,
                    help="case 8: folders of --tree-files files each (default 1000: 100,000 files)")
    ap.add_argument("--add-folders", type=int, default=100)
    ap.add_argument("--add-files", type=int, default=1000, help="files per folder, case 4")
    ap.add_argument("--free-mib", type=int, default=1024, help="case 5 image size")
    ap.add_argument("--mem-folders", type=int, default=1000)
    ap.add_argument("--mem-files", type=int, default=1000, help="files per folder, case 6")
    ap.add_argument("--mem-runs", type=int, default=1)
    ap.add_argument("--peer-budget", type=float, default=100,
                    help="seconds: a peer whose runs have taken more is not run again (default 100)")
    ap.add_argument("--timeout", type=int, default=600, help="seconds before one program run is killed")
    ap.add_argument("--workdir", help="where the temporary folder goes (default /var/tmp)")
    ap.add_argument("--no-root", action="store_true", help="use a plain folder even as root")
    ap.add_argument("--out", help="also write the report (markdown) and the raw results (.json) here")
    args = ap.parse_args()

    b = Bench(args)

    def stop(signum, frame):
        b.close()
        sys.exit(130)

    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)
    started = time.perf_counter()
    when = datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z")
    try:
        log("ZEV Radazivi benchmarks, %s" % when)
        log("machine: %s" % b.machine_text)
        if b.setup.root:
            log("files: loop-mounted ext4 images under %s, made anew before every run; caches dropped" % b.setup.dir)
        else:
            log("files: NOT root, so a plain folder on the machine's disk (%s), made anew before every run; "
                "caches NOT dropped (timings include whatever the page cache holds); case 5 skipped" % b.setup.dir)
        for cid in args.cases.split(","):
            cid = cid.strip()
            if cid == "7":
                continue
            log("case %s ..." % cid)
            getattr(b, "case" + cid)()
    finally:
        b.close()
    took = time.perf_counter() - started
    report = "%s\n\nRuns per contender: %d. Whole run: %.1f min.\n" % (b.table(), args.runs, took / 60)
    header = "ZEV Radazivi benchmarks, %s\nMachine: %s\n%s\n" % (
        when, b.machine_text,
        "Files in loop-mounted ext4 images made anew before every run; caches dropped before every run."
        if b.setup.root else "Not root: files in a plain folder on the machine's disk; caches not dropped.")
    print()
    print(header)
    print(report)
    if args.out:
        with open(args.out + ".md", "w") as f:
            f.write(header + "\n" + report)
        with open(args.out + ".json", "w") as f:
            json.dump({"when": when, "machine": b.machine_text, "root": b.setup.root, "runs": args.runs,
                       "cases": b.results}, f, indent=1, default=str)
    return 0


if __name__ == "__main__":
    sys.exit(main())
