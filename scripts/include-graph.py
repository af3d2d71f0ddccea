#!/usr/bin/env python3
"""The include graph of src/ between folders.

A folder is the first one or two levels below src/ (`app`, `sources`, `convert/core`,
`util/gui`): a file directly in src/X belongs to X, one in src/X/Y or deeper to X/Y.
Prints how many #include "..." lines lead from each folder to each other one, then every
cycle between folders (each group of folders that reach each other, with one shortest round
through it).

With --check, exits 1 when there is a cycle or when a folder other than `app` includes `app`:
the window's folder sits on top, and everything else is built without it.
"""

import argparse
import collections
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCES = {".h", ".hpp", ".cpp", ".cc"}
TOP = "app"
# The folders of the pages (their core/ folders are folders of their own).
PAGES = {"sources", "settings", "convert", "preview", "help"}


def folder_of(path, src):
    parts = path.relative_to(src).parts[:-1]
    return "/".join(parts[:2]) if parts else "."


def resolve(name, including, src):
    """The file an include names: beside the including file first, then below src/."""
    for base in (including.parent, src):
        candidate = (base / name).resolve()
        if candidate.is_file() and src in candidate.parents:
            return candidate
    return None  # generated or outside the tree: not part of the graph


def include_counts(src):
    counts = collections.Counter()
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        source = folder_of(path, src)
        for name in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            target = resolve(name, path, src)
            if target is not None:
                counts[(source, folder_of(target, src))] += 1
    return counts


def groups(edges):
    """Strongly connected components with more than one folder (Tarjan's algorithm)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(edges[node]):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return sorted(found)


def shortest_round(start, edges, group):
    """A shortest path from `start` back to itself inside `group` (breadth first)."""
    previous = {}
    queue = collections.deque([start])
    while queue:
        node = queue.popleft()
        for nxt in sorted(edges[node]):
            if nxt not in group:
                continue
            if nxt == start:
                back = [node]
                while back[-1] != start:
                    back.append(previous[back[-1]])
                return back[::-1] + [start]
            if nxt not in previous:
                previous[nxt] = node
                queue.append(nxt)
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="exit 1 on a cycle, a folder other than app including app, or a page folder "
             "including another")
    parser.add_argument("--src", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent.parent / "src")
    args = parser.parse_args()
    src = args.src.resolve()

    counts = include_counts(src)
    edges = collections.defaultdict(set)
    width = max((len(name) for pair in counts for name in pair), default=0)
    print("includes between folders:")
    for (source, target), count in sorted(counts.items()):
        if source != target:
            edges[source].add(target)
            edges.setdefault(target, set())
            print(f"  {source:<{width}} -> {target:<{width}} {count:4d}")

    cycles = groups(edges)
    print("cycles between folders:" if cycles else "cycles between folders: none")
    for group in cycles:
        round_trip = shortest_round(group[0], edges, set(group))
        print(f"  {', '.join(group)}")
        print(f"    e.g. {' -> '.join(round_trip)}")

    above = sorted(source for source, target in counts if target == TOP and source != TOP)
    if above:
        print(f"folders that include {TOP}: {', '.join(above)}")

    # The pages talk to the session and the cores, never to each other.
    crossing = sorted(f"{source} -> {target}" for source, target in counts
                      if source != target and source in PAGES and target in PAGES)
    if crossing:
        print(f"pages that include other pages: {', '.join(crossing)}")

    if args.check and (cycles or above or crossing):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
