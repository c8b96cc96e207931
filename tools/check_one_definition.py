#!/usr/bin/env python3
"""Lists every class or struct that two source files define under the same name.

The program links all its folders into one process. Two definitions of one class with external
linkage (at namespace scope, outside an anonymous namespace) break C++'s one-definition rule: the
linker keeps one set of inline members and virtual tables, so callers of the other get code that
was compiled for a different layout. Nothing warns about it at build time. Classes nested in
another class or a function, and those in anonymous namespaces, are not looked at. Test code
(tests/, fuzz/) is not checked.

Usage: check_one_definition.py <repository root>
Exit status 0 when every name is defined once, 1 otherwise (each name and its files printed).
"""
import pathlib
import re
import sys

FOLDERS = ["host", "vane", "keltrin2", "ktr_server_sync", "guard_tour_feature", "corvitag_ble", "tools"]
SKIPPED_FOLDERS = {"tests", "fuzz"}
TOKEN = re.compile(r"[A-Za-z_]\w*|::|[{};:<>(),=\[\]]")
KEYWORDS = {"final", "alignas"}


def strip_code(text):
    """The text without comments, string and character literals and preprocessor lines."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A directive runs to the end of its line, with its continuations.
            while i < n and text[i] != "\n":
                i += 2 if text[i] == "\\" else 1
            continue
        if c == "\n":
            out.append(c)
            line_start = True
            i += 1
            continue
        if not c.isspace():
            line_start = False
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
            out.append(" ")
        elif c == "R" and i + 1 < n and text[i + 1] == '"' and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            paren = text.find("(", i + 2)
            delimiter = ")" + text[i + 2:paren] + '"'
            end = text.find(delimiter, paren)
            i = n if end < 0 else end + len(delimiter)
            out.append('""')
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append('""')
        else:
            out.append(c)
            i += 1
    return "".join(out)


def definitions(text):
    """(namespace, class name) of every class defined at namespace scope outside anonymous ones."""
    tokens = TOKEN.findall(strip_code(text))
    found = []
    scopes = []  # each: ("namespace", name) with name None when anonymous, or ("block", None)
    pending = None  # what the next "{" opens
    i = 0
    while i < len(tokens):
        token = tokens[i]
        if token == "namespace":
            names = []
            j = i + 1
            while j < len(tokens) and tokens[j] not in ("{", ";", "="):
                if tokens[j] != "::" and tokens[j] != "inline":
                    names.append(tokens[j])
                j += 1
            if j < len(tokens) and tokens[j] == "{":
                pending = ("namespace", "::".join(names) if names else None)
            i = j
            continue
        if token in ("class", "struct") and (i == 0 or tokens[i - 1] not in ("enum", "friend", "<", ",")):
            # The name, then whatever comes before the body or the end of the declaration.
            j = i + 1
            while j < len(tokens) and (tokens[j] in KEYWORDS or tokens[j] == "["):
                j += 1
            name = tokens[j] if j < len(tokens) else ""
            if j + 1 < len(tokens) and tokens[j + 1] == "::":
                # Outer::Inner: a member class defined out of its class.
                name = ""
            k = j + 1
            while k < len(tokens) and tokens[k] not in ("{", ";", "(", "=", ">", ")"):
                k += 1
            if k < len(tokens) and tokens[k] == "{" and re.match(r"[A-Za-z_]\w*$", name):
                outer = all(kind == "namespace" for kind, _ in scopes)
                anonymous = any(kind == "namespace" and scope is None for kind, scope in scopes)
                if outer and not anonymous:
                    namespace = "::".join(scope for _, scope in scopes if scope)
                    found.append((namespace, name))
                pending = ("block", None)
                i = k
                continue
        if token == "{":
            scopes.append(pending or ("block", None))
            pending = None
        elif token == "}":
            if scopes:
                scopes.pop()
        elif token == ";":
            pending = None
        i += 1
    return found


def main(root):
    root = pathlib.Path(root)
    where = {}
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp") or not path.is_file():
                continue
            if SKIPPED_FOLDERS.intersection(path.relative_to(root).parts):
                continue
            for namespace, name in definitions(path.read_text(errors="replace")):
                where.setdefault((namespace, name), set()).add(str(path.relative_to(root)))
    status = 0
    for (namespace, name), files in sorted(where.items()):
        if len(files) > 1:
            status = 1
            print(f"{namespace}::{name} is defined in " + ", ".join(sorted(files)))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
