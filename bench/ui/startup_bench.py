#!/usr/bin/env python3
"""Start-up benchmark: wall time from start to the main window shown with its start page loaded, and
the resident memory of the process tree at that moment; five runs of the program and of a bare
browser window opening the same start page. Run under a display (xvfb-run -a)."""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def tree_rss_kb(pid):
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
    total, stack = 0, [pid]
    while stack:
        p = stack.pop()
        try:
            with open('/proc/%d/status' % p) as f:
                for line in f:
                    if line.startswith('VmRSS:'):
                        total += int(line.split()[1])
        except OSError:
            pass
        stack.extend(children.get(p, []))
    return total


def run_once(cmd, env):
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    shown, rss = None, None
    for line in proc.stdout:
        if line.startswith('SHOWN'):
            shown = time.monotonic() - start
            rss = tree_rss_kb(proc.pid)
            break
    proc.stdout.close()
    proc.wait(timeout=60)
    return shown, rss


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else 'build'
    env = dict(os.environ, QTWEBENGINE_DISABLE_SANDBOX='1',
               QTWEBENGINE_CHROMIUM_FLAGS=os.environ.get('QTWEBENGINE_CHROMIUM_FLAGS', '--disable-gpu'))
    results = {}
    for name, cmd in (('palaverdesk', [os.path.join(build, 'src/ui/palaverdesk')]),
                      ('bare QWebEngineView', [os.path.join(build, 'bench/ui/bench_ui_bare_webview')])):
        times, mems = [], []
        for _ in range(5):
            with tempfile.TemporaryDirectory() as home:
                run_env = dict(env, PALAVERDESK_HOME=home, PALAVERDESK_QUIT_AFTER_START='1')
                shown, rss = run_once(cmd, run_env)
            if shown is None:
                print('%s did not report its window' % name)
                return 1
            times.append(shown)
            mems.append(rss)
        results[name] = (statistics.median(times), statistics.median(mems))
        print('%-20s median start %.0f ms, resident memory %.0f MB (process tree)'
              % (name, results[name][0] * 1000, results[name][1] / 1024))
    p, b = results['palaverdesk'], results['bare QWebEngineView']
    print('ratio program/bare: time %.2f, memory %.2f' % (p[0] / b[0], p[1] / b[1]))
    return 0


if __name__ == '__main__':
    sys.exit(main())
