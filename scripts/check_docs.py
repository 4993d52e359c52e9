#!/usr/bin/env python3
"""Checks that the host author's guide (docs/host_guide.md) names what the code defines.

Fails when the guide lacks:
  - a result code of include/ozo/result.h, in its table row with its value;
  - an environment variable the shipped code reads: a getenv("NAME") argument, a "VYNHOST_*"
    literal, a "%Name%" the module expands (src/, include/vyn/);
  - a field of the send policy's settings records (src/SendChecker/policy_settings.h);
and when docs/host.md lacks a key of the host's settings file (refhost/config/host_config.cpp),
or docs/sdk_overview.svg is missing beside its .dot source.
"""
import os
import re
import subprocess
import sys


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def is_test(path):
    return re.search(r"_test\.(cpp|h)$", path) is not None or path.startswith("tests/")


def main():
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    guide = read("docs/host_guide.md")
    host_doc = read("docs/host.md")
    faults = []

    result_h = read("include/ozo/result.h")
    for name, value in re.findall(
            r"inline constexpr ResultCode (rc\w+) = (?:MakeResult\((0x[0-9A-Fa-f]+)\)|\d+);",
            result_h):
        if value:
            expected = "0x" + value[2:].upper()
        else:
            expected = "0x%08X" % int(re.search(name + r" = (\d+);", result_h).group(1))
        if not re.search(r"\| `%s` \| %s \|" % (name, expected), guide):
            faults.append(f"docs/host_guide.md: no row for {name} ({expected})")

    listed = subprocess.run(["git", "ls-files", "*.cpp", "*.h"], capture_output=True, text=True,
                            check=True).stdout.split()
    variables = set()
    for path in listed:
        if is_test(path) or path.startswith(("bench/", "fuzz/")) or not os.path.exists(path):
            continue
        text = read(path)
        variables.update(re.findall(r'getenv\("([A-Za-z_][A-Za-z0-9_]*)"\)', text))
        variables.update(re.findall(r'"(VYNHOST_[A-Z0-9_]+)"', text))
        variables.update(re.findall(r'environment\("([A-Z_][A-Z0-9_]*)"\)', text))
        if path.startswith(("src/", "include/vyn/")):
            variables.update(re.findall(r'u"%([A-Za-z][A-Za-z0-9_]*)%', text))
    for name in sorted(variables):
        if f"`{name}`" not in guide:
            faults.append(f"docs/host_guide.md: the environment variable {name} is not described")

    settings_h = read("src/SendChecker/policy_settings.h")
    for record in ("StatisticItem", "StatisticStreamItem"):
        for field in re.findall(r"ozo::Field\(&%s::\w+, \"(\w+)\"" % record, settings_h):
            if f"`{field}`" not in guide:
                faults.append(f"docs/host_guide.md: the field {record}.{field} is not described")

    for key in re.findall(r'\{"([a-z0-9_]+)", "VYNHOST_', read("refhost/config/host_config.cpp")):
        if f"| `{key}` |" not in host_doc:
            faults.append(f"docs/host.md: the settings key {key} is not in the table")

    if not os.path.exists("docs/sdk_overview.svg"):
        faults.append("docs/sdk_overview.svg is missing (dot -Tsvg docs/sdk_overview.dot)")

    for fault in faults:
        print(fault)
    print(f"docs: {len(faults)} fault(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
