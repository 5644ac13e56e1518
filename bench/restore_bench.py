#!/usr/bin/env python3
"""Times `mailstow-cli restore` of the demo profile grown to about 300 MB and
backed up with a password, against `unzip -q -P` of the same archive, side by
side. Usage: restore_bench.py MAILSTOW_CLI [MEGABYTES]"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from backup_bench import grow, run  # noqa: E402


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
        pw = os.path.join(work, "pw.txt")
        with open(pw, "w") as f:
            f.write("Open Sesame\n")
        archive = os.path.join(work, "bench.msw")
        subprocess.run([cli, "backup", archive, "--password-file", pw], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        ours, unzips, mem = [], [], 0
        for _ in range(3):
            t, rss = run([cli, "restore", archive, "--password-file", pw], env)
            ours.append(t)
            mem = max(mem, rss)
            out = os.path.join(work, "unzipped")
            t, _ = run(["unzip", "-q", "-o", "-P", "Open Sesame", archive, "-d", out], env)
            unzips.append(t)
            shutil.rmtree(out)
        best_ours, best_unzip = min(ours), min(unzips)
        print(f"archive: {os.path.getsize(archive) / 2**20:.0f} MiB")
        print(f"mailstow-cli restore: {best_ours:.2f} s (best of 3), peak RSS {mem / 1024:.1f} MiB")
        print(f"unzip -q -P:          {best_unzip:.2f} s (best of 3)")
        print(f"ratio: {best_ours / best_unzip:.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
