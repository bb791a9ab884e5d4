#!/usr/bin/env python3
"""Writes the expected "tools/list" result from the catalog's Markdown tables.

Usage: catalog_from_tables.py DOCUMENT.md > tools_list.expected.json
(run once; the output is committed beside catalog_test.cpp and hand-checked)

This is deliberately a second, independent route to the catalog: it reads the
human-facing tool tables (one bold paragraph per tool, then its argument
table) instead of the C++ definitions, so a transcription slip on either side
shows up as a byte difference in the golden-file test.

Paragraph shape:  **`name`** (position N; ...): "description"
Argument table:   | Argument | Type | Required | Default | Allowed values | Description |
Nested table:     "Properties of `arg`:" followed by | Property | Type |
A tool without an argument table (marked "No arguments.") gets {"type":"object"}.
"""

import json
import re
import sys

TOOL_RE = re.compile(r'^\*\*`([a-z0-9_]+)`\*\* \(position (\d+);[^)]*\): "(.*)"$')
NESTED_RE = re.compile(r'^Properties of `([a-z0-9_]+)`:$')
REQUIRED_RE = re.compile(r'^The "required" array is (\[.*?\]), in this order\.')


def cells(line):
    return [c.strip() for c in line.strip().strip('|').split('|')]


def unquote(text):
    if not (len(text) >= 2 and text[0] == '"' and text[-1] == '"'):
        raise ValueError(f"expected a quoted text: {text!r}")
    return text[1:-1]


def property_schema(type_cell, default_cell, enum_cell, desc_cell):
    schema = {}
    enum = json.loads("[" + enum_cell + "]") if enum_cell else None
    if type_cell == "array of string":
        schema["type"] = "array"
        schema["items"] = {"type": "string"}
        if enum:
            schema["items"]["enum"] = enum
    else:
        schema["type"] = type_cell
        if enum:
            schema["enum"] = enum
    if default_cell:
        schema["default"] = json.loads(default_cell)
    if desc_cell:
        schema["description"] = unquote(desc_cell)
    return schema


def parse(lines):
    tools = {}
    current = None   # (position, definition, stated required order or None)
    table = None     # "args" or ("nested", name)
    for raw in lines:
        line = raw.rstrip("\n")
        m = TOOL_RE.match(line)
        if m:
            name, position, description = m.group(1), int(m.group(2)), m.group(3)
            if position in tools:
                raise ValueError(f"position {position} given twice")
            current = {"name": name, "description": description,
                       "inputSchema": {"type": "object"}, "_required": [], "_stated": None}
            tools[position] = current
            table = None
            continue
        if current is None:
            continue
        if line.startswith("**") or line.startswith("#"):
            current = None
            continue
        n = NESTED_RE.match(line)
        if n:
            table = ("nested", n.group(1))
            continue
        r = REQUIRED_RE.match(line)
        if r:
            current["_stated"] = json.loads(r.group(1))
            continue
        if not line.startswith("|"):
            if line.strip():
                table = None
            continue
        row = cells(line)
        if row[0] in ("Argument", "Property") or set(row[0]) <= set("-"):
            if row[0] == "Argument":
                table = "args"
            continue
        schema = current["inputSchema"]
        if table == "args":
            arg, type_cell, required, default, enum, desc = row
            arg = arg.strip("`")
            props = schema.setdefault("properties", {})
            if arg in props:
                raise ValueError(f"{current['name']}: {arg} listed twice")
            props[arg] = property_schema(type_cell, default, enum, desc)
            if required == "yes":
                current["_required"].append(arg)
            elif required != "no":
                raise ValueError(f"{current['name']}: bad Required cell {required!r}")
        elif isinstance(table, tuple):
            arg = table[1]
            nested_name, nested_type = row
            outer = schema["properties"][arg]
            outer.setdefault("properties", {})[nested_name.strip("`")] = {"type": nested_type}
        else:
            raise ValueError(f"{current['name']}: table row outside a known table: {line!r}")

    positions = sorted(tools)
    if positions != list(range(1, len(positions) + 1)):
        raise ValueError(f"positions are not 1..N: {positions}")
    result = []
    for p in positions:
        t = tools[p]
        required, stated = t.pop("_required"), t.pop("_stated")
        if stated is not None and stated != required:
            raise ValueError(f"{t['name']}: stated required order {stated} != table order {required}")
        if required:
            t["inputSchema"]["required"] = required
        result.append(t)
    return result


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        tools = parse(f)
    sys.stdout.write(json.dumps({"tools": tools}, ensure_ascii=False, sort_keys=True,
                                separators=(",", ":")))
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
