#!/usr/bin/env python3
"""Times `mailstow-cli backup` with a password against `zip -r -q -P` over the
same message store files, side by side, on the demo profile grown to about
300 MB. Usage: backup_bench.py MAILSTOW_CLI [MEGABYTES]"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time


def run(cmd, env):
    """Wall time and peak resident memory (KiB) of one child."""
    # Standard error goes to a file: a pipe nobody reads while the child runs
    # would stop it once full.
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            err.seek(0)
            sys.exit(f"{cmd[0]} failed: {err.read().decode(errors='replace')}")
    return elapsed, usage.ru_maxrss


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


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    cli = os.path.abspath(sys.argv[1])
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    work = tempfile.mkdtemp(prefix="mailstow-bench-")
    try:
        env = dict(os.environ, MAILSTOW_REGISTRY=os.path.join(work, "registry.db"),
                   TMPDIR=os.path.join(work, "tmp"))
        os.makedirs(env["TMPDIR"])
        demo = os.path.join(work, "demo")
        subprocess.run([cli, "demo-profile", demo], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        store_root = None
        for root, dirs, files in os.walk(demo):
            if any(f.endswith(".dbx") for f in files):
                store_root = os.path.dirname(root)
                break
        if store_root is None:
            sys.exit("the demo profile has no store folders")
        grow(store_root, megabytes)
        # The files directly in each store folder: what the backup copies.
        stores = sorted(
            os.path.join(store_root, d, f)
            for d in os.listdir(store_root) if os.path.isdir(os.path.join(store_root, d))
            for f in os.listdir(os.path.join(store_root, d))
            if not f.startswith(".") and os.path.isfile(os.path.join(store_root, d, f)))
        total = sum(os.path.getsize(s) for s in stores)
        pw = os.path.join(work, "pw.txt")
        with open(pw, "w") as f:
            f.write("Open Sesame\n")

        ours, zips, mem = [], [], 0
        for _ in range(3):
            out = os.path.join(work, "bench.msw")
            t, rss = run([cli, "backup", out, "--password-file", pw, "--comment", "bench"], env)
            ours.append(t)
            mem = max(mem, rss)
            os.remove(out)
            ref = os.path.join(work, "ref.zip")
            t, _ = run(["zip", "-r", "-q", "-P", "Open Sesame", ref] + stores, env)
            zips.append(t)
            os.remove(ref)
        best_ours, best_zip = min(ours), min(zips)
        print(f"store files: {len(stores)}, {total / 2**20:.0f} MiB")
        print(f"mailstow-cli backup: {best_ours:.2f} s (best of 3), peak RSS {mem / 1024:.1f} MiB")
        print(f"zip -q -P:           {best_zip:.2f} s (best of 3)")
        print(f"ratio: {best_ours / best_zip:.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
