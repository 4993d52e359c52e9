#!/usr/bin/env python3
"""Checks the include graph of the tree against the layering rules.

Every quoted #include is resolved against the include roots (the including file's own folder is
not one: every include names its path from a root). Fails when:
  - an include cannot be resolved to a file of the tree;
  - a public header (include/) includes anything outside include/;
  - shipped module code (src/, tests beside it excepted) includes the reference host, cloud
    client, service, tools or test support;
  - shipped reference code (refhost/, cloud/, service/, module_host/, tools/, tests beside it excepted)
    includes test support.
"""
import os
import re
import subprocess
import sys

ROOTS = ["include", "src", "."]
SHIPPED_ELSEWHERE = ("refhost/", "cloud/", "service/", "module_host/", "tools/")
# Headers CMake generates into the build tree's include root (cmake/*.h.in); public ones.
GENERATED = {"vyn/version.h": "include/vyn/version.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def is_test(path):
    name = os.path.basename(path)
    return re.search(r"_test\.(cpp|h)$", name) is not None or "/testdata/" in path


def resolve(include, files):
    if include in GENERATED:
        return GENERATED[include]
    for root in ROOTS:
        candidate = os.path.normpath(os.path.join(root, include))
        if candidate in files:
            return candidate
    return None


def main():
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    listed = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard"],
                            capture_output=True, text=True, check=True).stdout.split()
    files = set(f for f in listed if os.path.exists(f))
    faults = []
    for path in sorted(f for f in files if f.endswith((".h", ".cpp"))):
        with open(path, encoding="utf-8") as source:
            text = source.read()
        for include in INCLUDE.findall(text):
            target = resolve(include, files)
            if target is None:
                faults.append(f"{path}: \"{include}\" is not a path from an include root")
                continue
            if path.startswith("include/") and not target.startswith("include/"):
                faults.append(f"{path}: public header includes {target}")
            elif path.startswith("src/") and not is_test(path) and \
                    target.startswith(SHIPPED_ELSEWHERE + ("tests/",)):
                faults.append(f"{path}: module code includes {target}")
            elif path.startswith(SHIPPED_ELSEWHERE) and not is_test(path) and \
                    target.startswith("tests/"):
                faults.append(f"{path}: shipped code includes test support {target}")
    for fault in faults:
        print(fault)
    print(f"layout: {len(faults)} fault(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
