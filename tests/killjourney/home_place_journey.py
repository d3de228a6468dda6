#!/usr/bin/env python3
"""The picture database damaged and the home moved, tried as a user meets them, out of process on
the demo's fake forums (the helpers are home_journey.py's: every box is printed by the box probe).

  imagedb  after a topic with pictures was read and the program closed, the root page of image.db's
           picture table zeroed (4096 zero bytes at offset 4096): sqlite3 finds it malformed, and so
           does the next start, which names image.db in a box, keeps it as image.db.bad and goes on
           with a new one; the topic opens with its pictures (fetched again).
  plugin   the pages in the middle of the picture table zeroed, where the start-up check does not
           read: the start names nothing; opening the topic offline makes the plug-in meet the
           damage while it serves the pictures, and one box names image.db and what to do; the next
           start keeps it as image.db.bad.
  failing  a check failing while the program runs: the program and the browser engine's processes
           are ended before the journey's home is removed, and the home stays removed.
  moved    a home used (a topic read offline with its pictures), closed and moved with mv: started
           from its new place, the topic opens from the moved cache with every picture, without a
           request to the forum for the page or a picture and with no box; the same again for a
           home whose databases and settings hold the absolute paths earlier versions wrote.

Usage: home_place_journey.py BUILD_DIR [PART...]   (under a display: tests/fixtures/run-with-display)"""

import os
import sqlite3
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), 'fixtures'))
sys.path.insert(0, HERE)
import demo_launch  # noqa: E402
from home_journey import boxes, check_databases, end_normally, run_parts, settle_first_start, start  # noqa: E402
from kill_journey import JourneyFailed, check, expect_line, read_bytes, wait_for  # noqa: E402

PAGE = 4096


def image_db(home):
    return os.path.join(home, 'database', 'user', 'image.db')


def rows(path, sql, args=()):
    db = sqlite3.connect(path)
    try:
        return db.execute(sql, args).fetchall()
    finally:
        db.close()


def topic_opened(program):
    """The TOPIC_OPEN line's fields: {'PICTURES': (shown, all), 'URL': address, ...}."""
    line = expect_line(program, 'TOPIC_OPEN', timeout=90)
    words = line.split(' ')
    shown, total = words[words.index('PICTURES') + 1].split('/')
    return {'PICTURES': (int(shown), int(total)), 'URL': words[words.index('URL') + 1], 'line': line}


def read_a_topic(build, home, forum):
    """A topic read with its pictures, the program closed: the pictures are in image.db and the cache."""
    program = start(build, home, forum, PALAVERDESK_PROBE_TOPIC='1')
    opened = topic_opened(program)
    check(opened['PICTURES'][1] > 0, 'the topic has pictures: %s' % opened['line'])
    wait_for('the pictures stored', lambda: rows(image_db(home), "SELECT count(*) FROM image_cache WHERE Headers <> ''")[0][0] > 0)
    end_normally(program, 'a topic read')
    check(not boxes(program), 'no box: %s' % boxes(program))
    return opened


def malformed(path):
    try:
        rows(path, 'SELECT * FROM image_cache')
        return False
    except sqlite3.DatabaseError as error:
        return 'malformed' in str(error)


def imagedb_part(build, forum):
    with demo_launch.temporary_home() as home:
        end_normally(settle_first_start(build, home, forum), 'first start')
        read_a_topic(build, home, forum)
        image = image_db(home)
        check(not os.path.exists(image + '-wal') or os.path.getsize(image + '-wal') == 0, 'image.db checkpointed')
        check(rows(image, "SELECT rootpage FROM sqlite_master WHERE name = 'image_cache'") == [(2,)],
              'the picture table starts on page 2')
        with open(image, 'r+b') as f:
            f.seek(PAGE)
            f.write(b'\0' * PAGE)
        check(malformed(image), 'sqlite3 finds image.db malformed')
        damaged = read_bytes(image)

        program = start(build, home, forum, PALAVERDESK_PROBE_TOPIC='1')
        told = [b for b in boxes(program) if image in b]
        print('imagedb: %s' % told)
        check(len(told) == 1 and 'malformed' in told[0] and image + '.bad' in told[0] and '图片' in told[0],
              'one box names image.db, the reason and what the program does: %s' % boxes(program))
        check(read_bytes(image + '.bad') == damaged, 'image.db kept as image.db.bad as it was')
        opened = topic_opened(program)
        check(opened['PICTURES'][0] == opened['PICTURES'][1] > 0, 'the topic shows its pictures: %s' % opened['line'])
        end_normally(program, 'a damaged image.db kept aside')
        check(len([b for b in boxes(program) if image in b]) == 1, 'told once: %s' % boxes(program))
        check_databases(home, 'after image.db was made again')


def damage_the_middle(image):
    """The picture rows moved between filler rows, and every page of the table but its two ends
    zeroed: the ends read sound, the pictures' rows do not."""
    db = sqlite3.connect(image, isolation_level=None)
    try:
        pictures = db.execute('SELECT Src, CreateData, Headers, FilePath FROM image_cache').fetchall()
        db.execute('BEGIN')
        db.execute('DELETE FROM image_cache')
        filler = lambda first: [('http://127.0.0.1/filler/%d' % i, '2020-01-01', 'h' * 900, '') for i in range(first, first + 60)]
        db.executemany('INSERT INTO image_cache (Src, CreateData, Headers, FilePath) VALUES (?, ?, ?, ?)', filler(0))
        db.executemany('INSERT INTO image_cache (Src, CreateData, Headers, FilePath) VALUES (?, ?, ?, ?)', pictures)
        db.executemany('INSERT INTO image_cache (Src, CreateData, Headers, FilePath) VALUES (?, ?, ?, ?)', filler(60))
        db.execute('COMMIT')
        db.execute('PRAGMA wal_checkpoint(TRUNCATE)')
        leaves = [p for (p,) in db.execute("SELECT pageno FROM dbstat WHERE name = 'image_cache' AND pagetype = 'leaf' "
                                           "ORDER BY path")]
    finally:
        db.close()
    check(len(leaves) > 10, 'the table has many pages: %s' % leaves)
    with open(image, 'r+b') as f:
        for page in leaves[1:-1]:
            f.seek((page - 1) * PAGE)
            f.write(b'\0' * PAGE)
    return len(pictures)


def plugin_part(build, forum):
    with demo_launch.temporary_home() as home:
        end_normally(settle_first_start(build, home, forum), 'first start')
        read_a_topic(build, home, forum)
        image = image_db(home)
        check(damage_the_middle(image) > 0, 'pictures in image.db')
        check(malformed(image), 'sqlite3 finds image.db malformed')

        program = start(build, home, forum, PALAVERDESK_PROBE_TOPIC='1')
        check(not boxes(program) and not os.path.exists(image + '.bad'), 'the start names nothing: %s' % boxes(program))
        topic_opened(program)
        if not any(image in b for b in boxes(program)):
            program.lines.wait(lambda l: any(image in b for b in boxes(program)), 60)
        told = [b for b in boxes(program) if image in b]
        print('plugin: %s' % told)
        check(len(told) == 1 and 'malformed' in told[0] and '.bad' in told[0],
              'the damage the plug-in met names image.db and what to do: %s' % boxes(program))
        check(os.path.exists(image + '.damaged'), 'image.db marked for the next start')
        end_normally(program, 'damage met by the plug-in')
        check(len([b for b in boxes(program) if image in b]) == 1, 'told once: %s' % boxes(program))

        again = start(build, home, forum)
        kept = [b for b in boxes(again) if image in b]
        check(kept and image + '.bad' in kept[0], 'the next start keeps it aside: %s' % boxes(again))
        check(os.path.exists(image + '.bad') and not os.path.exists(image + '.damaged'), 'kept as image.db.bad')
        end_normally(again, 'after image.db was kept aside')
        check_databases(home, 'after image.db was kept aside')


def absolute_paths(home):
    """The home as earlier versions kept it: every cache path in data.db, image.db and config.xml
    absolute."""
    cache = os.path.join(home, 'cache') + '/'
    data = sqlite3.connect(os.path.join(home, 'database', 'user', 'data.db'), isolation_level=None)
    try:
        for column in ('LocalName', 'LastPageName', 'BookMark'):
            data.execute("UPDATE topic_cache SET %s = ? || %s WHERE %s <> '' AND %s NOT LIKE '/%%' AND %s NOT LIKE '%%:%%'"
                         % ((column,) * 5), (cache,))
        changed = data.execute("SELECT count(*) FROM topic_cache WHERE LocalName LIKE ?", (cache + '%',)).fetchone()[0]
    finally:
        data.close()
    image = sqlite3.connect(image_db(home), isolation_level=None)
    try:
        image.execute("UPDATE image_cache SET FilePath = ? || FilePath WHERE FilePath NOT LIKE '/%'", (cache,))
    finally:
        image.close()
    # The settings as an earlier version saved them (a home whose settings were never saved has none).
    config = os.path.join(home, 'config', 'config.xml')
    check(not os.path.exists(config), 'no settings saved yet')
    with open(config, 'w', encoding='utf-8') as f:
        f.write('<?xml version="1.0" encoding="gb2312"?>\n<Boardwise><download nCacheLength="500" '
                'bNoCacheWarning="0" path="%s"/></Boardwise>\n' % cache)
    return changed


def home_text(home):
    """Every file of the home that holds the home's own path (database files as bytes)."""
    holders = []
    for folder, _, names in os.walk(home):
        for name in names:
            path = os.path.join(folder, name)
            if '/views/' in path or name.endswith(('.bad', '-shm', '.cache-folder')):
                continue  # the browser engine's own storage; the folder the paths were last converted for
            if home.encode() in (read_bytes(path) or b''):
                holders.append(os.path.relpath(path, home))
    return holders


def open_moved(build, home, forum, what, topic):
    """The topic read before (its page's file name) opened in the moved home."""
    forum.clear()
    program = start(build, home, forum, PALAVERDESK_PROBE_TOPIC=topic)
    opened = topic_opened(program)
    print('%s: %s' % (what, opened['line']))
    check(opened['URL'].startswith('palaver://cache/'), '%s: the topic opens from the cache: %s' % (what, opened['line']))
    shown, total = opened['PICTURES']
    check(total > 0 and shown == total, '%s: every picture shown: %s' % (what, opened['line']))
    fetched = [e['path'] for e in forum.log() if e['path'].endswith(('.png', '.gif')) or 'thread' in e['path']]
    check(not fetched, '%s: nothing of the topic fetched from the forum: %s' % (what, fetched))
    end_normally(program, what)
    check(not boxes(program), '%s: no box: %s' % (what, boxes(program)))
    return opened


def moved_part(build, forum):
    with demo_launch.temporary_home() as top:
        home = os.path.join(top, 'A')
        os.makedirs(home)
        end_normally(settle_first_start(build, home, forum), 'first start')
        first = read_a_topic(build, home, forum)
        holders = home_text(home)
        check(not holders, 'no file keeps the home\'s absolute path: %s' % holders)

        moved = os.path.join(top, 'B')
        move_home(home, moved)
        topic = first['URL'].rsplit('/', 1)[1]
        opened = open_moved(build, moved, forum, 'moved home', topic)
        check(opened['URL'] == first['URL'], 'the same page: %s, before %s' % (opened['URL'], first['URL']))

        check(absolute_paths(moved) > 0, 'rows with an offline page')
        again = os.path.join(top, 'C')
        move_home(moved, again)
        open_moved(build, again, forum, 'moved home with absolute paths', topic)
        data = os.path.join(again, 'database', 'user', 'data.db')
        check(rows(data, "SELECT count(*) FROM topic_cache WHERE LocalName LIKE '/%'") == [(0,)],
              'the offline pages are recorded by their place in the cache from then on')
        check_databases(again, 'moved home')


def move_home(source, target):
    """As a user moves it: mv."""
    subprocess.run(['mv', source, target], check=True)
    check(not os.path.exists(source) and os.path.isdir(target), 'moved %s to %s' % (source, target))


def group_left(group):
    """The live processes (zombies aside) of a process group."""
    left = []
    for name in os.listdir('/proc'):
        if not name.isdigit():
            continue
        stat = read_bytes(os.path.join('/proc', name, 'stat'))
        if stat:
            fields = stat.rsplit(b')', 1)[1].split()
            if int(fields[2]) == group and fields[0] != b'Z':
                left.append(int(name))
    return left


def failing_part(build, forum):
    """The end of a journey whose check fails while the program runs (and keeps writing its home)."""
    failed = None
    try:
        with demo_launch.temporary_home() as home:
            program = start(build, home, forum, PALAVERDESK_PROBE_TOPIC='1')
            topic_opened(program)
            group = program.pid
            check(len(group_left(group)) > 1, 'the program and its engine run: %s' % group_left(group))
            check(False, 'a check failing on purpose')
    except JourneyFailed as failure:
        failed = str(failure)
    check(failed == 'a check failing on purpose', 'the failure reaches the journey: %s' % failed)
    wait_for('every process of the run ended', lambda: not group_left(group), timeout=30)
    check(not os.path.exists(home), 'the home stays removed: %s' % (os.listdir(home) if os.path.isdir(home) else home))


PARTS = {'imagedb': imagedb_part, 'plugin': plugin_part, 'moved': moved_part, 'failing': failing_part}


if __name__ == '__main__':
    sys.exit(run_parts(PARTS))
