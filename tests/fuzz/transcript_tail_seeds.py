#!/usr/bin/env python3
"""Writes a seed for the transcript-tail fuzz target into the folder given: a transcript just longer
than the 128 KiB tail, whose cut falls inside a line and inside a character, with a question and a
tool call after it."""
import json
import os
import sys

TAIL_BYTES = 131072
folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
end = [
    {"type": "assistant", "timestamp": "2026-01-02T03:04:05Z", "message": {"model": "m", "content": [
        {"type": "tool_use", "id": "t1", "name": "Bash", "input": {"command": "ls ~/é"}}]}},
    {"type": "assistant", "timestamp": "2026-01-02T03:04:06Z", "message": {"content": [
        {"type": "tool_use", "id": "t2", "name": "AskUserQuestion", "input": {"questions": [
            {"question": "Which?", "header": "H", "multiSelect": False,
             "options": [{"label": "A"}, {"label": "B"}]}]}}]}},
]
tail = "".join(json.dumps(e, ensure_ascii=False) + "\n" for e in end).encode()
filler_line = json.dumps({"type": "user", "message": {"role": "user", "content": "ü" * 60}}, ensure_ascii=False)
body = b""
while len(body) + len(tail) <= TAIL_BYTES + 7:
    body += (filler_line + "\n").encode()
with open(os.path.join(folder, "boundary.jsonl"), "wb") as out:
    out.write(body + tail)
