#!/usr/bin/env python3
"""Checks for tools/test-interchange.

  interchange.py archive ARCHIVE PASSWORD COMMENT
      The archive opens with the Windows-1252 bytes of PASSWORD in Python's zipfile,
      every member's data checks out, and the comment is the Windows-1252 bytes of
      COMMENT. Prints the member names (decoded as Windows-1252), one a line.
  interchange.py registry REGFILE DUMPFILE KEY WINDIR LINUXDIR WINEPREFIX
      The keys of a `reg export` file (UTF-16, from Wine) equal those of the
      system's own dump of KEY (Windows-1252, from the Linux store), up to the types
      the dump defines: text, DWORD and binary. A text that begins with WINDIR or
      LINUXDIR (the two demo profiles' folders) compares from there on as a path.
      A signature's "file" value names a file each side keeps where it will: the
      two files' contents compare (Wine's drives C: and Z: found in WINEPREFIX).
"""
import re
import sys
import zipfile


def raw_name(info):
    # zipfile decodes names without the UTF-8 flag as code page 437: undo it.
    if info.flag_bits & 0x800:
        raise SystemExit(f"{info.filename}: UTF-8 flag set, Windows-1252 expected")
    return info.filename.encode("cp437")


def check_archive(path, password, comment):
    with zipfile.ZipFile(path) as z:
        if z.comment != comment.encode("cp1252"):
            raise SystemExit(f"{path}: comment {z.comment!r}, expected {comment!r}")
        z.setpassword(password.encode("cp1252"))
        bad = z.testzip()
        if bad is not None:
            raise SystemExit(f"{path}: member {bad} does not check out")
        for info in z.infolist():
            print(raw_name(info).decode("cp1252"))


def reg_lines(text):
    # Joins the lines a `reg export` file continues with a backslash.
    out, pending = [], ""
    for line in text.splitlines():
        if pending:
            line = pending + line.strip()
            pending = ""
        if line.endswith("\\") and re.search(r"=hex(\([0-9a-f]+\))?:", line):
            pending = line[:-1]
            continue
        out.append(line)
    return out


def unquote(s):
    # "text" with \\ and \" escapes; returns (text, rest after the closing quote).
    assert s[0] == '"', s
    out, i = [], 1
    while i < len(s):
        c = s[i]
        if c == "\\" and i + 1 < len(s):
            nxt = s[i + 1]
            out.append({"n": "\n", "r": "\r", "0": "\0"}.get(nxt, nxt))
            i += 2
            continue
        if c == '"':
            return "".join(out), s[i + 1:]
        out.append(c)
        i += 1
    raise ValueError(f"unterminated text: {s}")


def parse_value(line, decode_hex_text):
    if line.startswith("@="):
        name, rest = "", line[2:]
    else:
        name, rest = unquote(line)
        if not rest.startswith("="):
            raise ValueError(line)
        rest = rest[1:]
    if rest.startswith('"'):
        value, _ = unquote(rest)
        return name, ("text", value)
    if rest.startswith("dword:"):
        number = rest[6:]
        v = int(number, 16) if decode_hex_text else int(number) & 0xFFFFFFFF
        return name, ("dword", v)
    m = re.match(r"hex(\(([0-9a-f]+)\))?:(.*)$", rest)
    if m:
        kind = int(m.group(2), 16) if m.group(2) else 3
        data = bytes(int(b, 16) for b in m.group(3).split(",") if b.strip())
        if kind == 3:
            return name, ("binary", data)
        if kind in (1, 2) and decode_hex_text:
            return name, ("text", data.decode("utf-16-le").rstrip("\0"))
        return name, ("other", data)
    return name, ("other", rest)


def parse(lines, key_of, decode_hex_text):
    tree, current = {}, None
    for line in lines:
        if not line or line.startswith(";"):
            continue
        if line.startswith("[") and line.endswith("]"):
            current = tree.setdefault(key_of(line[1:-1]).lower(), {})
            continue
        if current is None:
            continue
        name, value = parse_value(line, decode_hex_text)
        current[name.lower()] = (name, value)
    return tree


def unix_path(text, wineprefix):
    drives = {"c:": wineprefix + "/drive_c/", "z:": "/"}
    if wineprefix and text[:2].lower() in drives:
        return drives[text[:2].lower()] + text[2:].replace("\\", "/").lstrip("/")
    return text


def normalise(tree, dirs, wineprefix=""):
    def path(text):
        for d in dirs:
            if text.lower().startswith(d.lower()):
                rest = text[len(d):].replace("\\", "/").strip("/")
                return "<DIR>/" + rest
        return text

    def content(text):
        try:
            return open(unix_path(text, wineprefix), "rb").read()
        except OSError as e:
            return f"unreadable: {e}"

    out = {}
    for key, values in tree.items():
        out[key] = {}
        for lname, (name, (kind, value)) in values.items():
            if kind == "other":
                continue  # a type the dump does not carry
            if kind == "text" and lname == "file":
                kind, value = "file", content(value)
            elif kind == "text":
                value = path(value)
            out[key][lname] = (name, kind, value)
    return out


def compare_registry(regfile, dumpfile, key, windir, linuxdir, wineprefix):
    raw = open(regfile, "rb").read()
    text = raw.decode("utf-16") if raw[:2] in (b"\xff\xfe", b"\xfe\xff") else raw.decode("utf-8")
    wine = parse(reg_lines(text)[1:], lambda k: k, True)

    dump = open(dumpfile, "rb").read().decode("cp1252").split("\r\n")
    if dump[0].strip() != "Mailstow Registry File":
        raise SystemExit(f"{dumpfile}: not a registry dump")
    root, _, path = key.partition("\\")
    linux = parse(dump[1:], lambda k: k.replace("<%MailstowKeyName%>", path), False)

    # Both name the root in full.
    full = {"HKCU": "HKEY_CURRENT_USER", "HKLM": "HKEY_LOCAL_MACHINE"}
    top = (full.get(root.upper(), root) + "\\" + path).lower()
    wine = {k: v for k, v in wine.items() if k == top or k.startswith(top + "\\")}
    wine = normalise(wine, [windir], wineprefix)
    linux = normalise(linux, [linuxdir])

    problems = []
    for k in sorted(set(wine) | set(linux)):
        if k not in wine:
            problems.append(f"missing under Wine: [{k}]")
            continue
        if k not in linux:
            problems.append(f"only under Wine: [{k}]")
            continue
        for n in sorted(set(wine[k]) | set(linux[k])):
            a, b = wine[k].get(n), linux[k].get(n)
            if a is None or b is None or a[1:] != b[1:]:
                problems.append(f"[{k}] \"{n}\": Wine {a and a[1:]!r}, Linux {b and b[1:]!r}")
    if problems:
        print("\n".join(problems), file=sys.stderr)
        raise SystemExit(f"{len(problems)} differences between {regfile} and {dumpfile}")
    values = sum(len(v) for v in linux.values())
    print(f"{len(linux)} keys, {values} values alike")


def main(argv):
    if len(argv) == 5 and argv[1] == "archive":
        check_archive(argv[2], argv[3], argv[4])
    elif len(argv) == 8 and argv[1] == "registry":
        compare_registry(*argv[2:])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
