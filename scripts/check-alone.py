#!/usr/bin/env python3
"""check-alone.py [--jobs N] BUILD: every file of the tree compiles alone.

The build compiles the .cpp files of a folder in unity groups, where a file
also sees what the files before it in its group included and declared; a file
that uses a name it does not include then builds only beside its neighbours.
This check compiles every .cpp file of src/, tests/, bench/ and fuzz/ alone,
and every header of theirs alone (a translation unit that includes only that
header), each with -fsyntax-only and warnings as errors, and fails when one
does not compile. A .cpp file that is its program's or library's only one
(a benchmark, a fuzz harness, main.cpp) is compiled alone by the build
itself and is left out.

BUILD is a build folder configured with -DCVN_UNITY=OFF and
-DCMAKE_EXPORT_COMPILE_COMMANDS=ON (make check-alone makes it): each .cpp file
is compiled with the command of the target that builds it, and each header
with the command of the first file that reaches it through its includes (a
header no file includes, with that of the file nearest to it).

Cost. A file's compile time goes mostly into the project headers it includes
(the model, the server context) and the Qt and standard templates they use,
so each file is compiled with a precompiled header holding those of the heavy
project headers of ANCHORS that the file includes itself, directly or through
other headers, and no others: it thus sees no name that it would not see
alone. The target's own precompiled header (Qt's and the standard library's
common headers, which the build gives every file of the target) is never
used: with it, a file that forgot to include <QString> would pass. A header is
never given itself. (A header that uses a name of an anchor before its own
include of that anchor could pass here and fail alone; the headers it
includes are each checked on their own, so only the header itself could.)

Exits 0 with a one-line summary when every file compiles alone; otherwise
prints each compiler's messages and exits 1. Nothing is built, so the build
folder needs only to be configured."""
import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ('src', 'tests', 'bench', 'fuzz')

# Heavy project headers worth precompiling for the files that include them,
# largest first.
ANCHORS = ('support/test_support.h', 'server/server_context.h', 'model/model.h', 'model/ports.h')
# A combination of anchors precompiled for fewer files than this is not worth
# its own precompiled header: those files use a smaller one.
MIN_USERS = 8

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def in_tree(path):
    rel = os.path.relpath(path, REPO)
    return not rel.startswith('..') and rel.split(os.sep)[0] in FOLDERS


class Command:
    """One file's compile command, without its output, input and target
    precompiled header, split into what decides the flags group."""

    def __init__(self, entry):
        args = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
        directory = entry['directory']
        self.file = os.path.normpath(os.path.join(directory, entry['file']))
        self.directory = directory
        self.compiler = args[0]
        flags = []
        self.target = None
        i = 1
        while i < len(args):
            arg = args[i]
            if arg == '-o' and i + 1 < len(args):
                # CMake puts a target's objects in CMakeFiles/<target>.dir.
                self.target = re.sub(r'\.dir/.*', '', args[i + 1])
            if arg in ('-o', '-c', '-MF', '-MT', '-MQ'):
                i += 2
                continue
            if arg in ('-MD', '-MMD') or os.path.normpath(os.path.join(directory, arg)) == self.file:
                i += 1
                continue
            # CMake's precompiled header: clang takes it as
            # -Xclang -include-pch -Xclang X.pch -Xclang -include -Xclang X.hxx,
            # gcc as -include X.hxx next to X.hxx.gch.
            # It is left out: it would lend every file the Qt and standard
            # headers it holds, and a file that forgot one would pass.
            if arg == '-Xclang' and i + 3 < len(args) and args[i + 1] in ('-include-pch', '-include'):
                i += 4
                continue
            if arg == '-include' and i + 1 < len(args) and args[i + 1].endswith('cmake_pch.hxx'):
                i += 2
                continue
            # Each target's moc folder: nothing includes the moc output.
            if arg.startswith('-I') and arg.endswith('_autogen/include'):
                i += 1
                continue
            flags.append(arg)
            i += 1
        self.flags = flags
        include_dirs = []
        for j, arg in enumerate(flags):
            if arg in ('-I', '-iquote', '-isystem') and j + 1 < len(flags):
                include_dirs.append(os.path.join(directory, flags[j + 1]))
            elif arg.startswith('-I') and len(arg) > 2:
                include_dirs.append(os.path.join(directory, arg[2:]))
        self.include_dirs = tuple(include_dirs)
        self.group = (self.compiler, tuple(flags))


COMMENT = re.compile(r'/\*.*?\*/|//[^\n]*', re.S)


class Includes:
    """The project files each file includes: the first, directly, in all."""

    def __init__(self):
        self.direct_cache = {}
        self.closure_cache = {}

    def scan(self, path, include_dirs):
        """(the project file of path's first line when that line includes
        one, the project files path includes directly)."""
        key = (path, include_dirs)
        if key not in self.direct_cache:
            with open(path, encoding='latin-1') as text:
                lines = [line for line in COMMENT.sub('', text.read()).splitlines() if line.strip()]
            first, found = None, []
            for number, line in enumerate(lines):
                match = INCLUDE.match(line)
                if not match:
                    continue
                kind, name = match.groups()
                places = ([os.path.dirname(path)] if kind == '"' else []) + list(include_dirs)
                for place in places:
                    candidate = os.path.normpath(os.path.join(place, name))
                    if os.path.isfile(candidate):
                        if in_tree(candidate):
                            found.append(candidate)
                            if number == 0:
                                first = candidate
                        break
            self.direct_cache[key] = (first, found)
        return self.direct_cache[key]

    def first(self, path, include_dirs):
        return self.scan(path, include_dirs)[0]

    def closure(self, path, include_dirs):
        """Every project file path includes, not path itself."""
        key = (path, include_dirs)
        if key not in self.closure_cache:
            seen = set()
            stack = [path]
            while stack:
                for found in self.scan(stack.pop(), include_dirs)[1]:
                    if found not in seen and found != path:
                        seen.add(found)
                        stack.append(found)
            self.closure_cache[key] = seen
        return self.closure_cache[key]


def anchors_of(closure, command):
    """The ANCHORS among closure, as found through command's include dirs."""
    chosen = []
    for anchor in ANCHORS:
        for place in command.include_dirs:
            candidate = os.path.normpath(os.path.join(place, anchor))
            if os.path.isfile(candidate):
                if candidate in closure:
                    chosen.append(candidate)
                break
    return tuple(chosen)


def is_clang(compiler):
    return 'clang' in os.path.basename(compiler)


def run(args, stdin=None):
    done = subprocess.run(args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, errors='replace')
    return done.returncode, done.stdout


def read_commands(build):
    """The compile command of each .cpp file of FOLDERS, by path."""
    database = os.path.join(build, 'compile_commands.json')
    if not os.path.isfile(database):
        return None
    with open(database, encoding='utf-8') as text:
        entries = json.load(text)
    commands = {}
    for entry in entries:
        command = Command(entry)
        if in_tree(command.file) and command.file not in commands:
            commands[command.file] = command
    return commands


def plan(commands):
    """[(path, command, anchors)] to compile."""
    includes = Includes()
    # A header is compiled with the command of a file that reaches it: one
    # whose first line includes it if there is one, else the first.
    header_command = {}
    for path, command in commands.items():
        first = includes.first(path, command.include_dirs)
        if first and not first.endswith('.cpp'):
            header_command.setdefault(first, command)
    for path, command in commands.items():
        for found in sorted(includes.closure(path, command.include_dirs)):
            if not found.endswith('.cpp'):
                header_command.setdefault(found, command)
    for folder in FOLDERS:
        for directory, _, names in os.walk(os.path.join(REPO, folder)):
            for name in sorted(names):
                path = os.path.join(directory, name)
                if name.endswith('.h') and path not in header_command:
                    nearest = max(commands, key=lambda source: len(os.path.commonpath([source, path])))
                    header_command[path] = commands[nearest]

    def with_anchors(path, command):
        return path, command, anchors_of(includes.closure(path, command.include_dirs), command)
    per_target = {}
    for command in commands.values():
        per_target[command.target] = per_target.get(command.target, 0) + 1
    sources = [with_anchors(path, command) for path, command in commands.items()
               if command.target is None or per_target[command.target] > 1]
    # A header that a .cpp file includes on its first line, with the same
    # command and anchors, is compiled alone at the start of that file: the
    # file's compile fails wherever the header's alone would.
    starts = {(includes.first(path, command.include_dirs), command.group, anchors)
              for path, command, anchors in sources}
    headers = [with_anchors(path, command) for path, command in sorted(header_command.items())]
    headers = [job for job in headers if (job[0], job[1].group, job[2]) not in starts]
    jobs = sources + headers

    # One precompiled header per flags group and combination of anchors that
    # enough files share; the others fall back to fewer anchors (a header
    # and the file it starts fall back together).
    users = {}
    for _, command, anchors in jobs:
        users[(command.group, anchors)] = users.get((command.group, anchors), 0) + 1
    def usable(group, anchors):
        while anchors and users.get((group, anchors), 0) < MIN_USERS:
            anchors = anchors[1:]
        return anchors
    return [(path, command, usable(command.group, anchors)) for path, command, anchors in jobs]


def precompiled_headers(jobs, work):
    """{(group, anchors): (command that builds it, flags that use it)}."""
    pchs = {}
    for _, command, anchors in jobs:
        key = (command.group, anchors)
        if key in pchs or not anchors:
            continue
        name = hashlib.sha1(repr(key).encode()).hexdigest()[:16]
        header = os.path.join(work, name + '.h')
        with open(header, 'w', encoding='utf-8') as text:
            text.write('// Precompiled by scripts/check-alone.py.\n')
            for anchor in anchors:
                text.write('#include "%s"\n' % anchor)
        build = [command.compiler] + command.flags + ['-Werror', '-x', 'c++-header', header]
        if is_clang(command.compiler):
            build += ['-fpch-instantiate-templates', '-o', header + '.pch']
            use = ['-include-pch', header + '.pch']
        else:
            build += ['-o', header + '.gch']
            use = ['-include', header, '-Winvalid-pch']
        pchs[key] = (build, use)
    return pchs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--jobs', type=int, default=os.cpu_count())
    parser.add_argument('build')
    options = parser.parse_args()
    started = time.monotonic()

    commands = read_commands(options.build)
    if not commands:
        print('check-alone: %s/compile_commands.json lists no file of %s (configure with '
              '-DCVN_UNITY=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)' % (options.build, ', '.join(FOLDERS)))
        return 2
    jobs = plan(commands)
    work = os.path.join(os.path.abspath(options.build), 'check-alone')
    os.makedirs(work, exist_ok=True)
    pchs = precompiled_headers(jobs, work)

    def compile_alone(job):
        path, command, anchors = job
        use = pchs[(command.group, anchors)][1] if (command.group, anchors) in pchs else []
        args = [command.compiler] + command.flags + use + ['-Werror', '-fsyntax-only']
        if path.endswith('.cpp'):
            return run(args + [path])
        return run(args + ['-x', 'c++', '-'], '#include "%s"\n' % path)

    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        for (build, _), (status, output) in zip(pchs.values(), pool.map(lambda p: run(p[0]), pchs.values())):
            if status != 0:
                failures.append('%s: a precompiled header does not build:\n%s' % (build[-1], output))
        prepared = time.monotonic()
        if not failures:
            for (path, _, _), (status, output) in zip(jobs, pool.map(compile_alone, jobs)):
                if status != 0:
                    failures.append('%s does not compile alone:\n%s' % (os.path.relpath(path, REPO), output))

    for failure in failures:
        print(failure)
    sources = sum(1 for path, _, _ in jobs if path.endswith('.cpp'))
    if failures:
        print('check-alone: %d of %d compiles failed' % (len(failures), len(jobs)))
        return 1
    print('check-alone: %d .cpp files and %d headers compile alone (%d precompiled headers in %.0f s, '
          'the files in %.0f s)' % (sources, len(jobs) - sources, len(pchs), prepared - started,
                                    time.monotonic() - prepared))
    return 0


if __name__ == '__main__':
    sys.exit(main())
