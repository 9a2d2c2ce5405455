#!/usr/bin/env python3
"""check-layers.py [REPO]: the folders under src/ keep their layer order.

Every source file under src/ belongs to a folder: the first level under src/,
or the second under src/switchers/ and src/consoles/ (one folder per
protocol); files directly in src/ are the top level. The folders stand in the
layers of LAYERS below, lowest first. An #include "..." of a file in another
folder must point to a lower layer, and no protocol folder includes another
(protocols meet through the model and the ports). Because every include
between folders goes down, no circle of folders can form. Widget headers are
included only in ui/ and at the top level.

A folder that is not in LAYERS fails the check: a new folder is given its
layer here. Prints each include that breaks a rule and exits 1; exits 0 with
a one-line summary when none does."""
import os
import re
import sys

# Lowest first. A folder may include folders of lower layers only; within the
# protocol layer no folder includes another.
LAYERS = [
    ('base', ['base']),
    ('platform', ['platform']),
    ('model', ['model']),
    ('storage', ['storage']),
    ('protocols', ['switchers/*', 'consoles/*', 'clients', 'demo']),
    ('server', ['server']),
    ('ui', ['ui']),
    ('top level', ['']),
]
PER_PROTOCOL = ('switchers', 'consoles')
WIDGET_FOLDERS = {'ui', ''}
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc')

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
WIDGET_INCLUDE = re.compile(
    r'^\s*#\s*include\s+<(QtWidgets(/[^>]*)?|QApplication|QWidget|QMainWindow|QDialog|'
    r'QMessageBox|QSystemTrayIcon|QMenu|QMenuBar|QAction|QLabel|QListWidget|QTreeWidget|'
    r'QTableWidget|QStatusBar|QPushButton|QLineEdit|QCheckBox|QComboBox|QSpinBox|'
    r'QLayout|QBoxLayout|QHBoxLayout|QVBoxLayout|QGridLayout|QFormLayout)>')


def folder_of(path):
    """The folder of a path relative to src/ ('' for the top level)."""
    parts = path.split('/')
    if len(parts) == 1:
        return ''
    if parts[0] in PER_PROTOCOL and len(parts) > 2:
        return parts[0] + '/' + parts[1]
    return parts[0]


def layer_of(folder):
    """(index, name) of the folder's layer, or None when LAYERS lacks it."""
    for index, (name, members) in enumerate(LAYERS):
        for member in members:
            if member == folder:
                return index, name
            if member.endswith('/*') and (folder == member[:-2] or folder.startswith(member[:-1])):
                return index, name
    return None


def shown(folder):
    return folder or '(top level)'


def main():
    repo = sys.argv[1] if len(sys.argv) > 1 else '.'
    src = os.path.join(repo, 'src')
    if not os.path.isdir(src):
        print('check-layers: no src/ folder in %s' % repo)
        return 1

    sources = set()
    for directory, _, names in os.walk(src):
        for name in names:
            if name.endswith(SOURCE_SUFFIXES):
                sources.add(os.path.relpath(os.path.join(directory, name), src).replace(os.sep, '/'))

    faults = []
    includes_between_folders = 0
    for path in sorted(sources):
        here = folder_of(path)
        here_layer = layer_of(here)
        if here_layer is None:
            faults.append('src/%s: folder %s is not in the layer table of scripts/check-layers.py'
                          % (path, shown(here)))
            continue
        with open(os.path.join(src, path), encoding='latin-1') as text:
            lines = text.read().splitlines()
        for number, line in enumerate(lines, 1):
            where = 'src/%s:%d' % (path, number)
            if WIDGET_INCLUDE.match(line) and here not in WIDGET_FOLDERS:
                faults.append('%s: widget header outside ui/: %s' % (where, line.strip()))
                continue
            match = INCLUDE.match(line)
            if not match:
                continue
            name = match.group(1)
            nearby = os.path.normpath(os.path.join(os.path.dirname(path), name)).replace(os.sep, '/')
            target = name if name in sources else nearby if nearby in sources else None
            if target is None:
                continue
            there = folder_of(target)
            if there == here:
                continue
            includes_between_folders += 1
            there_layer = layer_of(there)
            if there_layer is None:
                faults.append('%s: includes %s from folder %s, which is not in the layer table'
                              % (where, target, shown(there)))
            elif there_layer[0] > here_layer[0]:
                faults.append('%s: %s (layer %s) includes %s of the higher layer %s'
                              % (where, shown(here), here_layer[1], target, there_layer[1]))
            elif there_layer[0] == here_layer[0]:
                faults.append('%s: %s includes %s of %s, a folder of its own layer %s'
                              % (where, shown(here), target, shown(there), here_layer[1]))

    for fault in faults:
        print(fault)
    if faults:
        print('check-layers: %d include(s) against the layer rule' % len(faults))
        return 1
    print('check-layers: %d files, %d includes between folders, all in layer order'
          % (len(sources), includes_between_folders))
    return 0


if __name__ == '__main__':
    sys.exit(main())
