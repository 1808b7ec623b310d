#!/usr/bin/env python3
"""Writes seeds nested far deeper than the JSON reader takes into the folder given, shaped for the fuzz
target the folder is named after: a value of some 25,000 levels (within the runs' 64 KiB inputs) where
that target reads JSON. Copying such a value, comparing or writing it recurses once per level and would
overflow the stack; the reader must refuse it instead."""
import os
import sys

LEVELS = 25_000
MAX_INPUT = 65_536
folder = sys.argv[1]
target = os.path.basename(os.path.normpath(folder))
os.makedirs(folder, exist_ok=True)


def arrays(levels=LEVELS, inner="1"):
    return "[" * levels + inner + "]" * levels


def objects(levels=2_500, inner="1"):
    return '{"":' * levels + inner + "}" * levels


RS = "\x1e"  # the targets' piece separator
US = "\x1f"  # a row's message and part documents apart
seeds = {
    "bridge_message": [
        '{"id":7,"cmd":"set_config","args":{"a":' + arrays() + "}}",
        '{"id":8,"cmd":"send_text","args":' + objects() + "}",
    ],
    "command_args": ["\x00" + '{"a":' + arrays() + "}", "\x03" + objects()],
    "daemon_files": [
        RS + RS + '{"workers":{"3f2a9c1b":' + arrays() + "}}" + RS + objects(),
        RS + RS + objects(inner='{"workers":{"3f2a9c1b":{"ptySock":"s"}}}'),
    ],
    "daemon_reply": ["\xff" + '{"ok":false,"error":' + arrays() + "}\n"],
    "session_registry": ['{"sessionId":"a","pid":1,"x":' + arrays() + "}" + RS + objects()],
    "settings": ['{"name":"a","coverApps":' + arrays() + "}"],
    "transcript_tail": ['{"type":"assistant","message":{"content":' + arrays() + "}}\n"],
    "codex_head": ['{"type":"session_meta","payload":' + objects() + "}\n"],
    "opencode_rows": ['{"role":"user","x":' + arrays() + "}" + US + '{"type":"text","text":"hi"}'],
}
for n, seed in enumerate(seeds.get(target, [])):
    assert len(seed) <= MAX_INPUT, (target, n, len(seed))
    with open(os.path.join(folder, f"deep_{n}"), "wb") as out:
        out.write(seed.encode("latin-1"))
