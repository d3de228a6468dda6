#!/usr/bin/env python3
"""The program killed with SIGKILL in the middle of a pre-read of every board starts again with its
databases intact and its site tree as last saved.

A fresh home on the demo's fake forums (as scripts/demo starts them, topic pages answering a little
slowly so the pre-read takes a while): the first start chooses its boards and saves the tree; the
pre-read of every board is switched on as the options sheet does; once the forum has answered some
of its topic pages the program is killed. Then every database under the home passes
PRAGMA integrity_check, the tree file is a whole one of its saves, and the program started again
reaches its window with every view loaded and shows that tree.

Usage: kill_journey.py BUILD_DIR   (under a display: tests/fixtures/run-with-display)"""

import json
import os
import re
import shutil
import sqlite3
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), 'fixtures'))
import demo_launch  # noqa: E402

WAIT_S = 60
TOPIC_PAGE = re.compile(r'^/(classic/thread-[\d-]+\.html|modern/t|single/view\.asp)$')
SAVED_BOARD = re.compile(r'<option type="leaf" boardid="\d+"')
# Topic pages answered after this delay: the pre-read of every board lasts several seconds.
TOPIC_DELAY_S = 0.3
TOPICS_BEFORE_KILL = 8


class JourneyFailed(Exception):
    pass


def check(condition, text):
    if not condition:
        raise JourneyFailed(text)


def wait_for(what, predicate, timeout=WAIT_S, poll=0.05):
    until = time.monotonic() + timeout
    while time.monotonic() < until:
        value = predicate()
        if value:
            return value
        time.sleep(poll)
    raise JourneyFailed('timed out waiting for ' + what)


def expect_line(program, prefix, timeout=WAIT_S):
    line = program.lines.wait(lambda l: l.startswith((prefix, 'PROBE_FAILED')), timeout)
    check(line is not None, 'the program did not report %s; it said: %s' % (prefix, program.lines.seen[-10:]))
    check(not line.startswith('PROBE_FAILED'), line)
    return line


def slow_topic_routes():
    with open(demo_launch.SITES) as f:
        routes = json.load(f)['routes']
    slow = []
    for route in routes:
        if TOPIC_PAGE.match(route.get('path', '')):
            slow.append(dict(route, delay=TOPIC_DELAY_S))
    check(slow, 'the demo sites have topic pages')
    return slow


def read_bytes(path):
    try:
        with open(path, 'rb') as f:
            return f.read()
    except OSError:
        return None


def last_tree(program):
    trees = [line for line in program.lines.seen if line.startswith('TREE ')]
    return trees[-1] if trees else None


def integrity(home):
    """PRAGMA integrity_check of each database as the home holds it. Each is checked in a copy (with
    its write-ahead log and rollback journal), so the program started next recovers the files itself."""
    results = {}
    for name in ('conf.db', 'data.db', 'image.db'):
        found = [os.path.join(d, name) for d, _, files in os.walk(os.path.join(home, 'database')) if name in files]
        check(len(found) == 1, '%s under the home: %s' % (name, found))
        with tempfile.TemporaryDirectory() as copy:
            for suffix in ('', '-wal', '-journal'):
                if os.path.exists(found[0] + suffix):
                    shutil.copyfile(found[0] + suffix, os.path.join(copy, name + suffix))
            db = sqlite3.connect(os.path.join(copy, name))
            try:
                results[name] = db.execute('PRAGMA integrity_check').fetchall()
            finally:
                db.close()
    return results


def journey(build):
    started = time.monotonic()
    forum = demo_launch.FakeForum()
    try:
        forum.script(slow_topic_routes())
        with demo_launch.temporary_home() as home:
            tree_file = os.path.join(home, 'resource', 'forum_view.htm')
            first = demo_launch.Program(build, home, forum, probes={
                'PALAVERDESK_PROBE_VIEWS': '1', 'PALAVERDESK_PROBE_TREE': '1', 'PALAVERDESK_PROBE_BOXES': '1',
                'PALAVERDESK_PROBE_LOGIN': forum.base + '/modern/login',
                'PALAVERDESK_PROBE_LOGIN_ACCOUNT': demo_launch.DEMO_ACCOUNT, 'PALAVERDESK_PROBE_PREREAD': '1'})
            expect_line(first, 'VIEWS_LOADED')
            expect_line(first, 'LOGGED_IN')
            # The first start settles: its boards chosen, the tree with them saved.
            boards = int(wait_for('the chosen boards in the tree', lambda: (lambda t: t and int(
                re.search(r'boards=(\d+)', t).group(1)))(last_tree(first))))
            check(boards == 6, 'two boards of each demo site chosen: %s' % last_tree(first))
            wait_for('the tree file with its boards',
                     lambda: len(SAVED_BOARD.findall((read_bytes(tree_file) or b'').decode('utf-8', 'replace'))) == boards)
            expect_line(first, 'PREREAD_START 1')
            # In the middle of the pre-read: the forum has answered some of its topic pages, and the
            # program has not finished.
            wait_for('topic pages fetched by the pre-read',
                     lambda: sum(1 for e in forum.log() if TOPIC_PAGE.match(e['path'])) >= TOPICS_BEFORE_KILL)
            check(not any(l.startswith('PREREAD_DONE') for l in first.lines.seen), 'the pre-read still runs')
            tree_before = last_tree(first)
            first.kill()
            check(first.proc.returncode == -9, 'killed by SIGKILL (%s)' % first.proc.returncode)
            print('killed after %d topic pages; tree %s' % (
                sum(1 for e in forum.log() if TOPIC_PAGE.match(e['path'])), tree_before))

            for name, result in integrity(home).items():
                check(result == [('ok',)], '%s integrity check: %s' % (name, result))
            # The boards' marks are saved as the pre-read goes on: the file is one of those saves, whole.
            saved = read_bytes(tree_file)
            check(len(SAVED_BOARD.findall(saved.decode('utf-8'))) == boards and saved.rstrip().endswith(b'</html>'),
                  'the saved tree file is whole')

            second = demo_launch.Program(build, home, forum, probes={
                'PALAVERDESK_PROBE_VIEWS': '1', 'PALAVERDESK_PROBE_TREE': '1', 'PALAVERDESK_PROBE_BOXES': '1'})
            expect_line(second, 'VIEWS_LOADED')
            tree_after = expect_line(second, 'TREE ')
            check(tree_after == tree_before, 'the tree shown again: %s, before the kill %s' % (tree_after, tree_before))
            check(not any(l.startswith('BOX ') for l in second.lines.seen), 'no failure box: %s' % second.lines.seen)
            check(not any(l.startswith('BOX ') for l in first.lines.seen), 'no failure box before the kill: %s'
                  % first.lines.seen)
            second.close()
            for name, result in integrity(home).items():
                check(result == [('ok',)], '%s integrity check after the restart: %s' % (name, result))
    finally:
        forum.stop()
    print('kill journey passed in %.1f s' % (time.monotonic() - started))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else 'build')
    try:
        journey(build)
    except JourneyFailed as failure:
        print('FAILED: %s' % failure)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
