#!/usr/bin/env python3
"""Every link of Markdown documents leads somewhere.

    links.py [--within DIR] [--project URL --source DIR] FILE.md ...

A relative link (or picture) must name a file or folder that is there, inside DIR (by default the
folder the documents are in, whatever a link's ../ says), and its #anchor a heading of that file;
a link to #anchor alone, a heading of the document itself. With --project, a link to the project's
own address (URL/blob/main/PATH, URL/tree/main/PATH, or the raw address of PATH) must name a file
of the source folder, and its anchor a heading there. Other addresses are not followed.

Prints one line per broken link, "FILE:LINE: TARGET: why", and exits 1 when there is any.
"""
import argparse
import os
import re
import sys

FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
CODE_SPAN = re.compile(r"`+[^`]*`+")
# [text](target) and ![alt](target), with an optional "title" after the target.
LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")


def slug(heading):
    """The anchor a heading gets on the project's host: lower case, its punctuation dropped
    (letters, digits, '_', '-' and blanks kept, in any script), blanks as '-'."""
    text = CODE_SPAN.sub(lambda m: m.group(0).strip("`"), heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)  # a link in a heading: its text
    text = re.sub(r"<[^>]+>", "", text)
    text = re.sub(r"[^\w\- ]", "", text.lower())
    return text.replace(" ", "-")


def lines_outside_code(text):
    """(line number, line) for every line that is not in a fenced block."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, line


_anchors = {}


def anchors(path):
    """The anchors of a Markdown file's headings; a repeated heading gets -1, -2 ... as well."""
    if path not in _anchors:
        found = set()
        seen = {}
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for _, line in lines_outside_code(text):
            m = HEADING.match(line)
            if not m:
                continue
            base = slug(m.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
        _anchors[path] = found
    return _anchors[path]


def check_anchor(path, anchor):
    if not anchor:
        return None
    if not path.endswith(".md"):
        return None  # an anchor into a source file names a line on the host, not a heading
    if anchor not in anchors(path):
        return f"no heading '#{anchor}' in {os.path.basename(path)}"
    return None


def project_path(target, project):
    """The source-relative path a link to the project's own address names, or None."""
    project = project.rstrip("/")
    host_path = project.split("://", 1)[-1].split("/", 1)[-1]  # owner/name
    for prefix in (f"{project}/blob/main/", f"{project}/tree/main/",
                   f"https://raw.githubusercontent.com/{host_path}/main/"):
        if target.startswith(prefix):
            return target[len(prefix):]
    return None


def check(doc, within, project, source):
    problems = []
    here = os.path.dirname(os.path.abspath(doc))
    with open(doc, encoding="utf-8") as f:
        text = f.read()
    for number, line in lines_outside_code(text):
        for m in LINK.finditer(CODE_SPAN.sub("", line)):
            target = m.group(1)
            path, _, anchor = target.partition("#")
            why = None
            if re.match(r"^[a-z][a-z0-9+.-]*:", path):
                named = project_path(path, project) if project else None
                if named is None:
                    continue
                place = os.path.join(source, named)
                if not os.path.exists(place):
                    why = f"names {named}, which is not in the source"
                else:
                    why = check_anchor(place, anchor)
            elif not path:
                why = check_anchor(os.path.abspath(doc), anchor)
            else:
                place = os.path.normpath(os.path.join(here, path))
                if os.path.commonpath([place, within]) != within:
                    why = f"leads out of {within}"
                elif not os.path.exists(place):
                    why = "no such file"
                else:
                    why = check_anchor(place, anchor)
            if why:
                problems.append(f"{doc}:{number}: {target}: {why}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--within", help="the folder no relative link may lead out of")
    parser.add_argument("--project", help="the project's address, whose links name source files")
    parser.add_argument("--source", help="the source folder, with --project")
    parser.add_argument("docs", nargs="+")
    args = parser.parse_args()
    if bool(args.project) != bool(args.source):
        parser.error("--project and --source go together")
    within = os.path.abspath(args.within or os.path.commonpath(
        [os.path.dirname(os.path.abspath(d)) for d in args.docs]))
    problems = []
    for doc in args.docs:
        problems += check(doc, within, args.project, args.source and os.path.abspath(args.source))
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"ok: every link of {len(args.docs)} documents leads somewhere")
    return 0


if __name__ == "__main__":
    sys.exit(main())
