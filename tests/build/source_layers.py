#!/usr/bin/env python3
"""Checks that every source file includes, by quoted path from the project
root, only files of its own layer and of the layers it stands on. Prints each
include that breaks the rule and exits 1 if there is one."""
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
    for included in INCLUDE.findall(path.read_text(errors="replace")):
        target = layer_of(included)
        if "/" not in included or not (ROOT / included).is_file():
            faults.append(f"{relative}: \"{included}\" is not named by its path from the project root")
        elif target not in BELOW[layer]:
            faults.append(f"{relative} ({layer}) includes {included} ({target})")
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
