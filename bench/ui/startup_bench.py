#!/usr/bin/env python3
"""User-interface benchmark of the program on the demo forums beside a bare browser window
(bench_ui_bare_webview) opening the same start page; five runs of each, medians side by side:

  start      wall time from start to the main window shown with every view loaded (site tree, topic
             list, reply pane, tool bar) and the start page loaded; the bare window: its page loaded
  memory     PSS of the whole process tree 8 s after start, every view loaded and one topic tab open
             (opened from the topic list; it takes the start page's tab); the renderer processes, and
             whether the four views share one
  stall      the longest wait of a 10 ms timer on the user-interface thread while every demo board is
             pre-read with its pictures (fresh home, logged in at the site that needs it)
  refresh    PSS of the program's tree after a first pre-read of every board, and after ten full
             refreshes: in each, every board's list is read again and, because the forum's lists carry
             new times at every read, every listed topic's pages are fetched again

Ratios are given of the medians and as the median of per-run ratios (each program run beside the
bare run made right after it). PSS shares every page among the processes that map it, so other
programs using the same libraries move it; the refresh figure also gives the private memory (USS).
Where the program draws its web views in software (the engine's GPU off, or no graphics device), the
bare window is run a second time drawing the same way.

Run under a display from the source folder, after building:
  tests/fixtures/run-with-display python3 bench/ui/startup_bench.py build
With --short (the test run's check that the benchmark still runs): one run of each, one refresh, no
pauses; the figures are printed, not worth judging. Any run that fails ends the benchmark at once
with its reason and exit status 1.
"""
import json
import os
import re
import statistics
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'fixtures'))
import demo_launch  # noqa: E402

SHORT = '--short' in sys.argv[1:]
RUNS = 1 if SHORT else int(os.environ.get('PALAVERDESK_BENCH_RUNS', '5'))
MEMORY_AT_S = 0.0 if SHORT else 8.0
REFRESHES = 1 if SHORT else 10
ROUND_PAUSE_MS = 0 if SHORT else 3000
SAMPLE_AFTER_ROUND_S = 0.0 if SHORT else 2.0
WAIT_S = 120


# ---- Processes -------------------------------------------------------------------------------------

def process_tree(pid):
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as f:
                fields = f.read().rsplit(')', 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    tree, stack = [], [pid]
    while stack:
        p = stack.pop()
        tree.append(p)
        stack.extend(children.get(p, []))
    return tree


def memory_kb(pids):
    """(PSS, private) of the processes in kB. PSS shares each page among the processes that map it,
    so it moves with whatever else runs on the machine; the private part (USS) does not."""
    pss = private = 0
    for p in pids:
        try:
            with open('/proc/%d/smaps_rollup' % p) as f:
                for line in f:
                    if line.startswith('Pss:'):
                        pss += int(line.split()[1])
                    elif line.startswith(('Private_Clean:', 'Private_Dirty:')):
                        private += int(line.split()[1])
        except OSError:
            pass
    return pss, private


def cmdline(pid):
    try:
        with open('/proc/%d/cmdline' % pid, 'rb') as f:
            return f.read()
    except OSError:
        return b''


def renderers(pids):
    """The browser engine's page processes: forked by its zygote, they keep the zygote's command line,
    so they are the tree's processes whose parent is a zygote."""
    zygotes = {p for p in pids if b'--type=zygote' in cmdline(p)}
    found = []
    for p in pids:
        try:
            with open('/proc/%d/stat' % p) as f:
                parent = int(f.read().rsplit(')', 1)[1].split()[1])
        except OSError:
            continue
        if parent in zygotes:
            found.append(p)
    return found


def sleep_until(start, seconds):
    left = start + seconds - time.monotonic()
    if left > 0:
        time.sleep(left)


# ---- The forum's lists, new times at every read ---------------------------------------------------

LIST_PATH = re.compile(r'^/(classic/forum-\d+(-p\d+)?\.html|modern/list|single/board-\d+\.asp)$')
TIME = re.compile(r'(\d{1,2}):(\d{2})(?=</td>|</span>|</div>)')


def changing_lists(script_routes, reads=60):
    """Routes answering each list page's successive reads with its topics' times moved on a minute."""
    routes = []
    for route in script_routes:
        path = route.get('path', '')
        if not LIST_PATH.match(path) or 'body' not in route:
            continue
        answers = []
        for k in range(reads):
            answer = {key: value for key, value in route.items() if key not in ('path', 'query', 'method', 'times')}
            answer['body'] = TIME.sub(lambda m, k=k: '%s:%02d' % (m.group(1), (int(m.group(2)) + k) % 60), route['body'])
            answers.append(answer)
        shaped = {key: route[key] for key in ('path', 'query', 'method') if key in route}
        shaped['sequence'] = answers
        routes.append(shaped)
    return routes


def topic_fetches(forum):
    return sum(1 for e in forum.log() if re.search(r'/(thread-[\d-]+\.html|t|view\.asp)$', e['path']))


# ---- Runs ------------------------------------------------------------------------------------------

class RunFailed(Exception):
    pass


def expect(line, what):
    if line is None:
        raise RunFailed('no %s' % what)
    if line.startswith('PROBE_FAILED'):
        raise RunFailed(line)
    return line


def program_start_run(build):
    """Start time, PSS at 8 s, renderer count, whether the four views share one renderer."""
    forum = demo_launch.FakeForum()
    with tempfile.TemporaryDirectory() as home:
        program = demo_launch.Program(build, home, forum, probes={
            'PALAVERDESK_PROBE_VIEWS': '1', 'PALAVERDESK_PROBE_TOPIC': '1', 'PALAVERDESK_PROBE_BOXES': '1'})
        try:
            views = expect(program.wait_line('VIEWS_LOADED', WAIT_S), 'views loaded')
            shown = time.monotonic() - program.start
            pids = views.split('PIDS', 1)[1].split()
            expect(program.lines.wait(lambda l: l.startswith(('TOPIC_OPEN', 'PROBE_FAILED')), WAIT_S), 'topic tab')
            sleep_until(program.start, MEMORY_AT_S)
            tree = process_tree(program.pid)
            return shown, memory_kb(tree)[0], len(renderers(tree)), len(set(pids)) == 1 and pids[0] != '0'
        finally:
            program.close()
            forum.stop()


def bare_start_run(build, url, extra=None):
    bare = demo_launch.Process([os.path.join(build, 'bench', 'ui', 'bench_ui_bare_webview'), url],
                               demo_launch.engine_env(extra))
    try:
        expect(bare.wait_line('SHOWN', WAIT_S), 'bare window')
        shown = time.monotonic() - bare.start
        sleep_until(bare.start, MEMORY_AT_S)
        tree = process_tree(bare.pid)
        return shown, memory_kb(tree)[0], len(renderers(tree))
    finally:
        bare.close()


def refresh_run(build):
    """The stall of the first pre-read, (PSS, private) after it and after ten refreshes, topics
    fetched per refresh (median), the rounds that left a board unloaded."""
    forum = demo_launch.FakeForum()
    with open(demo_launch.SITES) as f:
        forum.script(changing_lists(json.load(f)['routes']))
    with tempfile.TemporaryDirectory() as home:
        program = demo_launch.Program(build, home, forum, probes={
            'PALAVERDESK_PROBE_STALL': '1', 'PALAVERDESK_PROBE_BOXES': '1', 'PALAVERDESK_PROBE_LOGIN': forum.base + '/modern/login',
            'PALAVERDESK_PROBE_LOGIN_ACCOUNT': demo_launch.DEMO_ACCOUNT,
            'PALAVERDESK_PROBE_PREREAD': str(REFRESHES + 1), 'PALAVERDESK_PROBE_ROUND_PAUSE_MS': str(ROUND_PAUSE_MS)})
        try:
            expect(program.lines.wait(lambda l: l.startswith(('LOGGED_IN', 'PROBE_FAILED')), WAIT_S), 'login')
            stall, before, after, fetched, unloaded = None, None, None, [], []
            last = topic_fetches(forum)
            for k in range(1, REFRESHES + 2):
                done = expect(program.lines.wait(lambda l: l.startswith(('PREREAD_DONE %d ' % k, 'PROBE_FAILED')), 600),
                              'end of pre-read %d' % k)
                words = done.split()
                if words[words.index('LOADED') + 1].split('/')[0] != words[words.index('LOADED') + 1].split('/')[1]:
                    unloaded.append(k)
                now = topic_fetches(forum)
                if k == 1:
                    stall = int(words[words.index('STALL') + 1])
                else:
                    fetched.append(now - last)
                last = now
                if k in (1, REFRESHES + 1):
                    time.sleep(SAMPLE_AFTER_ROUND_S)
                    tree = process_tree(program.pid)
                    pss = memory_kb(tree) + (memory_kb([program.pid])[1], len(tree))
                    if k == 1:
                        before = pss
                    else:
                        after = pss
            return stall, before, after, statistics.median(fetched), unloaded
        finally:
            program.close()
            forum.stop()


def median(values):
    return statistics.median(values)


def paired(program, bare, field):
    """The median of the per-run ratios: each program run beside the bare run made right after it,
    which keeps what else the machine did at the time out of the ratio."""
    return median([p[field] / b[field] for p, b in zip(program, bare)])


def software_drawing(env):
    """Whether the program draws its web views with Qt Quick's software renderer in this environment:
    when the engine's GPU use is off or the machine has no graphics device, unless QT_QUICK_BACKEND
    says otherwise."""
    backend = env.get('QT_QUICK_BACKEND')
    if backend is not None:
        return backend == 'software'
    device = os.path.exists('/dev/nvidiactl') or (
        os.path.isdir('/dev/dri') and any(name.startswith('renderD') for name in os.listdir('/dev/dri')))
    return '--disable-gpu' in env.get('QTWEBENGINE_CHROMIUM_FLAGS', '') or not device


def main():
    folders = [a for a in sys.argv[1:] if not a.startswith('--')]
    build = os.path.abspath(folders[0] if folders else 'build')
    env = demo_launch.engine_env()
    # The bare window twice: with Qt's defaults, and drawing as the program does here.
    same = {'QT_QUICK_BACKEND': 'software'} if software_drawing(env) else {}
    program, bare, bare_same = [], [], []
    only = os.environ.get('PALAVERDESK_BENCH_ONLY', '')
    if only == 'refresh':
        return report_refresh([refresh_run(build) for _ in range(RUNS)])
    for _ in range(RUNS):
        program.append(program_start_run(build))
        forum = demo_launch.FakeForum()
        try:
            bare.append(bare_start_run(build, forum.base + '/'))
            if same:
                bare_same.append(bare_start_run(build, forum.base + '/', same))
        finally:
            forum.stop()
    report_start(program, bare, bare_same, same)
    return report_refresh([refresh_run(build) for _ in range(RUNS)])


def report_start(program, bare, bare_same, same):
    p_start, b_start = median([r[0] for r in program]) * 1000, median([r[0] for r in bare]) * 1000
    p_pss, b_pss = median([r[1] for r in program]) / 1024, median([r[1] for r in bare]) / 1024
    p_rend, b_rend = median([r[2] for r in program]), median([r[2] for r in bare])
    shared = all(r[3] for r in program)
    print('program drawing its web views in software: %s' % ('yes' if same else 'no'))
    print('%d runs each, medians                        program      bare   ratio  goal' % RUNS)
    print('start to window with every view loaded   %7.0f ms %7.0f ms  %5.2f  <= 1.2   (paired runs: %.2f)'
          % (p_start, b_start, p_start / b_start, paired(program, bare, 0)))
    print('PSS of the process tree at %-2g s          %7.1f MB %7.1f MB  %5.2f  <= 1.3   (paired runs: %.2f)'
          % (MEMORY_AT_S, p_pss, b_pss, p_pss / b_pss, paired(program, bare, 1)))
    if same:
        s_start, s_pss = median([r[0] for r in bare_same]) * 1000, median([r[1] for r in bare_same]) / 1024
        print('  bare drawing in software as well: start %.0f ms (ratio %.2f, paired %.2f), PSS %.1f MB '
              '(ratio %.2f, paired %.2f)' % (s_start, p_start / s_start, paired(program, bare_same, 0), s_pss,
                                             p_pss / s_pss, paired(program, bare_same, 1)))
    print('renderer processes at %-2g s               %7g    %7g       (program: views, topic tab in the start page tab)'
          % (MEMORY_AT_S, p_rend, b_rend))
    print('the four views in one renderer process   %s' % ('yes (every run)' if shared else 'NO'))
    print('per run: start ms %s' % ' '.join('%.0f/%.0f' % (p[0] * 1000, b[0] * 1000) for p, b in zip(program, bare)))
    print('per run: PSS MB %s' % ' '.join('%.0f/%.0f' % (p[1] / 1024, b[1] / 1024) for p, b in zip(program, bare)))


def report_refresh(refresh):
    stall = median([r[0] for r in refresh])
    before, after = median([r[1][0] for r in refresh]) / 1024, median([r[2][0] for r in refresh]) / 1024
    growth = median([(r[2][0] - r[1][0]) * 100.0 / r[1][0] for r in refresh])
    growth_private = median([(r[2][1] - r[1][1]) * 100.0 / r[1][1] for r in refresh])
    growth_main = median([(r[2][2] - r[1][2]) * 100.0 / r[1][2] for r in refresh])
    fetched = median([r[3] for r in refresh])
    unloaded = [r[4] for r in refresh if r[4]]
    print('longest UI stall, pre-read of every board %6d ms                   < 50 ms' % stall)
    print('PSS after first pre-read / after %d refreshes  %.1f MB -> %.1f MB, growth %.1f %% (goal < 5 %%); '
          'private memory growth %.1f %%, of the main process alone %.1f %%'
          % (REFRESHES, before, after, growth, growth_private, growth_main))
    print('topic pages fetched per refresh (median) %7g' % fetched)
    print('per run: stall ms %s; refresh PSS MB %s' % (' '.join(str(r[0]) for r in refresh),
          ' '.join('%.0f->%.0f' % (r[1][0] / 1024, r[2][0] / 1024) for r in refresh)))
    print('per run: refresh private MB (processes) %s' % ' '.join(
        '%.0f(%d)->%.0f(%d)' % (r[1][1] / 1024, r[1][3], r[2][1] / 1024, r[2][3]) for r in refresh))
    print('per run: main process private MB %s' % ' '.join('%.0f->%.0f' % (r[1][2] / 1024, r[2][2] / 1024) for r in refresh))
    if unloaded:
        print('WARNING: rounds that left a board unloaded: %s' % unloaded)
    return 0


if __name__ == '__main__':
    try:
        sys.exit(main())
    except RunFailed as failure:
        print('benchmark run failed: %s' % failure)
        sys.exit(1)
