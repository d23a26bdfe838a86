#!/usr/bin/env python3
"""The layers of src/, as the build declares them, against the README's table and the picture.

CMake writes the declared layers to <build>/layers.tsv at configure time, one line a layer from
the ground up: the folder under src/, its targets, the layers it may use (as declared) and the
layers its targets link (as built), each list separated by blanks.

  layers.py check <layers.tsv> <source dir>
      Fails, saying what differs, when the README's layer table, the folders of src/, the links
      of the layer targets or the edges of docs/layers.svg do not match the declared layers.
  layers.py dot <layers.tsv> <cmake --graphviz file>
      Prints the graph of the layer targets alone, one node a folder, for dot.
"""
import html
import re
import sys
from pathlib import Path

README_TABLE_HEADING = "| folder | target | what lives there | may use |"
NOTHING = "nothing of ours"


def read_declared(path):
    layers = []
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        folder, targets, uses, links = (line.split("\t") + ["", "", ""])[:4]
        layers.append({
            "folder": folder,
            "targets": targets.split(),
            "uses": uses.split(),
            "links": links.split(),
        })
    return layers


def read_readme_table(readme):
    """The rows of the layer table whose folder is under src/, in order."""
    lines = readme.read_text(encoding="utf-8").splitlines()
    try:
        start = lines.index(README_TABLE_HEADING)
    except ValueError:
        return None
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 4:
            rows.append({"error": f"a row without four cells: {line}"})
            continue
        folder = cells[0].strip("`")
        if not folder.startswith("src/"):
            continue
        uses = [] if cells[3] == NOTHING else [u.strip().strip("`") for u in cells[3].split(",")]
        rows.append({
            "folder": folder[len("src/"):],
            "targets": [t.strip().strip("`") for t in cells[1].split(",")],
            "uses": uses,
        })
    return rows


def svg_edges(svg):
    """The edges of a picture dot drew, as (from, to) folder names."""
    text = svg.read_text(encoding="utf-8")
    edges = set()
    for title in re.findall(r'class="edge">\s*<title>(.*?)</title>', text):
        a, _, b = html.unescape(title).partition("->")
        edges.add((a, b))
    return edges


def words(names):
    return ", ".join(names) if names else "nothing"


def check(declared_path, source_dir):
    source = Path(source_dir)
    declared = read_declared(declared_path)
    problems = []

    # Every folder of src/ is one layer, and no layer holds folders of its own.
    folders = sorted(p.name for p in (source / "src").iterdir() if p.is_dir())
    names = [layer["folder"] for layer in declared]
    for folder in folders:
        if folder not in names:
            problems.append(f"src/{folder} is a folder of src/ but no layer in CMakeLists.txt")
    for layer in declared:
        folder = source / "src" / layer["folder"]
        if not folder.is_dir():
            problems.append(f"the layer {layer['folder']} has no folder src/{layer['folder']}")
            continue
        for inner in sorted(p.name for p in folder.iterdir() if p.is_dir()):
            problems.append(f"src/{layer['folder']}/{inner} is a folder inside a layer")
    for name in set(names):
        if names.count(name) > 1:
            problems.append(f"src/{name} is declared as {names.count(name)} layers")

    # What the targets link is what the layer may use.
    for layer in declared:
        if layer["links"] != ["-"] and sorted(layer["links"]) != sorted(layer["uses"]):
            problems.append(
                f"{layer['folder']}: its targets link {words(sorted(layer['links']))}, "
                f"but it is declared to use {words(sorted(layer['uses']))}")

    # The README's table: the same layers in the same order, each with its targets and uses.
    readme = source / "README.md"
    rows = read_readme_table(readme)
    if rows is None:
        problems.append(f"README.md has no layer table (a table headed {README_TABLE_HEADING})")
        rows = []
    for row in rows:
        if "error" in row:
            problems.append(f"README.md: {row['error']}")
    rows = [row for row in rows if "error" not in row]
    table_order = [row["folder"] for row in rows]
    if table_order != names:
        problems.append("README.md lists the layers as " + words(table_order) +
                        "; CMakeLists.txt declares them from the ground up as " + words(names))
    by_folder = {row["folder"]: row for row in rows}
    for layer in declared:
        row = by_folder.get(layer["folder"])
        if row is None:
            continue
        if row["targets"] != layer["targets"]:
            problems.append(f"README.md gives src/{layer['folder']} the targets {words(row['targets'])}, "
                            f"CMakeLists.txt {words(layer['targets'])}")
        if sorted(row["uses"]) != sorted(layer["uses"]):
            extra = sorted(set(row["uses"]) - set(layer["uses"]))
            missing = sorted(set(layer["uses"]) - set(row["uses"]))
            detail = []
            if extra:
                detail.append("the table adds " + words(extra))
            if missing:
                detail.append("the table lacks " + words(missing))
            problems.append(f"README.md: what src/{layer['folder']} may use differs from "
                            f"CMakeLists.txt: " + "; ".join(detail))

    # The picture: one edge for each use.
    svg = source / "docs" / "layers.svg"
    if not svg.is_file():
        problems.append("docs/layers.svg is missing (scripts/layers.sh draws it)")
    else:
        drawn = svg_edges(svg)
        wanted = {(layer["folder"], use) for layer in declared for use in layer["uses"]}
        for a, b in sorted(wanted - drawn):
            problems.append(f"docs/layers.svg lacks the edge {a} -> {b} (run scripts/layers.sh)")
        for a, b in sorted(drawn - wanted):
            problems.append(f"docs/layers.svg has the edge {a} -> {b}, which is no use "
                            "(run scripts/layers.sh)")

    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"{len(problems)} difference(s) between the declared layers and the README, the "
              "folders or the picture", file=sys.stderr)
        return 1
    print(f"{len(declared)} layers: README.md, src/ and docs/layers.svg match CMakeLists.txt")
    return 0


def dot(declared_path, graphviz_path):
    """The graph cmake --graphviz wrote, cut down to the layer targets, one node a folder."""
    declared = read_declared(declared_path)
    folder_of = {target: layer["folder"] for layer in declared for target in layer["targets"]}
    text = Path(graphviz_path).read_text(encoding="utf-8")
    label_of = dict(re.findall(r'"(node\d+)"\s*\[\s*label\s*=\s*"([^"]*)"', text))
    edges = set()
    for a, b in re.findall(r'"(node\d+)"\s*->\s*"(node\d+)"', text):
        fa, fb = folder_of.get(label_of.get(a)), folder_of.get(label_of.get(b))
        if fa and fb and fa != fb:
            edges.add((fa, fb))
    out = ["digraph layers {",
           '  rankdir=BT;',
           '  node [shape=box, style=rounded, fontname="sans-serif", fontsize=11];',
           '  edge [color="#777777", arrowsize=0.6];']
    for layer in declared:
        label = f"src/{layer['folder']}\\n" + "\\n".join(layer["targets"])
        out.append(f'  "{layer["folder"]}" [label="{label}"];')
    for a, b in sorted(edges):
        out.append(f'  "{a}" -> "{b}";')
    out.append("}")
    print("\n".join(out))
    return 0


def main(argv):
    if len(argv) == 4 and argv[1] == "check":
        return check(argv[2], argv[3])
    if len(argv) == 4 and argv[1] == "dot":
        return dot(argv[2], argv[3])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
