"""Python's subprocess.run(capture_output=True) side of bench/runner_bench.sh."""
import subprocess
import sys

if len(sys.argv) == 4 and sys.argv[1] == "spawn":
    for _ in range(int(sys.argv[2])):
        subprocess.run([sys.argv[3]], capture_output=True, check=True)
elif len(sys.argv) == 4 and sys.argv[1] == "drain":
    done = subprocess.run(sys.argv[2:], capture_output=True, check=True)
    print(f"kept {len(done.stdout)} + {len(done.stderr)} bytes")
else:
    sys.exit("usage: runner_driver.py spawn N PROGRAM | drain PROGRAM ARG")
