#!/usr/bin/env python3
"""Prints which top folders of src/ include which, and fails on a cycle.

Each folder of src/ that has a CMakeLists.txt of its own (a layer, or a part of
the platform layer) is an include root. A quoted #include is looked up beside
the including file first, then in every root; the edge goes from the including
file's top folder to the found file's. Usage: scripts/layer-graph.py [--parts]
(--parts shows the platform's parts as nodes of their own).
"""
import collections
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.normpath(os.path.join(HERE, '..', 'src'))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def node(path, parts):
    rel = os.path.relpath(path, SRC).split(os.sep)
    if parts and rel[0] == 'platform' and len(rel) > 2:
        return 'platform/' + rel[1]
    return rel[0] if len(rel) > 1 else '.'


def main():
    parts = '--parts' in sys.argv
    files = subprocess.run(['git', 'ls-files', '*.h', '*.cpp', '*.c', '*.S', '*.inc'], cwd=SRC,
                           capture_output=True, text=True, check=True).stdout.split()
    roots = sorted(d for d, _, names in os.walk(SRC)
                   if 'CMakeLists.txt' in names and d not in (SRC, os.path.join(SRC, 'platform')))
    edges = collections.Counter()
    unresolved, ambiguous = [], []
    for rel in files:
        path = os.path.join(SRC, rel)
        text = open(path, encoding='utf-8', errors='replace').read()
        for inc in INCLUDE.findall(text):
            beside = os.path.join(os.path.dirname(path), inc)
            if os.path.isfile(beside):
                found = [beside]
            else:
                found = [os.path.join(r, inc) for r in roots if os.path.isfile(os.path.join(r, inc))]
            if not found:
                unresolved.append(f'{rel}: "{inc}"')
                continue
            if len(found) > 1:
                ambiguous.append(f'{rel}: "{inc}" -> ' + ', '.join(os.path.relpath(f, SRC) for f in found))
            a, b = node(path, parts), node(found[0], parts)
            if a != b:
                edges[(a, b)] += 1

    nodes = sorted({n for e in edges for n in e} | {node(os.path.join(SRC, f), parts) for f in files})
    print(f'{len(nodes)} folders under src/ ({len(roots)} include roots)')
    for n in nodes:
        outs = sorted((b, c) for (a, b), c in edges.items() if a == n)
        print(f'  {n:<18} -> ' + (', '.join(f'{b} ({c})' for b, c in outs) or '(nothing)'))
    for line in ambiguous:
        print('ambiguous include:', line)
    # Quoted includes of no file under src/: headers the build generates (Version.h) or a
    # library's header in quotes. Only counted.
    if unresolved:
        names = collections.Counter(u.split(': ', 1)[1] for u in unresolved)
        print('quoted includes found in no root (generated or library headers): ' +
              ', '.join(f'{n} ({c})' for n, c in sorted(names.items())))

    # A cycle is a strongly connected set of more than one folder.
    graph = collections.defaultdict(set)
    for a, b in edges:
        graph[a].add(b)
    index, low, stack, on, sccs = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in graph[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                sccs.append(sorted(comp))

    for v in nodes:
        if v not in index:
            visit(v)
    if sccs:
        for comp in sccs:
            print('include cycle between:', ' '.join(comp))
        return 1
    print('no include cycle')
    return 1 if ambiguous else 0


if __name__ == '__main__':
    sys.exit(main())
