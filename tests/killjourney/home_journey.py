#!/usr/bin/env python3
"""What happens around the program, tried as a user meets it, out of process on the demo's fake
forums: the program killed or asked to end, a second copy started on the same home, damaged data
files, a full disk. After each: the user has been told (every message box is printed by the box
probe), nothing stored is lost, and the three databases pass PRAGMA integrity_check.

  tree     a board renamed with OK and the program ended by SIGTERM at once: the normal shutdown
           ran (exit code 0) and the new name is in the tree; renamed again, and once the tree file
           holds it, SIGKILL: the next start shows it. A temporary file of a save cut off by a kill
           is gone after the next start.
  treedb   a board renamed with OK and SIGKILL once data.db has the new name but before the tree
           file is saved: at the next start data.db's boards follow the tree file again (the tree
           wins: it is what the user is shown), and stay so.
  second   a second start on a home that a running copy holds is refused with a box, and the running
           copy is asked to bring its window forward; once the first is killed the next start runs.
  damaged  data.db filled with garbage, conf.db cut short, the tree file cut short: one box names the
           two databases, one the tree file, each with the reason and what the program does; every
           damaged file is kept as it was, the program starts with the prepared conf.db, a new
           data.db and the shipped tree.
  full     the tree's folder and the cache on full file systems (tiny tmpfs mounts; skipped where
           mounting is not allowed): a rename and a topic opened give one box each for the tree and
           for topic pages, naming the folder and the reason; the tree file on disk stays whole.
  fulldb   the databases' folder on a full file system: data.db and image.db are named at start
           with "磁盘已满", kept where they are and read; the rename's write and the boards' fetched
           pages that cannot be stored give one box for the database rows, with the folder and
           "磁盘已满"; no file is kept aside or changed.
  readonly the home mounted read-only: a box names its folders and the reason; nothing changes; no
           database is named as unusable.
  later    data.db with pages of noise past those the start-up check reads: the start names nothing;
           showing a board meets the damage and one box names data.db and what to do; the next
           start keeps it aside as data.db.bad and goes on with a new one.
  recover  data.db killed (SIGKILL through strace) inside a checkpoint of its write-ahead log, after
           its first pages were written, so the file is shorter than its pages: the next start
           names no file, keeps data.db where it is, and every row committed before is there.
  signals  SIGTERM and SIGHUP 10 ms apart (a desktop session's end) run the normal shutdown (exit
           code 0); SIGTERM while the quit confirmation is open closes it and does the same; the
           same signal twice ends the program at once, as the signal does.

Usage: home_journey.py BUILD_DIR [PART...]   (under a display: tests/fixtures/run-with-display)"""

import html
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), 'fixtures'))
sys.path.insert(0, HERE)
import demo_launch  # noqa: E402
from kill_journey import JourneyFailed, check, expect_line, integrity, read_bytes, wait_for  # noqa: E402

SKIPPED = 77
SAVED_BOARD = re.compile(r'<option type="leaf" boardid="\d+"')
BASE_PROBES = {'PALAVERDESK_PROBE_VIEWS': '1', 'PALAVERDESK_PROBE_TREE': '1', 'PALAVERDESK_PROBE_BOXES': '1'}


def boxes(program):
    return [line for line in program.lines.seen if line.startswith('BOX ')]


def start(build, home, forum, **probes):
    program = demo_launch.Program(build, home, forum, probes=dict(BASE_PROBES, **probes))
    expect_line(program, 'VIEWS_LOADED')
    return program


def settle_first_start(build, home, forum):
    """The demo's first start: its boards chosen and the tree with them saved."""
    program = start(build, home, forum)
    tree_file = os.path.join(home, 'resource', 'forum_view.htm')
    wait_for('the chosen boards in the tree file',
             lambda: len(SAVED_BOARD.findall((read_bytes(tree_file) or b'').decode('utf-8', 'replace'))) == 6)
    return program


def end_normally(program, what):
    """SIGTERM: the normal shutdown runs and the process ends by itself."""
    program.proc.send_signal(signal.SIGTERM)
    try:
        code = program.proc.wait(timeout=30)
    finally:
        program.end_group()
    check(code == 0, '%s: SIGTERM runs the normal shutdown and ends with 0, not %s' % (what, code))


def check_databases(home, what):
    for name, result in integrity(home).items():
        check(result == [('ok',)], '%s: %s integrity check: %s' % (what, name, result))


def tree_part(build, forum):
    with demo_launch.temporary_home() as home:
        tree_file = os.path.join(home, 'resource', 'forum_view.htm')
        end_normally(settle_first_start(build, home, forum), 'first start')
        # A save cut off by a kill leaves its temporary file beside the tree.
        left = os.path.join(home, 'resource', '.forum_view.htm.Xy12Ab')
        with open(left, 'w') as f:
            f.write('<html><body><widget id="dd"><div id="orig')

        # Renamed with OK, then SIGTERM before anything else happens.
        second = start(build, home, forum, PALAVERDESK_PROBE_RENAME='终止前改名')
        expect_line(second, 'RENAMED ')
        check(not os.path.exists(left), 'the temporary file of a cut-off save is removed at the next start')
        end_normally(second, 'renamed')
        check('终止前改名' in read_bytes(tree_file).decode('utf-8'), 'the name given before SIGTERM is in the tree')
        check_databases(home, 'after SIGTERM')

        # Renamed again; once the tree file holds it (the change is saved on its own), SIGKILL.
        third = start(build, home, forum, PALAVERDESK_PROBE_RENAME='杀死前改名')
        expect_line(third, 'RENAMED ')
        wait_for('the rename saved without an exit', lambda: '杀死前改名' in read_bytes(tree_file).decode('utf-8'),
                 timeout=10)
        renamed_tree = expect_line(third, 'TREE ')  # drawn again with the new name
        third.kill()
        check(third.proc.returncode == -9, 'killed by SIGKILL (%s)' % third.proc.returncode)
        check_databases(home, 'after SIGKILL')

        fourth = start(build, home, forum)
        shown = expect_line(fourth, 'TREE ')
        check(shown == renamed_tree, 'the renamed tree shown after the kill: %s, before %s' % (shown, renamed_tree))
        check('杀死前改名' in read_bytes(tree_file).decode('utf-8'), 'the tree file keeps the new name')
        for program in (second, third, fourth):
            check(not boxes(program), 'no failure box: %s' % boxes(program))
        end_normally(fourth, 'restart')
        check_databases(home, 'at the end')


TREE_BOARD = re.compile(r'<option type="(?:leaf|loading)" boardid="(\d+)"[^>]*>([^<]*)</option>')


def tree_boards(home):
    """The boards of the tree file: {board id: name}."""
    text = (read_bytes(os.path.join(home, 'resource', 'forum_view.htm')) or b'').decode('utf-8', 'replace')
    return {int(i): html.unescape(name) for i, name in TREE_BOARD.findall(text)}


def chosen_boards(home):
    """The chosen boards of data.db's board_inf, read from a copy: {board id: name}."""
    data = os.path.join(home, 'database', 'user', 'data.db')
    with tempfile.TemporaryDirectory() as copy:
        for suffix in ('', '-wal'):
            if os.path.exists(data + suffix):
                shutil.copyfile(data + suffix, os.path.join(copy, 'data.db' + suffix))
        db = sqlite3.connect(os.path.join(copy, 'data.db'))
        try:
            return dict(db.execute('SELECT board_id, name FROM board_inf WHERE type = 2 AND select_set <> 0'))
        finally:
            db.close()


def treedb_part(build, forum):
    with demo_launch.temporary_home() as home:
        end_normally(settle_first_start(build, home, forum), 'first start')
        before = tree_boards(home)
        check(len(before) == 6 and chosen_boards(home) == before, 'tree and data.db agree at first: %s / %s'
              % (before, chosen_boards(home)))

        # The tree is saved a minute after a change here, so the kill surely comes before it.
        program = start(build, home, forum, PALAVERDESK_PROBE_RENAME='只进了数据库',
                        PALAVERDESK_PROBE_TREE_SAVE_DELAY_MS='60000')
        expect_line(program, 'RENAMED ')
        wait_for('the new name in data.db', lambda: '只进了数据库' in chosen_boards(home).values(), timeout=20)
        program.kill()
        check(program.proc.returncode == -9, 'killed by SIGKILL (%s)' % program.proc.returncode)
        check(tree_boards(home) == before, 'the tree file was not saved before the kill')
        check(chosen_boards(home) != before, 'data.db and the tree file disagree after the kill')

        again = start(build, home, forum)
        wait_for('data.db following the tree file', lambda: chosen_boards(home) == tree_boards(home), timeout=20)
        check(tree_boards(home) == before, 'the tree file wins: %s' % tree_boards(home))
        check(not boxes(again), 'no box: %s' % boxes(again))
        end_normally(again, 'after the kill')
        check(chosen_boards(home) == tree_boards(home) == before, 'and they stay in agreement')
        check_databases(home, 'tree and data.db')


def second_part(build, forum):
    with demo_launch.temporary_home() as home:
        first = settle_first_start(build, home, forum)
        try:
            second = demo_launch.Program(build, home, forum, probes={'PALAVERDESK_PROBE_BOXES': '1'})
            try:
                code = second.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                second.kill()
                raise JourneyFailed('a second start on a held home did not end by itself')
            second.end_group()
            second.lines.wait(lambda l: False, 5)  # the rest of its output
            refused = [l for l in boxes(second) if '已经在运行' in l]
            check(code == 1 and refused, 'the second start is refused with a box (%s): %s' % (code, second.lines.seen))
            check(home in refused[0], 'the box names the home: %s' % refused[0])
            check('调到前面' in refused[0], 'the running copy was asked to show itself: %s' % refused[0])
            first.lines.wait(lambda l: l.startswith('SHOWN_FOR_SECOND_START'), 10)
            check('SHOWN_FOR_SECOND_START' in first.lines.seen, 'the running copy brought its window forward')
        finally:
            first.kill()
        check(first.proc.returncode == -9, 'killed by SIGKILL (%s)' % first.proc.returncode)
        # The killed copy's lock does not block the next start.
        third = start(build, home, forum)
        check(not boxes(third), 'no box after a killed copy: %s' % boxes(third))
        end_normally(third, 'after a killed copy')
        check_databases(home, 'second copy')


def damaged_part(build, forum):
    with demo_launch.temporary_home() as home:
        end_normally(settle_first_start(build, home, forum), 'first start')
        data = os.path.join(home, 'database', 'user', 'data.db')
        conf = os.path.join(home, 'database', 'conf', 'conf.db')
        tree_file = os.path.join(home, 'resource', 'forum_view.htm')
        with open(data, 'wb') as f:
            f.write(b'garbage ' * 4000)
        with open(conf, 'r+b') as f:
            f.truncate(os.path.getsize(conf) // 2)
        tree = read_bytes(tree_file)
        with open(tree_file, 'wb') as f:
            f.write(tree[:[m.start() for m in re.finditer(SAVED_BOARD.pattern.encode(), tree)][3]])  # the fourth board
        damaged = {path: read_bytes(path) for path in (data, conf, tree_file)}

        program = start(build, home, forum)
        told = boxes(program)
        databases = [b for b in told if data in b and conf in b]
        check(len(databases) == 1, 'one box names both databases: %s' % told)
        check('不是数据库文件' in databases[0] and '文件不完整' in databases[0], 'with the reasons: %s' % databases[0])
        check('安装时准备好的配置数据库' in databases[0] and '新建的空数据库' in databases[0],
              'and what the program does: %s' % databases[0])
        trees = [b for b in told if tree_file in b]
        check(len(trees) == 1 and '安装时的站点树' in trees[0], 'one box names the tree file: %s' % told)
        check(not any('打开布局文件失败' in b or '访问配置数据库失败' in b for b in told), 'no bare failure box: %s' % told)
        for path, content in damaged.items():
            check(read_bytes(path + '.bad') == content, '%s kept as it was' % path)
        # The program goes on with the prepared conf.db, a new data.db and the shipped tree: the
        # demo chooses its boards again and they are saved.
        wait_for('the boards chosen again',
                 lambda: len(SAVED_BOARD.findall((read_bytes(tree_file) or b'').decode('utf-8', 'replace'))) == 6)
        end_normally(program, 'damaged files')
        check_databases(home, 'damaged files')
        for path, content in damaged.items():
            check(read_bytes(path + '.bad') == content, '%s still kept after the run' % path)


def mount_tmpfs(path, size):
    os.makedirs(path, exist_ok=True)
    result = subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=%s' % size, 'tmpfs', path],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return result.returncode == 0, result.stderr.strip()


def fill(folder):
    """Fills the file system of folder up to its last byte."""
    fd = os.open(os.path.join(folder, 'filler'), os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    try:
        for chunk in (65536, 1):
            try:
                while True:
                    os.write(fd, b'\0' * chunk)
            except OSError:
                pass
    finally:
        os.close(fd)


def full_part(build, forum):
    if os.geteuid() != 0:
        return 'not root: no tmpfs can be mounted for a full disk'
    with demo_launch.temporary_home() as home:
        end_normally(settle_first_start(build, home, forum), 'first start')
        resource = os.path.join(home, 'resource')
        cache = os.path.join(home, 'cache')
        tree_file = os.path.join(resource, 'forum_view.htm')
        tree = read_bytes(tree_file)
        os.rename(resource, resource + '.saved')
        mounted = []
        try:
            for folder in (resource, cache):
                ok, why = mount_tmpfs(folder, '1m')
                if not ok:
                    return 'mount refused (%s): no full disk can be made here' % why
                mounted.append(folder)
            for name in os.listdir(resource + '.saved'):
                with open(os.path.join(resource, name), 'wb') as f:
                    f.write(read_bytes(os.path.join(resource + '.saved', name)))
            fill(resource)
            fill(cache)

            program = start(build, home, forum, PALAVERDESK_PROBE_RENAME='满盘改名', PALAVERDESK_PROBE_TOPIC='1')
            expect_line(program, 'RENAMED ')
            both = ('无法保存站点树', '无法保存帖子页面')
            program.lines.wait(lambda l: all(any(t in b for b in boxes(program)) for t in both), 60)
            check(all(any(t in b for b in boxes(program)) for t in both),
                  'the failed saves of the tree and of a topic page told: %s' % program.lines.seen)
            told = boxes(program)
            tree_box = [b for b in told if '无法保存站点树' in b]
            page_box = [b for b in told if '无法保存帖子页面' in b]
            check(resource in tree_box[0] and '磁盘已满' in tree_box[0], 'folder and reason: %s' % tree_box)
            check(cache in page_box[0] and '磁盘已满' in page_box[0], 'folder and reason: %s' % page_box)
            end_normally(program, 'full disk')
            told = boxes(program)
            check(len([b for b in told if '无法保存站点树' in b]) == 1, 'told once for the tree: %s' % told)
            check(len([b for b in told if '无法保存帖子页面' in b]) == 1, 'told once for topic pages: %s' % told)
            check(read_bytes(tree_file) == tree, 'the tree file on the full disk is the one saved before')
            check(not [n for n in os.listdir(resource) if n.startswith('.forum_view.htm.')], 'no temporary file left')
            check_databases(home, 'full disk')
        finally:
            for folder in reversed(mounted):
                subprocess.run(['umount', '-l', folder], stderr=subprocess.DEVNULL)
    return None


def fulldb_part(build, forum):
    if os.geteuid() != 0:
        return 'not root: no tmpfs can be mounted for a full disk'
    with demo_launch.temporary_home() as home:
        end_normally(settle_first_start(build, home, forum), 'first start')
        user = os.path.join(home, 'database', 'user')
        data = os.path.join(user, 'data.db')
        databases = {name: read_bytes(os.path.join(user, name)) for name in os.listdir(user)}
        ok, why = mount_tmpfs(user, '4m')  # over the folder: its own files come back afterwards
        if not ok:
            return 'mount refused (%s): no full disk can be made here' % why
        try:
            for name, content in databases.items():
                with open(os.path.join(user, name), 'wb') as f:
                    f.write(content)
            fill(user)

            program = start(build, home, forum, PALAVERDESK_PROBE_RENAME='满盘改名')
            told = boxes(program)
            kept = [b for b in told if '不能正常使用' in b]
            check(kept and data in kept[0] and '磁盘已满' in kept[0], 'data.db named with the full disk: %s' % told)
            check(not any('无法使用' in b for b in told), 'no file taken for damaged: %s' % told)
            expect_line(program, 'RENAMED ')
            program.lines.wait(lambda l: any('无法保存帖子列表和版块' in b for b in boxes(program)), 60)
            end_normally(program, 'full database folder')
            told = boxes(program)
            rows = [b for b in told if '无法保存帖子列表和版块' in b]
            check(len(rows) == 1 and user in rows[0] and '磁盘已满' in rows[0], 'told once for the rows: %s' % told)
            for name, content in databases.items():
                check(read_bytes(os.path.join(user, name)) == content, '%s on the full disk unchanged' % name)
            check(not [n for n in os.listdir(user) if n.endswith('.bad')], 'no database kept aside')
            check_databases(home, 'full database folder')
        finally:
            subprocess.run(['umount', '-l', user], stderr=subprocess.DEVNULL)
    return None


def readonly_part(build, forum):
    if os.geteuid() != 0:
        return 'not root: the home cannot be mounted read-only'
    with demo_launch.temporary_home() as home:
        end_normally(settle_first_start(build, home, forum), 'first start')
        files = {}
        for folder, _, names in os.walk(home):
            for name in names:
                files[os.path.join(folder, name)] = read_bytes(os.path.join(folder, name))
        bound = subprocess.run(['mount', '--bind', home, home], stderr=subprocess.PIPE, text=True)
        if bound.returncode != 0:
            return 'bind mount refused (%s): no read-only home can be made here' % bound.stderr.strip()
        try:
            ro = subprocess.run(['mount', '-o', 'remount,bind,ro', home], stderr=subprocess.PIPE, text=True)
            if ro.returncode != 0:
                return 'read-only remount refused (%s)' % ro.stderr.strip()
            # As demo_launch.Program starts it, but nothing is written into the home first.
            env = demo_launch.engine_env(dict(BASE_PROBES, PALAVERDESK_HOME=home, PALAVERDESK_DEMO_PORT=str(forum.port),
                                              PALAVERDESK_START_PAGE=forum.base + '/'))
            with demo_launch.Process([os.path.join(build, 'src', 'ui', 'palaverdesk')], env) as program:
                expect_line(program, 'VIEWS_LOADED')
                told = boxes(program)
                print('read-only home: %s' % told)
                folders = [b for b in told if '文件夹不能写入' in b]
                check(folders and home in folders[0] and '磁盘只读' in folders[0],
                      'the read-only home is named with the reason: %s' % told)
                check(not any('无法使用' in b or '不能正常使用' in b for b in told),
                      'the intact databases are not named as unusable: %s' % told)
                program.close()
        finally:
            subprocess.run(['umount', '-l', home], stderr=subprocess.DEVNULL)
        for path, content in files.items():
            check(read_bytes(path) == content, '%s unchanged' % path)
        check_databases(home, 'read-only home')


# The user's rows committed to data.db's write-ahead log and not yet copied into the file: the
# writer ends without closing, as a killed program does.
WAL_WRITER = '''
import os, sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute('PRAGMA wal_autocheckpoint=0')
for part in range(3):
    db.execute('BEGIN')
    db.executemany('INSERT INTO topic_cache (BoardID, Url, Title, ReadFlag) VALUES (999, ?, ?, ?)',
                   [('http://127.0.0.1/kept%d' % i, 'x' * 3000, i % 2) for i in range(part * 20, part * 20 + 20)])
    db.execute('COMMIT')
os._exit(0)
'''


def later_part(build, forum):
    with demo_launch.temporary_home() as home:
        end_normally(settle_first_start(build, home, forum), 'first start')
        data = os.path.join(home, 'database', 'user', 'data.db')
        db = sqlite3.connect(data, isolation_level=None)
        try:
            boards = [row[0] for row in db.execute('SELECT board_id FROM board_inf WHERE type <> 1')]
            db.execute('BEGIN')
            db.executemany("INSERT INTO topic_cache (BoardID, Url, Title, DateTime) VALUES (?, ?, ?, '2020-01-01 00:00:00')",
                           [(b, 'http://127.0.0.1/filler%d-%d' % (b, i), 'x' * 500) for b in boards for i in range(80)])
            db.execute('COMMIT')
        finally:
            db.close()
        with open(data, 'r+b') as f:  # five pages of noise 36 KB into the file
            f.seek(36 * 1024)
            f.write(bytes((i * 7919 + 13) % 251 for i in range(5 * 4096)))

        program = start(build, home, forum, PALAVERDESK_PROBE_TOPIC='1')
        check(not os.path.exists(data + '.bad'), 'the start-up check does not read the damaged pages')
        program.lines.wait(lambda l: any('无法使用' in b for b in boxes(program)), 60)
        told = [b for b in boxes(program) if '无法使用' in b]
        check(len(told) == 1 and data in told[0] and 'malformed' in told[0] and '.bad' in told[0],
              'one box names data.db and what to do: %s' % boxes(program))
        end_normally(program, 'damage met while running')
        check(len([b for b in boxes(program) if '无法使用' in b]) == 1, 'told once: %s' % boxes(program))

        again = start(build, home, forum)
        kept = [b for b in boxes(again) if '无法使用' in b]
        check(kept and data in kept[0] and data + '.bad' in kept[0], 'the next start keeps it aside: %s' % boxes(again))
        check(os.path.exists(data + '.bad') and not os.path.exists(data + '.damaged'), 'kept as data.db.bad')
        end_normally(again, 'after the damaged file was kept aside')
        check_databases(home, 'after the damaged file was kept aside')


def header_bytes(path):
    head = read_bytes(path)[:100]
    page_size = int.from_bytes(head[16:18], 'big')
    return (65536 if page_size == 1 else page_size) * int.from_bytes(head[28:32], 'big')


def recover_part(build, forum):
    if not shutil.which('strace') or not shutil.which('sqlite3'):
        return 'strace or sqlite3 is not installed: no kill inside a checkpoint can be made'
    with demo_launch.temporary_home() as home:
        end_normally(settle_first_start(build, home, forum), 'first start')
        data = os.path.join(home, 'database', 'user', 'data.db')
        subprocess.run([sys.executable, '-c', WAL_WRITER, data], check=True)
        check(os.path.getsize(data + '-wal') > 0, 'the rows wait in the write-ahead log')
        # A write of the checkpoint is never made: the process is killed instead. The first writes
        # may build its shared-memory index; the kill comes once a page of the file was written.
        os.remove(data + '-shm')
        saved = {suffix: read_bytes(data + suffix) for suffix in ('', '-wal')}
        for nth in range(2, 60):
            for suffix, content in saved.items():
                with open(data + suffix, 'wb') as f:
                    f.write(content)
            if os.path.exists(data + '-shm'):
                os.remove(data + '-shm')
            killed = subprocess.run(['strace', '-f', '-qq', '-o', '/dev/null', '-e', 'trace=pwrite64', '-e',
                                     'inject=pwrite64:signal=SIGKILL:when=%d' % nth, 'sqlite3', data,
                                     'PRAGMA wal_checkpoint;'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            check(killed.returncode in (-9, 137), 'the checkpoint killed at write %d (%s)' % (nth, killed.returncode))
            if os.path.getsize(data) < header_bytes(data):
                break
        check(os.path.getsize(data) < header_bytes(data),
              'the file is shorter than its pages: %d < %d' % (os.path.getsize(data), header_bytes(data)))
        print('recover: checkpoint killed at write %d, data.db %d of %d bytes' %
              (nth, os.path.getsize(data), header_bytes(data)))

        program = start(build, home, forum)
        told = boxes(program)
        check(not any('无法使用' in b or '不能正常使用' in b for b in told), 'no file named: %s' % told)
        end_normally(program, 'after a kill inside a checkpoint')
        check(not os.path.exists(data + '.bad'), 'data.db not kept aside')
        check_databases(home, 'after a kill inside a checkpoint')
        db = sqlite3.connect(data)
        try:
            kept = db.execute("SELECT count(*), sum(ReadFlag) FROM topic_cache WHERE Url LIKE 'http://127.0.0.1/kept%'").fetchone()
        finally:
            db.close()
        check(kept == (60, 30), 'every row committed before the kill is there: %s' % (kept,))


def signalled(program, *signals):
    """The signals sent 10 ms apart; the exit code once the program has ended."""
    for i, sig in enumerate(signals):
        if i:
            time.sleep(0.01)
        program.proc.send_signal(sig)
    try:
        return program.proc.wait(timeout=30)
    finally:
        program.end_group()


def signals_part(build, forum):
    with demo_launch.temporary_home() as home:
        end_normally(settle_first_start(build, home, forum), 'first start')

        # A desktop session's end: SIGTERM, and SIGHUP 10 ms after it.
        code = signalled(start(build, home, forum), signal.SIGTERM, signal.SIGHUP)
        check(code == 0, 'SIGTERM then SIGHUP: the normal shutdown ends with 0, not %s' % code)
        check_databases(home, 'after SIGTERM and SIGHUP')

        # The second signal of a session's end coming late, once the window is gone and the program
        # closes its home: the shutdown still ends normally.
        late = start(build, home, forum, PALAVERDESK_PROBE_EXIT_PAUSE_MS='1500')
        late.proc.send_signal(signal.SIGTERM)
        expect_line(late, 'WINDOW_GONE')
        code = signalled(late, signal.SIGHUP)
        check(code == 0, 'SIGHUP after the window is gone: the normal shutdown ends with 0, not %s' % code)
        check_databases(home, 'after a late SIGHUP')

        # The quit confirmation open (a real box, no probe answers it), then SIGTERM.
        asking = demo_launch.Program(build, home, forum,
                                     probes={'PALAVERDESK_PROBE_VIEWS': '1', 'PALAVERDESK_PROBE_CLOSE': '1'})
        expect_line(asking, 'VIEWS_LOADED')
        shown = expect_line(asking, 'MODAL ')
        check('是否确认退出Palaverhall' in shown, 'the quit confirmation is open: %s' % shown)
        time.sleep(0.5)
        check(asking.proc.poll() is None, 'the box keeps the program running until it is answered')
        sent = time.monotonic()
        code = signalled(asking, signal.SIGTERM)
        print('  SIGTERM with the quit confirmation open: ended in %.2f s' % (time.monotonic() - sent))
        check(code == 0, 'SIGTERM with the quit confirmation open: the normal shutdown ends with 0, not %s' % code)
        check_databases(home, 'after SIGTERM with the box open')

        # The same signal twice: the second ends the program at once.
        code = signalled(start(build, home, forum), signal.SIGTERM, signal.SIGTERM)
        check(code == -signal.SIGTERM, 'SIGTERM twice: ended by the second, not %s' % code)


PARTS = {'tree': tree_part, 'treedb': treedb_part, 'second': second_part, 'damaged': damaged_part, 'full': full_part,
         'fulldb': fulldb_part, 'readonly': readonly_part, 'later': later_part, 'recover': recover_part,
         'signals': signals_part}


def run_parts(table):
    """Runs the parts named on the command line (all of table by default), each on the shared fake
    forum; the exit code: 0, 1 for a failure, 77 when every part was skipped."""
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else 'build')
    parts = sys.argv[2:] or list(table)
    skipped = []
    forum = demo_launch.FakeForum()
    try:
        for name in parts:
            started = time.monotonic()
            try:
                why = table[name](build, forum)
            except JourneyFailed as failure:
                print('FAILED %s: %s' % (name, failure))
                return 1
            if why:
                print('SKIPPED %s: %s' % (name, why))
                skipped.append(name)
            else:
                print('passed %s in %.1f s' % (name, time.monotonic() - started))
    finally:
        forum.stop()
    return SKIPPED if skipped and len(skipped) == len(parts) else 0


if __name__ == '__main__':
    sys.exit(run_parts(PARTS))
