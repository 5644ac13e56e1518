#!/usr/bin/env python3
"""Times `mailstow-cli export --format eml` of a message store of about 1 GB with
50,000 messages against undbx on the same store, and the export straight from an
encrypted backup of it against the export of the store on disk (the restored
store); prints the medians, the ratios and the peak resident memory.
Usage: export_bench.py MAILSTOW_CLI [MEGABYTES] [MESSAGES] [ROUNDS]"""

import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from backup_bench import demo_profile, password_file, print_cpu, run, store_files  # noqa: E402


def write_store(path, megabytes, count):
    """A message store as the public descriptions of the format lay it out: the
    header, each message's chained blocks and its info record, then the index."""
    size = megabytes * 2**20 // count
    header = bytearray(0x24bc)
    header[0:28] = bytes([0xcf, 0xad, 0x12, 0xfe, 0xc5, 0xfd, 0x74, 0x6f, 0x66, 0xe3, 0xd1, 0x11,
                          0x9a, 0x4e, 0x00, 0xc0, 0x4f, 0xa3, 0x09, 0xd4, 5, 0, 0, 0, 5, 0, 0, 0])
    records = []
    with open(path, "wb") as f:
        f.write(header)
        at = len(header)
        line = b"The quick brown fox jumps over the lazy dog, again and again.\r\n"
        for n in range(count):
            text = (b"From: sender%d@example.org\r\nSubject: message %d\r\n\r\n" % (n, n) +
                    line * (size // len(line)))
            first, out = at, []
            for i in range(0, len(text), 0x200):
                seg = text[i:i + 0x200]
                nxt = at + 0x210 if i + 0x200 < len(text) else 0
                out.append(struct.pack("<IIII", at, 0x200, len(seg), nxt) + seg.ljust(0x200, b"\0"))
                at += 0x210
            # index 0 and flags direct, index 4 (first block) in the data field
            body = (bytes([0x80]) + (n + 1).to_bytes(3, "little") + bytes([0x81, 0x81, 0, 0]) +
                    bytes([0x04, 0, 0, 0]) + struct.pack("<I", first))
            rec = struct.pack("<IIHBB", at, len(body), 0, 3, 1) + body
            out.append(rec)
            records.append(at)
            at += len(rec)
            f.write(b"".join(out))
        root = write_tree(f, at, records)
        f.seek(0xc4)
        f.write(struct.pack("<I", len(records)))
        f.seek(0xe4)
        f.write(struct.pack("<I", root))


def write_tree(f, at, values):
    """Index nodes bottom up, up to 0x33 entries each; returns the root's offset."""
    nodes = []

    def build(lo, hi, parent):
        me = at + 0x27c * len(nodes)
        node = bytearray(0x27c)
        nodes.append(node)
        n = hi - lo
        g = 0 if n <= 0x33 else -(-(n - 0x33) // 0x34)
        struct.pack_into("<II", node, 0, me, 0)
        struct.pack_into("<I", node, 0xc, parent)
        pos, entries = lo, 0
        if g:
            end = min(hi, pos + g)
            struct.pack_into("<I", node, 8, build(pos, end, me))
            struct.pack_into("<I", node, 0x14, end - pos)
            pos = end
        while pos < hi and entries < 0x33:
            e = 0x18 + 12 * entries
            struct.pack_into("<I", node, e, values[pos])
            pos += 1
            if g and pos < hi:
                end = min(hi, pos + g)
                struct.pack_into("<II", node, e + 4, build(pos, end, me), end - pos)
                pos = end
            entries += 1
        node[0x11] = entries
        return me

    root = build(0, len(values), 0)
    f.seek(at)
    for node in nodes:
        f.write(node)
    return root


def load():
    return open("/proc/loadavg").read().split()[0] if os.path.exists("/proc/loadavg") else "?"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    cli = os.path.abspath(sys.argv[1])
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 50000
    rounds = max(1, int(sys.argv[4]) if len(sys.argv) > 4 else 3)
    if not shutil.which("undbx"):
        sys.exit("undbx is not installed")
    work = tempfile.mkdtemp(prefix="mailstow-bench-")
    try:
        env, store_root = demo_profile(cli, work)
        folders = sorted({os.path.dirname(p) for p in store_files(store_root)})
        # The demo's store files are filler: only the store made here is exported.
        for root, _, files in os.walk(os.path.join(work, "demo")):
            for f in files:
                if f.lower().endswith(".dbx"):
                    os.remove(os.path.join(root, f))
        store = folders[0]
        write_store(os.path.join(store, "Inbox.dbx"), megabytes, count)
        pw = password_file(work)
        archive = os.path.join(work, "bench.msw")
        subprocess.run([cli, "backup", archive, "--password-file", pw], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ours, theirs, fromzip, mem, memzip, loads = [], [], [], 0, 0, []
        for r in range(rounds):
            loads.append(load())
            out = os.path.join(work, "ours")
            t, rss = run([cli, "export", "--to", out, "--format", "eml", "--no-contacts"], env)
            ours.append(t)
            mem = max(mem, rss)
            shutil.rmtree(out)
            out = os.path.join(work, "undbx")
            os.makedirs(out)
            t, _ = run(["undbx", "-v", "0", store, out], env)
            theirs.append(t)
            shutil.rmtree(out)
            out = os.path.join(work, "zip")
            t, rss = run([cli, "export", archive, "--to", out, "--format", "eml", "--no-contacts",
                          "--password-file", pw], env)
            fromzip.append(t)
            memzip = max(memzip, rss)
            shutil.rmtree(out)
        print(f"store: {os.path.getsize(os.path.join(store, 'Inbox.dbx')) / 2**20:.0f} MiB, "
              f"{count} messages; median of {rounds} rounds; load average {' '.join(loads)}")
        print(f"mailstow-cli export (store):  {statistics.median(ours):.2f} s, "
              f"peak RSS {mem / 1024:.1f} MiB")
        print(f"undbx:                        {statistics.median(theirs):.2f} s")
        print(f"mailstow-cli export (backup): {statistics.median(fromzip):.2f} s, "
              f"peak RSS {memzip / 1024:.1f} MiB")
        print(f"ratio export/undbx: {statistics.median([o / u for o, u in zip(ours, theirs)]):.2f}")
        print(f"ratio backup/store: {statistics.median([z / o for z, o in zip(fromzip, ours)]):.2f}")
        print_cpu()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
