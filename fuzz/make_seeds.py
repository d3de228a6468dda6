#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs (fuzz/seeds/<target>/) from the demo forums of the test
fixtures (tests/fixtures/demo/sites.json): list pages, topic pages, the answers' header blocks,
board names and addresses, and a settings file as the program writes it.

Run by hand after the fixtures change (python3 fuzz/make_seeds.py); the build does not run it.
"""

import json
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
SITES = os.path.join(HERE, "..", "tests", "fixtures", "demo", "sites.json")
BASE = "http://127.0.0.1:8080"

LIST_PAGE = re.compile(r"^/(classic/forum-\d+(-p\d+)?\.html|modern/list|single/board-\d+\.asp)$")
TOPIC_PAGE = re.compile(r"^/(classic/thread-\d+-\d+\.html|modern/t|single/view\.asp)$")


def body_bytes(route):
    body = route.get("body", "")
    return body.encode("gbk" if route.get("encoding") == "gbk" else "utf-8")


def site_of(path):
    return path.split("/")[1]


def first_per_site(routes, pattern):
    chosen = {}
    for route in routes:
        path = route.get("path", "")
        if pattern.match(path) and site_of(path) not in chosen:
            chosen[site_of(path)] = route
    return chosen


def header_block(route):
    status = route.get("status", 200)
    lines = ["HTTP/1.1 %d %s" % (status, "OK" if status == 200 else "Found")]
    if route.get("content_type"):
        lines.append("Content-Type: " + route["content_type"])
    for cookie in route.get("set_cookies", []):
        lines.append("Set-Cookie: " + cookie)
    if route.get("redirect"):
        lines.append("Location: " + route["redirect"])
    lines.append("Content-Length: %d" % len(body_bytes(route)))
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1", "replace")


def write(target, name, data):
    folder = os.path.join(HERE, "seeds", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    with open(SITES, encoding="utf-8") as f:
        routes = json.load(f)["routes"]

    for site, route in sorted(first_per_site(routes, LIST_PAGE).items()):
        write("fuzz_list_page", site, b"2010-03-14 10:00:59\n" + body_bytes(route))
    for site, route in sorted(first_per_site(routes, TOPIC_PAGE).items()):
        pictures = re.findall(r'<img[^>]+src="([^"]+)"', route.get("body", ""))
        source = (pictures[0] if pictures else "/%s/a.png" % site).encode("utf-8")
        query = ("?" + route["query"]) if isinstance(route.get("query"), str) else ""
        write("fuzz_offline_page", site, source + b"\n" + (route["path"] + query).encode() + b"\n" + body_bytes(route))

    kinds = {}
    for route in routes:
        key = (route.get("status", 200), bool(route.get("set_cookies")), route.get("content_type"))
        kinds.setdefault(key, route)
    for n, route in enumerate(kinds.values()):
        write("fuzz_http_headers", "answer-%d" % n, header_block(route))

    addresses, boards = set(), set()
    for route in routes:
        if route.get("path"):
            addresses.add(BASE + route["path"])
        for found in re.findall(r'<img[^>]+src="([^"]+)"|<h2>([^<]+)</h2>|<h3>([^<]+)</h3>', route.get("body", "")):
            picture, group, subgroup = found
            if picture:
                addresses.add(picture)
            else:
                boards.add(group or subgroup)
    for n, name in enumerate(sorted(addresses)[::40] + sorted(boards)[:12]):
        write("fuzz_cache_names", "name-%d" % n, name.encode("utf-8"))

    settings = ('<?xml version="1.0" encoding="gb2312"?>\n<Boardwise>\n'
                '    <global bActivateNewWnd="true" bCloseTips="false" bSameTabOpen="true"/>\n'
                '    <topic nMixClickNum="0" nMixReplyNum="0" nTopicNum="50" refreshTime="5"/>\n'
                '    <reply>\n        <words str="顶"/>\n        <words str="thanks &amp; &lt;ok&gt;"/>\n'
                '        <autoReply bbsID="7" bAutoReply="true" replyContent="好&#128512;"/>\n    </reply>\n'
                '    <download nCacheLength="500" bNoCacheWarning="false" path="/data/缓存/"/>\n'
                '    <network bProxy="true" addr="10.0.0.1" port="8080" user="me" protectedPassword=""/>\n'
                '</Boardwise>\n')
    write("fuzz_settings", "config", settings.encode("gbk"))


if __name__ == "__main__":
    main()
