#!/usr/bin/env python3
"""Runs the clipboard page in the real program under a private Xvfb display.

    clipboard_test.py --host <program built with clipboard_web/> --paste-tool <paste_image>

The program starts in a fresh folder holding big.png, an 8192 x 8192 PNG
whose pixel (x, y) is red x mod 256, green y mod 256, blue 64 and opaque.
When the page has put an image on the clipboard it writes
paste-request-N.json ({"width", "height"}); the paste tool then pastes the
image as another program does, and its verdict goes back to the page in
paste-result-N.json ({"ok", "detail"}). When the page writes
offer-request.json ({"width", "height"}), the tool puts an image of the
page's pattern on the clipboard as another program, and the driver writes
offer-ready.json; the tool ends when the page writes offer-done.json. The page
(clipboard_web/clipboard_page.js) writes clipboard-report.json and quits;
the test passes when the program exits with code 0 and every check of the
report is ok.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_host_test import (  # noqa: E402
    driver_options, finish, host_environment, private_display, read_checks, run_program)

SIDE = 8192


def write_png(path):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = [b"\0" + b"".join(bytes((x, green, 64, 255)) for x in range(256)) * (SIDE // 256) for green in range(256)]
    compressor = zlib.compressobj(1)
    parts = []
    for y in range(SIDE):
        parts.append(compressor.compress(rows[y & 255]))
    parts.append(compressor.flush())
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", SIDE, SIDE, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", b"".join(parts)))
        out.write(chunk(b"IEND", b""))


def serve_offer(work, host, env, paste_tool):
    """Has another program offer an image on the clipboard while the page reads it."""
    with open(os.path.join(work, "offer-request.json"), encoding="utf-8") as request_file:
        size = json.load(request_file)
    peer = subprocess.Popen([paste_tool, "--offer", str(size["width"]), str(size["height"])], env=env,
                            stdout=subprocess.PIPE, text=True)
    try:
        line = peer.stdout.readline().strip()
        ready = os.path.join(work, "offer-ready.json")
        with open(ready + ".part", "w", encoding="utf-8") as out:
            json.dump({"ok": line == "offered", "detail": line}, out)
        os.rename(ready + ".part", ready)
        while host.poll() is None and not os.path.exists(os.path.join(work, "offer-done.json")):
            time.sleep(0.05)
    finally:
        peer.terminate()
        peer.wait()


def serve_pastes(work, host, env, paste_tool):
    """Pastes the page's images while the program runs, and offers one."""
    n = 0
    offered = False
    while host.poll() is None:
        if not offered and os.path.exists(os.path.join(work, "offer-request.json")):
            offered = True
            serve_offer(work, host, env, paste_tool)
        request = os.path.join(work, f"paste-request-{n}.json")
        if not os.path.exists(request):
            time.sleep(0.05)
            continue
        with open(request, encoding="utf-8") as request_file:
            size = json.load(request_file)
        pasted = subprocess.run([paste_tool, str(size["width"]), str(size["height"])], env=env,
                                capture_output=True, text=True, timeout=600)
        result = os.path.join(work, f"paste-result-{n}.json")
        with open(result + ".part", "w", encoding="utf-8") as out:
            json.dump({"ok": pasted.returncode == 0, "detail": (pasted.stdout + pasted.stderr).strip()}, out)
        os.rename(result + ".part", result)
        n += 1


def main():
    options = driver_options("paste-tool")
    work = tempfile.mkdtemp(prefix="lumenbrook-clipboard-")
    write_png(os.path.join(work, "big.png"))
    with private_display() as (_, display):
        env = host_environment(work, display)
        failures = run_program([options.host], work, env,
                               lambda host, failures: serve_pastes(work, host, env, options.paste_tool), 600)
    error = os.path.join(work, "clipboard-error.json")
    if os.path.exists(error):
        with open(error, encoding="utf-8") as report:
            failures.append("the page failed: " + report.read())
    read_checks(os.path.join(work, "clipboard-report.json"), failures)
    return finish(failures, work, options.keep)


if __name__ == "__main__":
    sys.exit(main())
