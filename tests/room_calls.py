# Each room of a folder keeps to its README's "May call:" line.
#
# A room is a subfolder of the folder with a README.md. Its "May call:"
# paragraph (from the line that begins with it to the next blank line)
# names, in backticks, the rooms of the same folder it may include
# (`query/`) and the single headers of the folder's top it may include
# (`store.h`). An #include "<folder>/..." in a file of the room passes when
# it names a file of the room itself, of a named room or a named top
# header; anything else is listed with its file and line, and fails. A room
# whose README has no "May call:" paragraph fails too. Includes of other
# folders are not this check's business: the folders' own layers hold them.
#
# Usage: python3 room_calls.py <source tree> <folder>...
import os
import re
import sys

SOURCES = ('.cpp', '.h', '.S', '.inc')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
NAME = re.compile(r'`([^`]+)`')


def may_call(readme):
    """The backticked names of the README's "May call:" paragraph, or None
    when it has none."""
    with open(readme, encoding='utf-8') as f:
        lines = f.read().split('\n')
    for i, line in enumerate(lines):
        if line.startswith('May call:'):
            paragraph = []
            for text in lines[i:]:
                if not text.strip():
                    break
                paragraph.append(text)
            return NAME.findall(' '.join(paragraph))
    return None


def room_faults(root, folder, room):
    """The faults of one room: its missing "May call:" paragraph, or each
    include of its folder outside what the paragraph names."""
    base = os.path.join(root, folder)
    readme = os.path.join(base, room, 'README.md')
    names = may_call(readme)
    if names is None:
        return [f'{folder}/{room}/README.md: the room has no "May call:" paragraph']
    rooms = {room}
    headers = set()
    for name in names:
        if name.startswith(folder + '/'):
            name = name[len(folder) + 1:]
        if name.endswith('/') and '/' not in name[:-1]:
            rooms.add(name[:-1])
        elif '/' not in name:
            headers.add(name)
    faults = []
    for here, dirs, files in os.walk(os.path.join(base, room)):
        dirs.sort()
        for file in sorted(files):
            if not file.endswith(SOURCES):
                continue
            path = os.path.join(here, file)
            shown = os.path.relpath(path, root)
            with open(path, encoding='utf-8', errors='replace') as f:
                for number, line in enumerate(f, 1):
                    found = INCLUDE.match(line)
                    if not found or not found.group(1).startswith(folder + '/'):
                        continue
                    target = found.group(1)[len(folder) + 1:]
                    first = target.split('/')[0]
                    if '/' in target and first in rooms:
                        continue
                    if '/' not in target and target in headers:
                        continue
                    faults.append(f'{shown}:{number}: #include "{found.group(1)}" is outside the '
                                  f'"May call:" line of {folder}/{room}/README.md')
    return faults


def main():
    root = sys.argv[1]
    faults = []
    for folder in sys.argv[2:]:
        base = os.path.join(root, folder)
        rooms = sorted(d for d in os.listdir(base) if os.path.isfile(os.path.join(base, d, 'README.md')))
        if not rooms:
            faults.append(f'{folder}/: the folder has no rooms (no subfolder with a README.md)')
        for room in rooms:
            faults += room_faults(root, folder, room)
    if faults:
        print('\n'.join(faults))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
