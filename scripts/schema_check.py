#!/usr/bin/env python3
"""Checks docs/scenario.schema.json against the scenario files of the sources.

The schema must itself be valid; every scenario file under examples/, bench/
and tests/, every scenario in a code block of docs/scenarios.md and every
entry of tests/scenarios/accepted.jsonl must pass it; every entry of
tests/scenarios/refused.jsonl must fail it (the loader's test reads the same
two tables, so the two cannot drift apart). The hex text of each integer
range must allow exactly the values of its number form.

Usage: schema_check.py ROOT
"""
import json
import pathlib
import random
import re
import sys

from jsonschema import Draft202012Validator

# JSON files under the scanned folders that are not scenarios.
NOT_SCENARIOS = set()


def load_json(path):
    return json.loads(path.read_text(encoding="utf-8"))


def doc_scenarios(markdown):
    """The indented code blocks of the page that are JSON objects."""
    blocks, block = [], []
    for line in markdown.splitlines() + [""]:
        if line.startswith("    ") or (block and not line.strip()):
            block.append(line[4:])
            continue
        if block:
            blocks.append("\n".join(block).strip())
        block = []
    if block:
        blocks.append("\n".join(block).strip())
    # Whole scenarios only: the page also shows fragments (a few rules) and
    # transcript lines, which are not scenario files.
    scenarios = []
    for b in blocks:
        try:
            value = json.loads(b)
        except ValueError:
            continue
        if isinstance(value, dict) and ("device" in value or "devices" in value):
            scenarios.append(b)
    return scenarios


def hex_ranges(schema):
    """(name, low, high, subschema) for each integer range that also takes hex text."""
    for name, sub in schema["$defs"].items():
        branches = sub.get("anyOf", [])
        numbers = [b for b in branches if b.get("type") == "integer"]
        if len(branches) == 2 and len(numbers) == 1:
            yield name, numbers[0]["minimum"], numbers[0]["maximum"], sub


def check_hex_ranges(schema, failures):
    rng = random.Random(1)
    for name, low, high, sub in hex_ranges(schema):
        validator = Draft202012Validator(dict(sub, **{"$defs": schema["$defs"]}))
        low = max(low, 0)
        edges = {0, 1, low, high, high + 1, 0xFFFFFFFF, 0x100000000}
        edges |= {low - 1} if low > 0 else set()
        edges |= {rng.randrange(0, 0x100000000) for _ in range(500)}
        edges |= {v for v in range(0, min(high + 2, 0x2000))}
        for value in sorted(edges):
            texts = ["0x%x" % value, "0x%X" % value, "0x%08x" % value] if value >= 0 else []
            for text in texts:
                if len(text) > 10:
                    # Past 8 digits, never a hex text.
                    if validator.is_valid(text):
                        failures.append("$defs/%s takes %s" % (name, text))
                    continue
                want = low <= value <= high
                if validator.is_valid(text) != want:
                    failures.append("$defs/%s %s %s" % (name, "refuses" if want else "takes", text))


def main(root):
    root = pathlib.Path(root)
    schema = load_json(root / "docs/scenario.schema.json")
    Draft202012Validator.check_schema(schema)
    validator = Draft202012Validator(schema)
    failures = []

    def must_pass(what, scenario):
        errors = sorted(validator.iter_errors(scenario), key=lambda e: list(e.absolute_path))
        for e in errors[:3]:
            where = "/".join(str(p) for p in e.absolute_path) or "(top)"
            failures.append("%s: %s: %s" % (what, where, e.message[:200]))

    files = []
    for folder in ("examples", "bench", "tests"):
        files += sorted((root / folder).rglob("*.json"))
    files = [f for f in files if f.relative_to(root).as_posix() not in NOT_SCENARIOS]
    for f in files:
        must_pass(f.relative_to(root).as_posix(), load_json(f))

    docs = doc_scenarios((root / "docs/scenarios.md").read_text(encoding="utf-8"))
    for i, text in enumerate(docs):
        must_pass("docs/scenarios.md block %d" % (i + 1), json.loads(text))

    tables = root / "tests/scenarios"
    accepted = [json.loads(l) for l in (tables / "accepted.jsonl").read_text().splitlines() if l]
    refused = [json.loads(l) for l in (tables / "refused.jsonl").read_text().splitlines() if l]
    for entry in accepted:
        must_pass("accepted.jsonl " + entry["name"], entry["scenario"])
    for entry in refused:
        if validator.is_valid(entry["scenario"]):
            failures.append("refused.jsonl %s: the schema takes it" % entry["name"])

    check_hex_ranges(schema, failures)

    for f in failures:
        print("schema_check: " + f)
    print("schema_check: %d files, %d blocks of docs/scenarios.md, %d accepted and %d refused entries%s"
          % (len(files), len(docs), len(accepted), len(refused), ", FAILED" if failures else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
