#!/usr/bin/env python3
"""Peak resident memory of `mailstow-cli backup` and `restore` (encrypted) in the
cases where it could grow: one store file of 1 GiB, 70,000 store files, and the
store grown to 300 MB. Usage: memory_bench.py MAILSTOW_CLI [CASE...]
with CASE one of big, many, store (default: all three)."""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from backup_bench import demo_profile, grow, password_file, run  # noqa: E402


def one_big_file(store_root):
    folder = os.path.join(store_root, sorted(os.listdir(store_root))[0])
    block = (b"From: someone@example.com\r\nSubject: a message of the store\r\n" * 20000)[: 3 << 18]
    with open(os.path.join(folder, "Huge.dbx"), "wb") as f:
        for _ in range(1024):
            f.write(os.urandom(1 << 18) + block)


def many_files(store_root, count=70000):
    folder = os.path.join(store_root, sorted(os.listdir(store_root))[0])
    text = b"Subject: a small message\r\n\r\n" * 40
    for i in range(count):
        with open(os.path.join(folder, f"m{i:05d}.eml"), "wb") as f:
            f.write(text + str(i).encode())


CASES = {
    "big": ("one 1 GiB store file", one_big_file),
    "many": ("70,000 store files", many_files),
    "store": ("300 MB store", lambda root: grow(root, 300)),
}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    cli = os.path.abspath(sys.argv[1])
    for case in sys.argv[2:] or list(CASES):
        title, make = CASES[case]
        work = tempfile.mkdtemp(prefix="mailstow-bench-")
        try:
            env, store_root = demo_profile(cli, work)
            make(store_root)
            pw = password_file(work)
            archive = os.path.join(work, "bench.msw")
            t_b, rss_b = run([cli, "backup", archive, "--password-file", pw], env)
            t_r, rss_r = run([cli, "restore", archive, "--password-file", pw], env)
            print(f"{title}: backup peak RSS {rss_b / 1024:.1f} MiB ({t_b:.1f} s), "
                  f"restore peak RSS {rss_r / 1024:.1f} MiB ({t_r:.1f} s)", flush=True)
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
