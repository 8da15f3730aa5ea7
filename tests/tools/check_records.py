"""Checks JSON Lines against the record schema: every line must be valid.

    python3 -B check_records.py SCHEMA FILE...

Exits 0 when every line of every FILE is valid, 1 with each invalid line named otherwise.
"""
import json
import sys

import jsonschema


def main():
    schema = json.load(open(sys.argv[1]))
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    bad = 0
    lines = 0
    for path in sys.argv[2:]:
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                lines += 1
                for error in validator.iter_errors(json.loads(line)):
                    bad += 1
                    print(f"{path}:{number}: {error.json_path}: {error.message}")
    if lines == 0:
        print("check_records: no records to check")
        return 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
