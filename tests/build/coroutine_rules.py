#!/usr/bin/env python3
"""Source check of the coroutine rules of core/task.h and of catch-alls.

Usage: coroutine_rules.py [--awaits-only] DIR...  Prints each place that
breaks a rule as FILE:LINE: rule, and exits 1 when there is one.
--awaits-only leaves out the catch-all rule (for code outside src/).

 - No braced initialiser inside a co_await expression (GCC 12 destroys an
   aggregate temporary twice or frees it wrongly).
 - No lambda in a co_await expression that captures anything by value but
   `this` (its captures are destroyed twice).
 - No co_await in an if condition (GCC 12 traps there, or takes the wrong
   branch); an init-statement is fine.
 - Every catch (...) hands OwnerGone on: it calls swallowed() or
   rethrowIfOwnerGone(), rethrows, or keeps std::current_exception() (or a
   comment in it says where OwnerGone went).
"""
import pathlib
import re
import sys


def blank(text):
    """The text with comments and literals replaced by spaces (lines kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i)
            j = end + len(m.group(1)) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:j]))
            i = j
        elif c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (j - i - 1) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def matching(code, i):
    """Index just past the bracket that closes the one at i."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    stack = [pairs[code[i]]]
    j = i + 1
    while j < len(code) and stack:
        if code[j] in pairs:
            stack.append(pairs[code[j]])
        elif code[j] in ")]}":
            stack.pop()
        j += 1
    return j


def before(code, i):
    """The code just before i, without white space."""
    return code[:i].rstrip()


def lambda_at(code, i):
    """Whether the [ at i opens a lambda's capture list."""
    prev = before(code, i)
    return not prev or prev[-1] in "(,={;&|!?:<" or prev.endswith("return")


def awaited_problems(code, start):
    """Problems of the co_await expression that starts at start."""
    problems = []
    depth = 0
    i = start + len("co_await")
    while i < len(code):
        c = code[i]
        if c in ";" and depth == 0:
            break
        if c == "[" and lambda_at(code, i):
            end = matching(code, i)
            captures = [x.strip() for x in code[i + 1:end - 1].split(",") if x.strip()]
            if any(x != "this" and not x.startswith("&") for x in captures):
                problems.append((i, "a lambda in a co_await expression captures by value"))
            # Skip the parameters and the body: they are code of their own.
            j = end
            while j < len(code) and code[j] != "{":
                j = matching(code, j) if code[j] == "(" else j + 1
            i = matching(code, j)
            continue
        if c == "{":
            problems.append((i, "a braced initialiser in a co_await expression"))
            i = matching(code, i)
            continue
        if c in "([":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                break
            depth -= 1
        i += 1
    return problems


def if_problems(code):
    for m in re.finditer(r"\bif\s*(constexpr\s*)?\(", code):
        open_at = m.end() - 1
        end = matching(code, open_at)
        inside = code[open_at + 1:end - 1]
        # The condition is what follows a top-level init-statement.
        depth, cut = 0, 0
        for k, c in enumerate(inside):
            if c in "([{":
                depth += 1
            elif c in ")]}":
                depth -= 1
            elif c == ";" and depth == 0:
                cut = k + 1
        at = inside.find("co_await", cut)
        if at >= 0 and re.match(r"co_await\b", inside[at:]):
            yield open_at + 1 + at, "co_await in an if condition"


def catch_problems(code, text):
    for m in re.finditer(r"\bcatch\s*\(\s*\.\.\.\s*\)\s*\{", code):
        end = matching(code, m.end() - 1)
        body = code[m.end():end]
        # A comment in the handler that names OwnerGone says where it went.
        if "OwnerGone" in text[m.end():end]:
            continue
        if not re.search(r"\bswallowed\s*\(|\brethrowIfOwnerGone\s*\(|\bthrow\s*;|std::current_exception\s*\(", body):
            yield m.start(), "a catch (...) that does not hand OwnerGone on"


def check(path, catches):
    text = path.read_text()
    code = blank(text)
    awaits = [m.start() for m in re.finditer(r"\bco_await\b", code) if not before(code, m.start()).endswith("operator")]
    found = [(i, why) for start in awaits for i, why in awaited_problems(code, start)]
    found += list(if_problems(code))
    if catches:
        found += list(catch_problems(code, text))
    return sorted((code.count("\n", 0, i) + 1, why) for i, why in found)


def main(args):
    catches = "--awaits-only" not in args
    roots = [a for a in args if a != "--awaits-only"]
    bad = 0
    for root in roots:
        root = pathlib.Path(root)
        # A file named on its own is checked whatever its name.
        paths = [root] if root.is_file() else sorted(p for p in root.rglob("*") if p.suffix in (".cc", ".h"))
        for path in paths:
            for line, why in check(path, catches):
                print(f"{path}:{line}: {why}")
                bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
