#!/usr/bin/env python3
"""Checks what `kdxctl --json` printed on standard output (read from stdin).

    kdxctl-json-check.py SCHEMA [EXIT_STATUS]
    kdxctl-json-check.py SCHEMA --log       (the lines of apply --watch --log)

It must be exactly one JSON object, valid against SCHEMA, whose exit_status is
EXIT_STATUS (the status the process ended with) and whose top-level `changed`
says whether any port's `changed` is true. Its members come in kdxctl's order:
`command` first, `error` and `exit_status` last (so that an object cut off on
the way claims no status). Prints what is wrong and exits 1, or exits 0
silently.
"""
import json
import sys

import jsonschema


def check_log(schema):
    """Each line of standard input one object of $defs/watchLog."""
    one = {"$schema": schema["$schema"], "$defs": schema["$defs"], "$ref": "#/$defs/watchLog"}
    validator = jsonschema.Draft202012Validator(one)
    problems = []
    lines = sys.stdin.buffer.read().decode("utf-8").split("\n")
    if lines[-1] != "":
        problems.append("the log does not end with a newline")
    for n, line in enumerate(lines[:-1], 1):
        try:
            doc = json.loads(line)
        except json.JSONDecodeError as e:
            problems.append(f"line {n} is not one JSON value: {e}: {line[:200]!r}")
            continue
        for error in validator.iter_errors(doc):
            where = "/".join(str(p) for p in error.absolute_path) or "(top)"
            problems.append(f"line {n}: {where}: {error.message[:300]}")
    if problems:
        print("\n".join(problems[:40]))
        return 1
    return 0


def main():
    schema_path = sys.argv[1]
    if len(sys.argv) > 2 and sys.argv[2] == "--log":
        with open(schema_path, encoding="utf-8") as f:
            return check_log(json.load(f))
    status = int(sys.argv[2]) if len(sys.argv) > 2 else None
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    text = sys.stdin.buffer.read()
    problems = []
    try:
        doc = json.loads(text.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        # json.loads refuses anything after the one value: "Extra data".
        print(f"standard output is not exactly one JSON value: {e}\n---\n{text[:2000]!r}")
        return 1
    if not isinstance(doc, dict):
        print(f"standard output is a JSON {type(doc).__name__}, not an object")
        return 1
    order = [k for k, _ in json.loads(text.decode("utf-8"), object_pairs_hook=lambda pairs: pairs)]
    if order[:1] != ["command"] or order[-2:] != ["error", "exit_status"]:
        problems.append(f"members in the order {order}: command is to be first, "
                        "error and exit_status last")
    validator = jsonschema.Draft202012Validator(schema)
    for error in sorted(validator.iter_errors(doc), key=lambda e: list(e.path)):
        where = "/".join(str(p) for p in error.absolute_path) or "(top)"
        problems.append(f"{where}: {error.message[:300]}")
        # A oneOf names no branch; say what each branch found wrong.
        for sub in error.context or []:
            subwhere = "/".join(str(p) for p in sub.absolute_path) or "(top)"
            problems.append(f"  {subwhere}: {sub.message[:300]}")
    if status is not None and doc.get("exit_status") != status:
        problems.append(f"exit_status is {doc.get('exit_status')!r}, the process ended with {status}")
    ports = doc.get("ports")
    if "changed" in doc and isinstance(ports, list):
        anyChanged = any(isinstance(p, dict) and p.get("changed") is True for p in ports)
        if doc["changed"] != anyChanged:
            problems.append(f"changed is {doc['changed']!r} but the ports say {anyChanged!r}")
    if problems:
        print("\n".join(problems[:40]))
        print("---")
        print(json.dumps(doc, indent=2)[:4000])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
