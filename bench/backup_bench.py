#!/usr/bin/env python3
"""Times `mailstow-cli backup` with a password against `zip -r -q -P` and against
`7zz a -tzip -mmt=2 -p` (when 7-Zip is installed) over the same message store
files, side by side in each round, on the demo profile grown to about 300 MB.
Prints the median of the rounds, the ratios, the archive sizes and the peak
resident memory. Usage: backup_bench.py MAILSTOW_CLI [MEGABYTES] [ROUNDS]"""

import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PASSWORD = "Open Sesame"


CPU = {}  # command name -> processor seconds (user + system) of every run


def run(cmd, env):
    """Wall time and peak resident memory (KiB) of one child; its processor time
    goes to CPU, which says more than the wall time on a machine others load too."""
    # Standard error goes to a file: a pipe nobody reads while the child runs
    # would stop it once full.
    # A child's peak counts the pages of the process it was forked from until it
    # starts its program, and this script grows while it makes the test data: GNU
    # time, small, starts the program instead where it is installed.
    gnu_time = shutil.which("time", path="/usr/bin")
    with tempfile.TemporaryFile() as err, tempfile.NamedTemporaryFile() as peak:
        wrapped = [gnu_time, "-q", "-f", "%M", "-o", peak.name] + cmd if gnu_time else cmd
        # What the program before wrote is put on the disk first, so that its
        # write-back is not paid by the one timed now.
        os.sync()
        start = time.perf_counter()
        proc = subprocess.Popen(wrapped, env=env, stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            err.seek(0)
            sys.exit(f"{cmd[0]} failed: {err.read().decode(errors='replace')}")
        maxrss = int(open(peak.name).read().split()[-1]) if gnu_time else usage.ru_maxrss
    CPU.setdefault(os.path.basename(cmd[0]) + " " + cmd[1], []).append(
        usage.ru_utime + usage.ru_stime)
    return elapsed, maxrss


def print_cpu():
    for name, seconds in CPU.items():
        print(f"processor time, {name}: {statistics.median(seconds):.2f} s (median)")


def grow(folder, megabytes):
    """Fills the store folders with .dbx files of mixed, partly compressible data."""
    stores = [os.path.join(folder, d) for d in sorted(os.listdir(folder))]
    stores = [s for s in stores if os.path.isdir(s)]
    rng = random.Random(5)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz ") for _ in range(rng.randint(2, 9)))
             for _ in range(4000)]
    block = b" ".join(rng.choice(words) for _ in range(200000))[: 1 << 20]
    per_file = 20
    count = max(1, megabytes // per_file)
    for i in range(count):
        path = os.path.join(stores[i % len(stores)], f"Bench{i:03d}.dbx")
        with open(path, "wb") as f:
            for j in range(per_file):
                # A quarter random bytes, the rest text-like, as mail stores are.
                f.write(os.urandom(1 << 18) + block[: 3 << 18] if j % 2 else block)


def demo_profile(cli, work):
    """A demo profile in work with a store of its own; returns (env, store root)."""
    env = dict(os.environ, MAILSTOW_REGISTRY=os.path.join(work, "registry.db"),
               TMPDIR=os.path.join(work, "tmp"))
    os.makedirs(env["TMPDIR"])
    demo = os.path.join(work, "demo")
    subprocess.run([cli, "demo-profile", demo], env=env, check=True, stdout=subprocess.DEVNULL)
    for root, _, files in os.walk(demo):
        if any(f.endswith(".dbx") for f in files):
            return env, os.path.dirname(root)
    sys.exit("the demo profile has no store folders")


def store_files(store_root):
    """The files directly in each store folder: what the backup takes."""
    return sorted(
        os.path.join(store_root, d, f)
        for d in os.listdir(store_root) if os.path.isdir(os.path.join(store_root, d))
        for f in os.listdir(os.path.join(store_root, d))
        if not f.startswith(".") and os.path.isfile(os.path.join(store_root, d, f)))


def password_file(work):
    pw = os.path.join(work, "pw.txt")
    with open(pw, "w") as f:
        f.write(PASSWORD + "\n")
    return pw


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    cli = os.path.abspath(sys.argv[1])
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    rounds = max(3, int(sys.argv[3]) if len(sys.argv) > 3 else 3)
    seven = shutil.which("7zz")
    work = tempfile.mkdtemp(prefix="mailstow-bench-")
    try:
        env, store_root = demo_profile(cli, work)
        grow(store_root, megabytes)
        stores = store_files(store_root)
        total = sum(os.path.getsize(s) for s in stores)
        pw = password_file(work)

        # Others' load makes wall times say little: shown beside the figures.
        load_before = os.getloadavg()
        times = {"ours": [], "zip": [], "7zz": []}
        sizes, mem = {}, 0
        for _ in range(rounds):
            out = os.path.join(work, "bench.msw")
            t, rss = run([cli, "backup", out, "--password-file", pw, "--comment", "bench"], env)
            times["ours"].append(t)
            mem = max(mem, rss)
            sizes["ours"] = os.path.getsize(out)
            os.remove(out)
            ref = os.path.join(work, "ref.zip")
            t, _ = run(["zip", "-r", "-q", "-P", PASSWORD, ref] + stores, env)
            times["zip"].append(t)
            sizes["zip"] = os.path.getsize(ref)
            os.remove(ref)
            if seven:
                t, _ = run([seven, "a", "-tzip", "-mmt=2", "-p" + PASSWORD, "-bso0", "-bsp0",
                            ref] + stores, env)
                times["7zz"].append(t)
                sizes["7zz"] = os.path.getsize(ref)
                os.remove(ref)
        med = {k: statistics.median(v) for k, v in times.items() if v}
        print(f"store files: {len(stores)}, {total / 2**20:.0f} MiB; median of {rounds} rounds")
        print("load average before: {:.2f} {:.2f} {:.2f}, after: {:.2f} {:.2f} {:.2f}".format(
            *load_before, *os.getloadavg()))
        print(f"mailstow-cli backup: {med['ours']:.2f} s, {sizes['ours'] / 2**20:.1f} MiB, "
              f"peak RSS {mem / 1024:.1f} MiB")
        print(f"zip -r -q -P:        {med['zip']:.2f} s, {sizes['zip'] / 2**20:.1f} MiB")
        if seven:
            print(f"7zz -tzip -mmt=2 -p: {med['7zz']:.2f} s, {sizes['7zz'] / 2**20:.1f} MiB")
        else:
            print("7zz: not installed, skipped")
        pairs = [o / z for o, z in zip(times["ours"], times["zip"])]
        print(f"time ratio to zip: {statistics.median(pairs):.2f} (median of the pairs)")
        if seven:
            pairs = [o / s for o, s in zip(times["ours"], times["7zz"])]
            print(f"time ratio to 7zz: {statistics.median(pairs):.2f} (median of the pairs)")
        print(f"size ratio to zip: {sizes['ours'] / sizes['zip']:.3f}")
        print_cpu()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
