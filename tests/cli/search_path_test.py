#!/usr/bin/python3
"""Each program given finds its libraries only in named folders: the loader,
asked to list a program's libraries, tries no path relative to the working
folder (a library planted where the program is started must not load).
usage: search_path_test.py PROGRAM..."""
import os, subprocess, sys, tempfile

failed = False
with tempfile.TemporaryDirectory() as cwd:
    for program in sys.argv[1:]:
        env = dict(os.environ, LD_TRACE_LOADED_OBJECTS='1', LD_DEBUG='libs')
        env.pop('LD_LIBRARY_PATH', None)
        run = subprocess.run([program], cwd=cwd, env=env, capture_output=True, text=True, timeout=60)
        tried = [line.split('trying file=', 1)[1].strip()
                 for line in (run.stdout + run.stderr).splitlines() if 'trying file=' in line]
        relative = [path for path in tried if not path.startswith('/')]
        if not tried:
            print(f'{program}: the loader reported no search (LD_DEBUG unavailable?)')
            failed = True
        elif relative:
            print(f'{program}: tries {len(relative)} paths in the working folder, first {relative[0]}')
            failed = True
        else:
            print(f'{program}: {len(tried)} paths tried, all absolute')
sys.exit(1 if failed else 0)
