"""Judges command argument schemas with python3-jsonschema (draft-07).

Reads {"schemas": {name: schema}, "instances": [[name, instance], ...]} from
the file named first and writes {"schema_errors": {name: text}, "valid":
[bool, ...]} to the file named second.
"""
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        job = json.load(f)
    errors = {}
    validators = {}
    for name, schema in job["schemas"].items():
        try:
            jsonschema.Draft7Validator.check_schema(schema)
            validators[name] = jsonschema.Draft7Validator(schema)
        except jsonschema.exceptions.SchemaError as e:
            errors[name] = e.message
    valid = []
    for name, instance in job["instances"]:
        v = validators.get(name)
        valid.append(bool(v is not None and v.is_valid(instance)))
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump({"schema_errors": errors, "valid": valid}, f)


if __name__ == "__main__":
    main()
