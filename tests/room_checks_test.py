# The two checks of the folders' rooms find what they are for, on small
# trees made here: room_calls.py names each include outside a room's
# "May call:" line and a room without the line, and flat_files.cmake fails
# on a folder with too many flat files and on an exception that no longer
# needs its place in the list; codegen_shared_bytes.cmake fails on an
# include of a back end's own header outside its folder.
#
# Usage: python3 room_checks_test.py <tests folder> <cmake>
import os
import subprocess
import sys
import tempfile

TESTS = sys.argv[1]
CMAKE = sys.argv[2]


def write(root, path, text):
    path = os.path.join(root, path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def run(args):
    done = subprocess.run(args, capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def expect(condition, what, output):
    if not condition:
        print(f'FAILED: {what}\n{output}')
        sys.exit(1)


def room_calls():
    with tempfile.TemporaryDirectory() as root:
        # low/ names nothing; high/ names low/ and one top header over two
        # lines; bare/ has no line at all.
        write(root, 'store/top.h', '')
        write(root, 'store/hidden.h', '')
        write(root, 'store/low/README.md', '# low\n\nMay call: nothing of the store.\n')
        write(root, 'store/high/README.md',
              '# high\n\nText.\n\nMay call: `low/` (pages) and\nthe folder\'s `top.h`.\n\nMore `hidden.h`.\n')
        write(root, 'store/bare/README.md', '# bare\n\nNo line.\n')
        write(root, 'store/low/a.h', '#include "store/low/b.h"\n#include "parse/p.h"\n#include "store/high/h.h"\n')
        write(root, 'store/high/sub/c.cpp',
              '#include "store/high/h.h"\n#include "store/low/a.h"\n#include "store/top.h"\n'
              '  #  include "store/hidden.h"\n#include "store/bare/x.h"\n')
        # A clean tree passes.
        write(root, 'tidy/one/README.md', 'May call: `two/`.\n')
        write(root, 'tidy/two/README.md', 'May call: nothing.\n')
        write(root, 'tidy/one/a.cpp', '#include "tidy/two/b.h"\n#include "tidy/one/a.h"\n')
        code, out = run([sys.executable, os.path.join(TESTS, 'room_calls.py'), root, 'tidy'])
        expect(code == 0 and out == '', 'a tidy folder passes', out)

        code, out = run([sys.executable, os.path.join(TESTS, 'room_calls.py'), root, 'store'])
        expect(code != 0, 'a folder with faults fails', out)
        faults = sorted(line for line in out.splitlines() if line)
        wanted = sorted([
            'store/bare/README.md: the room has no "May call:" paragraph',
            os.path.join('store', 'high', 'sub', 'c.cpp') +
            ':4: #include "store/hidden.h" is outside the "May call:" line of store/high/README.md',
            os.path.join('store', 'high', 'sub', 'c.cpp') +
            ':5: #include "store/bare/x.h" is outside the "May call:" line of store/high/README.md',
            os.path.join('store', 'low', 'a.h') +
            ':3: #include "store/high/h.h" is outside the "May call:" line of store/low/README.md',
        ])
        expect(faults == wanted, 'each fault named with its file and line, nothing else', out)


def flat_files():
    script = os.path.join(TESTS, 'flat_files.cmake')
    with tempfile.TemporaryDirectory() as root:
        # store/ is held to the rule: ten files pass, an eleventh fails.
        for i in range(9):
            write(root, f'store/f{i}.cpp', '')
        write(root, 'store/f.S', '')
        write(root, 'store/README.md', '')
        write(root, 'store/room/deep.cpp', '')
        # The exceptions as the script lists them today, each with too many.
        # Once every folder is in rooms the list is empty: a copy of the
        # script then lists one folder of its own, so that the list's rule
        # is still tried.
        with open(script, encoding='utf-8') as f:
            text = f.read()
        exceptions = [line.split()[0] for line in text.split('\n') if line.rstrip().endswith('# not yet in rooms')]
        if not exceptions:
            expect('set(exceptions\n' in text, 'the script has a list of exceptions', text[:400])
            script = os.path.join(root, 'flat_files.cmake')
            write(root, 'flat_files.cmake', text.replace('set(exceptions\n', 'set(exceptions\n  net  # not yet in rooms\n', 1))
            exceptions = ['net']
        expect(exceptions and 'store' not in exceptions, 'the script lists its exceptions', exceptions)
        for folder in exceptions:
            for i in range(11):
                write(root, f'{folder}/f{i}.h', '')
        code, out = run([CMAKE, f'-DROOT={root}', '-P', script])
        expect(code == 0, 'ten flat files and a full list of exceptions pass', out)

        write(root, 'store/f9.h', '')
        code, out = run([CMAKE, f'-DROOT={root}', '-P', script])
        expect(code != 0 and 'store/ holds 11 source files' in out, 'an eleventh flat file fails', out)
        os.remove(os.path.join(root, 'store', 'f9.h'))

        os.remove(os.path.join(root, exceptions[0], 'f0.h'))
        code, out = run([CMAKE, f'-DROOT={root}', '-P', script])
        expect(code != 0 and f'{exceptions[0]}/ holds 10 source files' in out and 'remove it from the list' in out,
               'an exception that meets the rule fails', out)


def private_headers():
    script = os.path.join(TESTS, 'codegen_shared_bytes.cmake')
    with tempfile.TemporaryDirectory() as root:
        # Each back end includes its own header; its unit test may too.
        write(root, 'codegen/x64/emit.cpp', '#include "codegen/target.h"\n#include "codegen/x64/x64.h"\n')
        write(root, 'codegen/arm64/emit.cpp', '#include "codegen/arm64/arm64.h"\n')
        write(root, 'tests/codegen/words_test.cpp', '#include "codegen/arm64/arm64.h"\n#include "codegen/x64/x64.h"\n')
        write(root, 'build/codegen/x64/x64.h', '')
        write(root, 'build/copy.cpp', '#include "codegen/x64/x64.h"\n')
        args = [CMAKE, f'-DROOT={root}', '-DHEADERS_ONLY=ON', '-P', script]
        code, out = run(args)
        expect(code == 0, 'each back end\'s header included in its own folder passes', out)

        # A shared room, the other back end and another folder may not.
        write(root, 'codegen/calls/calls.cpp', '#include "codegen/target.h"\n  # include "codegen/x64/x64.h"\n')
        write(root, 'codegen/arm64/cross.h', '#include "codegen/x64/x64.h"\n')
        write(root, 'driver/run.cpp', '\n\n#include "codegen/arm64/arm64.h"\n')
        code, out = run(args)
        expect(code != 0, 'an include of a back end\'s header outside its folder fails', out)
        for fault in ('codegen/calls/calls.cpp:2: # include "codegen/x64/x64.h" outside codegen/x64/',
                      'codegen/arm64/cross.h:1: #include "codegen/x64/x64.h" outside codegen/x64/',
                      'driver/run.cpp:3: #include "codegen/arm64/arm64.h" outside codegen/arm64/'):
            expect(fault in out, f'the fault named with its file and line: {fault}', out)
        expect('emit.cpp' not in out and 'words_test' not in out and 'copy.cpp' not in out,
               'only the faults are named', out)


room_calls()
flat_files()
private_headers()
