#!/usr/bin/env python3
"""Every fenced C block (```c) of the given Markdown files is an excerpt of the example game: each
of its lines stands in the example, in the same order (indentation aside). A line that is only
`/* ... */` stands for lines left out; blank lines do not count. A folder stands for its *.md files.
Each line that the example lacks, or has only before the line above it, is named.

  check_doc_excerpts.py --example examples/game/tv_game.c README.md docs
  check_doc_excerpts.py --self-test
"""
import argparse
import glob
import os
import re
import sys

ELISION = "/* ... */"
OPENING = re.compile(r"^\s*```c\s*$")
CLOSING = re.compile(r"^\s*```\s*$")


def c_blocks(text):
    """(line number of the block's first line, its lines) for each ```c block."""
    blocks, block, start = [], None, 0
    for number, line in enumerate(text.splitlines(), 1):
        if block is None:
            if OPENING.match(line):
                block, start = [], number + 1
        elif CLOSING.match(line):
            blocks.append((start, block))
            block = None
        else:
            block.append(line)
    if block is not None:
        blocks.append((start, block))
    return blocks


def stray_lines(block_start, block, example):
    """What is wrong with one block: (its line number, why) for each line not in order."""
    problems, at = [], 0
    for offset, line in enumerate(block):
        wanted = line.strip()
        if wanted == "" or wanted == ELISION:
            continue
        found = next((i for i in range(at, len(example)) if example[i] == wanted), None)
        if found is None:
            why = "is the example's only before the line above it" if wanted in example else "is not in the example"
            problems.append((block_start + offset, f"{why}: {wanted}"))
            continue
        at = found + 1
    return problems


def check(documents, example_text):
    """'name:line: why' for each stray line of the ```c blocks of documents ((name, text) pairs)."""
    example = [line.strip() for line in example_text.splitlines()]
    problems = []
    for name, text in documents:
        for start, block in c_blocks(text):
            problems += [f"{name}:{number}: {why}" for number, why in stray_lines(start, block, example)]
    return problems


def markdown_files(paths):
    files = []
    for path in paths:
        files += sorted(glob.glob(os.path.join(path, "*.md"))) if os.path.isdir(path) else [path]
    return files


SELF_TEST_EXAMPLE = """static int set_up(Tv* tv) {
    TvError e = tv_make_names(GAME_TAG, block, lock, sizeof block);
    if (e == TV_OK) e = tv_session_create(block, lock, &tv->session);
    /* ... */
    if (e == TV_OK) e = tv_session_fill_header(tv->session);
    return e;
}
"""


def self_test():
    fence = "```"
    rows = [
        ("in order, indented otherwise", "TvError e = tv_make_names(GAME_TAG, block, lock, sizeof block);\n"
         "        if (e == TV_OK) e = tv_session_fill_header(tv->session);\n", []),
        ("a line cut short", "tv_make_names(GAME_TAG, block, lock, sizeof block);\n", ["3: is not in"]),
        ("elided, with a blank line", "TvError e = tv_make_names(GAME_TAG, block, lock, sizeof block);\n\n/* ... */\nreturn e;\n", []),
        ("out of order", "if (e == TV_OK) e = tv_session_fill_header(tv->session);\n"
         "if (e == TV_OK) e = tv_session_create(block, lock, &tv->session);\n", ["4: is the example's only before"]),
        ("another argument", "if (e == TV_OK) e = tv_session_create(block, lock, &session);\n", ["3: is not in"]),
        ("two strays, each named", "return 0;\nreturn e;\nreturn 1;\n", ["3: is not in", "5: is not in"]),
    ]
    failures = []
    for label, body, expected in rows:
        document = f"Text.\n{fence}c\n{body}{fence}\n\n{fence}sh\nnot C\n{fence}\n"
        got = check([("doc.md", document)], SELF_TEST_EXAMPLE)
        if len(got) != len(expected) or any(want not in line for want, line in zip(expected, got)):
            failures.append(f"{label}: expected {expected}, got {got}")
    # Each block is an excerpt of its own, from the example's first line on.
    two = f"{fence}c\nreturn e;\n{fence}\n{fence}c\nstatic int set_up(Tv* tv) {{\n{fence}\n"
    if check([("two.md", two)], SELF_TEST_EXAMPLE):
        failures.append("two blocks: the second was read after the first")
    unclosed = f"{fence}c\nreturn 2;\n"
    if len(check([("open.md", unclosed)], SELF_TEST_EXAMPLE)) != 1:
        failures.append("a block without its closing fence was not checked")
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--example")
    parser.add_argument("--self-test", action="store_true")
    parser.add_argument("paths", nargs="*")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if not args.example or not args.paths:
        parser.error("--example and at least one Markdown file or folder are needed")
    with open(args.example, encoding="utf-8") as f:
        example_text = f.read()
    documents = []
    for path in markdown_files(args.paths):
        with open(path, encoding="utf-8") as f:
            documents.append((os.path.relpath(path), f.read()))
    problems = check(documents, example_text)
    for problem in problems:
        print(problem)
    blocks = sum(len(c_blocks(text)) for _, text in documents)
    print(f"{blocks} C blocks in {len(documents)} files, {len(problems)} lines not in {args.example}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
