#!/usr/bin/env python3
"""Checks that every relative link in README.md and docs/*.md resolves.

A link resolves when its file exists (relative to the page that holds it)
and, where it names an #anchor, that file is Markdown with a heading whose
anchor is that one, made as the usual renderers make them: lower case,
punctuation other than '-' and '_' dropped, spaces turned into '-', a repeated
heading numbered -1, -2, ... Links inside code blocks and code spans are not
links. Web addresses and mail links are not checked (no network).

usage: check_links.py SOURCE_DIR
"""
import pathlib
import re
import sys

LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^ {0,3}(```|~~~)")


def prose_lines(text, spans=False):
    """The page's lines outside fenced code, with code spans blanked unless asked for."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, line if spans else re.sub(r"`+[^`]*`+", "``", line)


def anchor(heading):
    text = re.sub(r"`([^`]*)`", r"\1", heading)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)  # a link's text only
    text = re.sub(r"[^\w\- ]", "", text.strip().lower())
    return text.replace(" ", "-")


def anchors(path):
    seen = {}
    found = set()
    for _, line in prose_lines(path.read_text(encoding="utf-8"), spans=True):
        match = HEADING.match(line)
        if match:
            base = anchor(match.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
    return found


def check(root):
    pages = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    broken = []
    cache = {}
    for page in pages:
        for number, line in prose_lines(page.read_text(encoding="utf-8")):
            for match in LINK.finditer(line):
                target = match.group(1)
                if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                    continue  # http:, https:, mailto:
                name, _, fragment = target.partition("#")
                where = (page.parent / name).resolve() if name else page
                place = f"{page.relative_to(root)}:{number}: {target}"
                if not where.exists():
                    broken.append(f"{place}: no such file")
                    continue
                if fragment:
                    if where.suffix != ".md":
                        broken.append(f"{place}: an anchor in a file that is not Markdown")
                        continue
                    if where not in cache:
                        cache[where] = anchors(where)
                    if fragment not in cache[where]:
                        broken.append(f"{place}: no heading with this anchor")
    return pages, broken


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    pages, broken = check(root)
    for line in broken:
        print(line, file=sys.stderr)
    if broken:
        print(f"{len(broken)} broken links", file=sys.stderr)
        return 1
    print(f"every relative link of {len(pages)} pages resolves")
    return 0


if __name__ == "__main__":
    sys.exit(main())
