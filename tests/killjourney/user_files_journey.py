#!/usr/bin/env python3
"""The user's own files as a user meets them, out of process on the demo's fake forums.

  unreadable  config.xml left root-owned with mode 600 and the site tree file with mode 000, the
              program run as another user (nobody; as root the test starts it with setpriv, as any
              other user it runs as that user; where nobody cannot reach the build, as root without
              the capabilities that pass over file permissions, both files with mode 000): a box
              names each file with the reason in the program's words, the run goes on with the
              default settings and the installed tree, and 选项 → 确定, a board renamed and the normal exit leave both files as they were (bytes,
              owner, mode; nothing kept aside). Once they can be read again, the next start shows
              the user's tree and names no file.
  cachepath   a config.xml whose <download> element has no path attribute, the cache over its limit
              and the clean-up without asking: the real clean-up of the cache watcher deletes the old
              offline copies and pictures in the home's cache folder together with their rows, and
              keeps a recent one with its row.

Usage: user_files_journey.py BUILD_DIR [PART...]   (under a display: tests/fixtures/run-with-display)"""

import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), 'fixtures'))
sys.path.insert(0, HERE)
import demo_launch  # noqa: E402
from home_journey import BASE_PROBES, boxes, end_normally, expect_line, run_parts, settle_first_start, start  # noqa: E402
from kill_journey import JourneyFailed, check, read_bytes, wait_for  # noqa: E402

SKIPPED = 77
NOBODY = 65534

# The user's settings: the quit confirmation off and 12 topics a board.
USER_SETTINGS = (b'<?xml version="1.0" encoding="gb2312" ?>\n<Boardwise>\n'
                 b'    <global bActivateNewWnd="true" bCloseTips="false" />\n'
                 b'    <topic nMixClickNum="0" nMixReplyNum="0" nTopicNum="12" refreshTime="5" />\n'
                 b'</Boardwise>\n')


def file_facts(path):
    st = os.stat(path)
    return read_bytes(path), st.st_uid, st.st_mode & 0o7777


def chown_tree(folder, uid):
    for path, _, names in os.walk(folder):
        os.chown(path, uid, uid)
        for name in names:
            os.lchown(os.path.join(path, name), uid, uid)


def as_other_user(home, program_path):
    """The command prefix and environment that run the program as another user: nobody when the
    test runs as root (the home handed over to it), else the test's own user. Where nobody cannot
    reach the program (a build folder closed to others), root without the capabilities that pass
    over file permissions stands in for it; the prefix's user then owns the home."""
    if os.geteuid() != 0:
        return [], {}
    nobody = ['setpriv', '--reuid=%d' % NOBODY, '--regid=%d' % NOBODY, '--clear-groups']
    if subprocess.run(nobody + ['test', '-x', program_path]).returncode != 0:
        print('nobody cannot run %s: root without file capabilities runs it' % program_path)
        return ['setpriv', '--bounding-set=-dac_override,-dac_read_search,-fowner'], {}
    chown_tree(home, NOBODY)
    # Its own home for the toolkit's caches, and the display's key where it can read it.
    user_home = tempfile.mkdtemp(prefix='palaver-nobody-')
    env = {'HOME': user_home, 'XDG_RUNTIME_DIR': user_home}
    xauth = os.environ.get('XAUTHORITY')
    if xauth and os.path.exists(xauth):
        env['XAUTHORITY'] = os.path.join(user_home, 'Xauthority')
        shutil.copyfile(xauth, env['XAUTHORITY'])
    chown_tree(user_home, NOBODY)
    return nobody, env


def unreadable_part(build, forum):
    with demo_launch.temporary_home() as home:
        end_normally(settle_first_start(build, home, forum), 'first start')
        config = os.path.join(home, 'config', 'config.xml')
        tree_file = os.path.join(home, 'resource', 'forum_view.htm')
        with open(config, 'wb') as f:
            f.write(USER_SETTINGS)

        demo_launch.prepare_home(home, forum.port)  # the demo host's login marks, before the owner changes
        program_path = os.path.join(build, 'src', 'ui', 'palaverdesk')
        prefix, user_env = as_other_user(home, program_path)
        try:
            if 'HOME' in user_env:
                # Left by a run as root: root's file, for root alone.
                os.chown(config, 0, 0)
                os.chmod(config, 0o600)
            else:
                os.chmod(config, 0o000)
            os.chmod(tree_file, 0o000)
            unreadable_run(build, forum, home, prefix, user_env, config, tree_file)
        finally:
            if 'HOME' in user_env:
                shutil.rmtree(user_env['HOME'], ignore_errors=True)

        # Readable again (as root the home goes back to root): the user's tree and settings are there.
        if 'HOME' in user_env:
            chown_tree(home, 0)
        os.chmod(config, 0o644)
        os.chmod(tree_file, 0o644)
        again = start(build, home, forum)
        shown = expect_line(again, 'TREE ')
        check(' boards=6 ' in shown, 'the user\'s tree with its six boards is shown again: %s' % shown)
        check(not boxes(again), 'no box once the files can be read: %s' % boxes(again))
        end_normally(again, 'readable again')
        check(read_bytes(config).find(b'nTopicNum="12"') >= 0, 'the user\'s settings are kept')
    return None


def unreadable_run(build, forum, home, prefix, user_env, config, tree_file):
    """The program as the other user on the home whose two files it cannot read."""
    before = {path: file_facts(path) for path in (config, tree_file)}
    probes = dict(BASE_PROBES, PALAVERDESK_PROBE_OPTIONS='1', PALAVERDESK_PROBE_RENAME='不会保存的名字')
    env = demo_launch.engine_env(dict(probes, PALAVERDESK_HOME=home, PALAVERDESK_DEMO_PORT=str(forum.port),
                                      PALAVERDESK_START_PAGE=forum.base + '/', **user_env))
    program = demo_launch.Process(prefix + [os.path.join(build, 'src', 'ui', 'palaverdesk')], env)
    with program:  # ended before the other user's own home goes, pass or fail
        expect_line(program, 'VIEWS_LOADED')
        expect_line(program, 'OPTIONS_OK')
        expect_line(program, 'RENAMED ')
        told = boxes(program)
        print('unreadable files: %s' % told)
        for path in (config, tree_file):
            named = [b for b in told if path in b]
            check(named and '不能正常使用' in named[0] and '没有权限' in named[0],
                  '%s is named as unreadable, with the reason in the program\'s words: %s' % (path, told))
        check(not any('Permission denied' in b for b in told), 'no system English in the boxes: %s' % told)
        check(not any('无法使用' in b for b in told), 'nothing is named as damaged: %s' % told)
        end_normally(program, 'unreadable files')
    for path, facts in before.items():
        check(file_facts(path) == facts, '%s unchanged by 选项 → 确定, a rename and the exit' % path)
    for folder in ('config', 'resource'):
        left = [n for n in os.listdir(os.path.join(home, folder)) if '.bad' in n]
        check(not left, 'nothing kept aside in %s: %s' % (folder, left))


def cachepath_part(build, forum):
    with demo_launch.temporary_home() as home:
        end_normally(settle_first_start(build, home, forum), 'first start')
        cache = os.path.join(home, 'cache')
        old_time, new_time = '2010-01-04 10:00:00', time.strftime('%Y-%m-%d %H:%M:%S')
        pages = {}
        for i in range(8):
            recent = i == 7
            page = os.path.join(cache, '编程开发', 'GUID%02d' % i, 'thread-%d-1-1.html' % i)
            os.makedirs(os.path.dirname(page))
            with open(page, 'wb') as f:
                f.write(os.urandom(200 * 1024))  # 1.6 MB in all: over a 1 MB limit
            pages[page] = recent
        pictures = {os.path.join(cache, 'img', 'old.jpg'): False, os.path.join(cache, 'img', 'new.jpg'): True}
        for path in pictures:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'wb') as f:
                f.write(b'jpg')
        data = sqlite3.connect(os.path.join(home, 'database', 'user', 'data.db'), isolation_level=None)
        try:
            board = data.execute('SELECT min(board_id) FROM board_inf WHERE type <> 1').fetchone()[0]
            data.executemany('INSERT INTO topic_cache (BoardID, Url, Title, LocalName, LocalTime, DateTime, CareFlag) '
                             'VALUES (?, ?, ?, ?, ?, ?, 0)',
                             [(board, 'http://127.0.0.1/cleanup-t%d' % i, 't%d' % i, page, new_time if recent else old_time,
                               new_time if recent else old_time) for i, (page, recent) in enumerate(pages.items())])
        finally:
            data.close()
        image = sqlite3.connect(os.path.join(home, 'database', 'user', 'image.db'), isolation_level=None)
        try:
            image.executemany('INSERT INTO image_cache (Src, CreateData, FilePath) VALUES (?, ?, ?)',
                              [('http://127.0.0.1/%s' % os.path.basename(p), new_time[:10] if recent else '2010-01-04', p)
                               for p, recent in pictures.items()])
        finally:
            image.close()
        # The cache's size limit and the clean-up without asking; no path attribute.
        with open(os.path.join(home, 'config', 'config.xml'), 'wb') as f:
            f.write(b'<?xml version="1.0" encoding="gb2312" ?>\n<Boardwise>\n'
                    b'    <global bCloseTips="false" />\n'
                    b'    <download nCacheLength="1" bNoCacheWarning="true" />\n</Boardwise>\n')

        def count(database, sql):
            db = sqlite3.connect(os.path.join(home, 'database', 'user', database))
            try:
                return db.execute(sql).fetchone()[0]
            finally:
                db.close()

        def rows():
            return (count('data.db', "SELECT count(*) FROM topic_cache WHERE Url LIKE 'http://127.0.0.1/cleanup-t%'"),
                    count('image.db', "SELECT count(*) FROM image_cache WHERE Src LIKE 'http://127.0.0.1/%.jpg'"))

        program = start(build, home, forum)
        # The watcher's first look is 5 s after the start; each batch's rows go before its files.
        wait_for('the old rows deleted by the clean-up', lambda: rows() == (1, 1), timeout=90)
        files = list(pages.items()) + list(pictures.items())
        old_left = lambda: [p for p, recent in files if not recent and os.path.exists(p)]  # noqa: E731
        try:
            wait_for('the old files deleted', lambda: not old_left(), timeout=10)
        except JourneyFailed:
            raise JourneyFailed('the old offline copies and pictures go with their rows: %d left %s' %
                                (len(old_left()), old_left()))
        for path, recent in list(pages.items()) + list(pictures.items()):
            if recent:
                check(os.path.exists(path), 'a recent file stays: %s' % path)
        check(not boxes(program), 'no box: %s' % boxes(program))
        end_normally(program, 'clean-up')
    return None


PARTS = {'unreadable': unreadable_part, 'cachepath': cachepath_part}


if __name__ == '__main__':
    sys.exit(run_parts(PARTS))
