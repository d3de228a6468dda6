#!/usr/bin/env python3
"""scripts/run on one's own home, as a new user meets it: what scripts/run starts once the program is
built (scripts/demo --own-home), on a fresh home and then again on the same home. The demo's sites
answer: on the first start the tree gets its boards from them; the second time the forum comes back
on the port the home's sites were given, the boards are there, and a login on a site's login page is
seen.

Usage: own_home_journey.py BUILD_DIR   (under a display: tests/fixtures/run-with-display)"""

import os
import re
import signal
import sqlite3
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), 'fixtures'))
import demo_launch  # noqa: E402

WAIT_S = 120
FORUM_LINE = re.compile(r'^Fake forum sites on http://127\.0\.0\.1:(\d+) ')
PROBES = {'PALAVERDESK_PROBE_VIEWS': '1', 'PALAVERDESK_PROBE_TREE': '1', 'PALAVERDESK_PROBE_BOXES': '1'}


class JourneyFailed(Exception):
    pass


def check(condition, text):
    if not condition:
        raise JourneyFailed(text)


class Run(demo_launch.Process):
    """scripts/demo --own-home on a home, with the probes; its lines in any order."""

    def __init__(self, build, home, **probes):
        env = demo_launch.engine_env(dict(PROBES, **probes))
        for name in ('PALAVERDESK_DEMO_PORT', 'PALAVERDESK_START_PAGE'):
            env.pop(name, None)
        env.update(PALAVERDESK_HOME=home, PALAVERDESK_BUILD_DIR=build)
        super().__init__([os.path.join(demo_launch.ROOT, 'scripts', 'demo'), '--own-home'], env)

    def expect(self, what, match, timeout=WAIT_S):
        """The first line said so far or from now on that match accepts."""
        until = time.monotonic() + timeout
        while True:
            for line in self.lines.seen:
                check(not line.startswith('PROBE_FAILED'), '%s; the run said: %s' % (line, self.lines.seen[-12:]))
                if match(line):
                    return line
            left = until - time.monotonic()
            check(left > 0, 'no %s; the run said: %s' % (what, self.lines.seen[-12:]))
            self.lines.wait(lambda l: True, min(left, 1.0))

    def end(self):
        """As a terminal's Ctrl+C or a session's end reaches it: the whole group is asked to end."""
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(timeout=60)
        finally:
            self.end_group()


def start(build, home, **probes):
    run = Run(build, home, **probes)
    port = int(FORUM_LINE.match(run.expect('the fake forum', FORUM_LINE.match)).group(1))
    # The boards are chosen from the sites' board maps on the first start, so they come only from a
    # forum that answers; later starts show them from the saved tree.
    run.expect('the three sites with two boards each', lambda l: l.startswith('TREE sites=3 boards=6 '))
    return run, port


def site_addresses(home):
    db = sqlite3.connect(os.path.join(home, 'database', 'conf', 'conf.db'))
    try:
        return [row[0] for row in db.execute('SELECT forum_url FROM topic_conf ORDER BY bbs_id')]
    finally:
        db.close()


def marks(home, port):
    with open(os.path.join(home, 'config', 'Cookie.setting'), encoding='utf-8') as f:
        return [line for line in f.read().splitlines() if ' 127.0.0.1:%d ' % port in line + ' ']


def main(build):
    with demo_launch.temporary_home() as parent:
        home = os.path.join(parent, 'home')  # not there yet, as on a new user's machine
        run, port = start(build, home)
        run.end()
        check(site_addresses(home) == ['http://127.0.0.1:%d/%s' % (port, site) for site in ('classic', 'modern', 'single')],
              'the home keeps its sites on the forum\'s port: %s' % site_addresses(home))
        first_marks = marks(home, port)
        check(len(first_marks) >= 4, 'the demo host\'s login marks are in the home: %s' % first_marks)

        # Started again the same way: the forum on the same port, and a login there is seen.
        login = 'http://127.0.0.1:%d/modern/login' % port
        run, again = start(build, home, PALAVERDESK_PROBE_LOGIN=login,
                           PALAVERDESK_PROBE_LOGIN_ACCOUNT=demo_launch.DEMO_ACCOUNT)
        try:
            check(again == port, 'the second start serves the sites on %d, not %d' % (port, again))
            run.expect('the login seen', lambda l: l == 'LOGGED_IN')
            boxes = [line for line in run.lines.seen if line.startswith('BOX ')]
            check(not boxes, 'no message box on a sound home: %s' % boxes)
        finally:
            run.end()
        check(marks(home, port) == first_marks, 'the login marks are not added twice')
    print('own home journey: passed')


if __name__ == '__main__':
    try:
        main(os.path.abspath(sys.argv[1]))
    except JourneyFailed as failure:
        print('own home journey FAILED: %s' % failure)
        sys.exit(1)
