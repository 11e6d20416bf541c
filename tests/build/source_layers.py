#!/usr/bin/env python3
"""Checks that every source file includes, by quoted path from the project
root, only files of its own layer and of the layers it stands on, and that
the namespaces it declares are its folder's: `lumenbrook` for base/,
`lumenbrook::<folder>` for every other folder ("/" read as "::", "-" as "_"),
or namespaces nested in that one which name no other folder (another
library's namespace may be opened to declare its names). Prints each
fault and exits 1 if there is one."""
import pathlib, re, sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()

# Each layer and the layers its files may include (itself included).
BELOW = {
    "base": {"base"},
    "platform": {"platform", "base"},
    "platform/linux": {"platform/linux", "platform", "base"},
    "shell/wire": {"shell/wire", "base"},
    "shell": {"shell", "shell/wire", "platform", "base"},
    "shell/plugins": {"shell/plugins", "shell", "shell/wire", "platform", "base"},
    "shell/gtk": {"shell/gtk", "shell/plugins", "shell", "shell/wire", "platform", "base"},
    "web-extension": {"web-extension", "shell/wire", "base"},
    "host": {"host", "shell", "shell/wire", "shell/plugins", "platform", "base"},
    "app": {"app", "host", "shell", "shell/wire", "shell/plugins", "shell/gtk", "web-extension",
            "platform", "platform/linux", "base"},
    "tools": {"tools", "host", "shell", "shell/wire", "platform", "base"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# A namespace opened or closed at the start of a line (an alias has "="
# instead of "{"); the code keeps to `}  // namespace <name>` for the close.
OPEN = re.compile(r'^namespace(?:\s+([A-Za-z_][A-Za-z_0-9:]*))?\s*\{')
CLOSE = re.compile(r'^\}\s*//\s*namespace\b')


def namespace_of(layer):
    if layer == "base":
        return "lumenbrook"
    return "lumenbrook::" + layer.replace("/", "::").replace("-", "_")


LAYER_NAMESPACES = {namespace_of(layer): layer for layer in BELOW}


def namespace_fault(relative, layer, text):
    """The first namespace of the file that is not its folder's, as a fault."""
    own = namespace_of(layer)
    opened = []  # the enclosing namespaces, innermost last; "" when anonymous
    foreign = False  # inside another library's namespace, which may end with a bare brace
    for line in text.splitlines():
        if foreign:
            foreign = not line.startswith("}")
            continue
        if CLOSE.match(line) and opened:
            opened.pop()
            continue
        found = OPEN.match(line)
        # One that closes on its own line declares another library's names.
        if not found or "}" in line[found.end():]:
            continue
        name = found.group(1) or ""
        if name and not opened and not name.startswith("lumenbrook"):
            foreign = True
            continue
        outer = next((ns for ns in reversed(opened) if ns), "")
        full = "::".join(part for part in (outer, name) if part)
        opened.append(full if name else "")
        if not name:
            continue
        if full != own and not full.startswith(own + "::"):
            return f"{relative}: namespace {full} is not its folder's ({own})"
        owner = max((ns for ns in LAYER_NAMESPACES if full == ns or full.startswith(ns + "::")), key=len)
        if LAYER_NAMESPACES[owner] != layer:
            return f"{relative}: namespace {full} names the folder {LAYER_NAMESPACES[owner]}/"
    return None


def layer_of(relative):
    folder = str(pathlib.PurePosixPath(relative).parent)
    candidates = [layer for layer in BELOW if folder == layer or folder.startswith(layer + "/")]
    return max(candidates, key=len) if candidates else None


faults = []
tops = sorted({layer.split("/")[0] for layer in BELOW})
for path in sorted(p for top in tops for p in (ROOT / top).rglob("*")):
    if path.suffix not in (".cpp", ".hpp", ".h", ".c") or not path.is_file():
        continue
    relative = path.relative_to(ROOT).as_posix()
    layer = layer_of(relative)
    if layer is None:
        continue
    text = path.read_text(errors="replace")
    if (fault := namespace_fault(relative, layer, text)) is not None:
        faults.append(fault)
    for included in INCLUDE.findall(text):
        target = layer_of(included)
        if "/" not in included or not (ROOT / included).is_file():
            faults.append(f"{relative}: \"{included}\" is not named by its path from the project root")
        elif target not in BELOW[layer]:
            faults.append(f"{relative} ({layer}) includes {included} ({target})")
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
