"""Runs programs on request and times them from exec to exit, from inside the
measured programs' own /tmp. Reads one JSON array (argv) per line; answers one
JSON object per line: start (CLOCK_MONOTONIC seconds), wall seconds, exit
status and the child's peak resident memory in KiB."""

import json
import os
import sys
import time

for line in sys.stdin:
    argv = json.loads(line)
    start = time.monotonic()
    pid = os.posix_spawn(argv[0], argv, os.environ)
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    print(json.dumps({"start": start, "wall": wall, "status": os.waitstatus_to_exitcode(status),
                      "maxrss_kib": usage.ru_maxrss}), flush=True)
