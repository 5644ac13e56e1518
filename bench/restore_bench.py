#!/usr/bin/env python3
"""Times `mailstow-cli restore` of the demo profile grown to about 300 MB and
backed up with a password, against `unzip -q -P` of the same archive, side by
side in each round; prints the medians, their ratio and the peak resident memory.
Usage: restore_bench.py MAILSTOW_CLI [MEGABYTES] [ROUNDS]"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from backup_bench import PASSWORD, demo_profile, grow, password_file, print_cpu, run  # noqa: E402,E501


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    cli = os.path.abspath(sys.argv[1])
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    rounds = max(3, int(sys.argv[3]) if len(sys.argv) > 3 else 3)
    work = tempfile.mkdtemp(prefix="mailstow-bench-")
    try:
        env, store_root = demo_profile(cli, work)
        grow(store_root, megabytes)
        pw = password_file(work)
        archive = os.path.join(work, "bench.msw")
        subprocess.run([cli, "backup", archive, "--password-file", pw], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        ours, unzips, mem = [], [], 0
        for _ in range(rounds):
            t, rss = run([cli, "restore", archive, "--password-file", pw], env)
            ours.append(t)
            mem = max(mem, rss)
            out = os.path.join(work, "unzipped")
            t, _ = run(["unzip", "-q", "-o", "-P", PASSWORD, archive, "-d", out], env)
            unzips.append(t)
            shutil.rmtree(out)
        print(f"archive: {os.path.getsize(archive) / 2**20:.0f} MiB; median of {rounds} rounds")
        print(f"mailstow-cli restore: {statistics.median(ours):.2f} s, "
              f"peak RSS {mem / 1024:.1f} MiB")
        print(f"unzip -q -P:          {statistics.median(unzips):.2f} s")
        pairs = [o / u for o, u in zip(ours, unzips)]
        print(f"ratio: {statistics.median(pairs):.2f} (median of the pairs)")
        print_cpu()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
