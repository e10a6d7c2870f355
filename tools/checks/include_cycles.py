#!/usr/bin/env python3
"""Finds include cycles between modules.

A module is a folder with its own CMakeLists.txt (the library built there);
a file belongs to the nearest such folder above it. Files under a tests/ or
testing/ folder form a module of their own: test programs and test helpers
stand above the library they exercise. Only includes written with quotes and
found from the repository root count.

Prints each cycle with one include that ties each step, and exits 1 when
there is any.

usage: include_cycles.py [REPO_ROOT]
"""

import os
import re
import sys

SKIP_DIRS = {".git", "build", "node_modules"}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def module_of(path, cmake_dirs):
    parts = path.split("/")[:-1]
    for marker in ("tests", "testing"):
        if marker in parts:
            return "/".join(parts[: parts.index(marker) + 1])
    while parts:
        folder = "/".join(parts)
        if folder in cmake_dirs:
            return folder
        parts.pop()
    return "."


def scan(root):
    cmake_dirs = set()
    sources = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d not in SKIP_DIRS and not d.startswith("build")]
        rel = os.path.relpath(folder, root)
        rel = "" if rel == "." else rel
        if "CMakeLists.txt" in files and rel:
            cmake_dirs.add(rel)
        sources += [os.path.join(rel, f) for f in files if f.endswith(SOURCE_SUFFIXES)]
    edges = {}
    for path in sources:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        src = module_of(path, cmake_dirs)
        for target in INCLUDE.findall(text):
            if not os.path.isfile(os.path.join(root, target)):
                continue
            dst = module_of(target, cmake_dirs)
            if dst != src:
                edges.setdefault(src, {}).setdefault(dst, (path, target))
    return edges


def cycles(edges):
    """Strongly connected components of more than one module (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        work = [(v, iter(sorted(edges.get(v, {}))))]
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        while work:
            node, it = work[-1]
            advanced = False
            for w in it:
                if w not in index:
                    index[w] = low[w] = counter[0]
                    counter[0] += 1
                    stack.append(w)
                    on_stack.add(w)
                    work.append((w, iter(sorted(edges.get(w, {})))))
                    advanced = True
                    break
                if w in on_stack:
                    low[node] = min(low[node], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    component.append(w)
                    if w == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))

    nodes = set(edges) | {d for targets in edges.values() for d in targets}
    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return found


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
    edges = scan(root)
    found = cycles(edges)
    for component in found:
        members = set(component)
        print("include cycle between modules: " + ", ".join(component))
        for src in component:
            for dst, (path, target) in sorted(edges.get(src, {}).items()):
                if dst in members:
                    print(f"  {src} -> {dst}: {path} includes {target}")
    if found:
        return 1
    print("no include cycle between modules")
    return 0


if __name__ == "__main__":
    sys.exit(main())
