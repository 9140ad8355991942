"""Runs programs on request and times them from exec to exit, from inside the
measured programs' own /tmp. Reads one JSON array (argv) per line; answers one
JSON object per line: start (CLOCK_MONOTONIC seconds), wall seconds, exit
status and the program's peak resident memory in KiB. Each program is started
by the spawn helper given as the first argument, so that its peak memory does
not start from this interpreter's."""

import json
import subprocess
import sys

spawn = sys.argv[1]
for line in sys.stdin:
    argv = json.loads(line)
    done = subprocess.run([spawn, *argv], stdout=subprocess.PIPE, check=True)
    sys.stdout.write(done.stdout.decode())
    sys.stdout.flush()
