-- The forum sites the program ships with. They are the fake sites that the tests and the demo
-- serve on the loopback interface: every address begins with http://127.0.0.1:@PORT@, and @PORT@
-- is replaced with the fake server's port before use (FillSitePortPlaceholder).
--
-- The three sites differ on purpose:
--
-- 1 Classic: GBK pages declared with <meta http-equiv="Content-Type" content="text/html;
--   charset=gb2312">; three list pages, the page number put into the address (page_type 0:
--   /classic/forum-7.html, /classic/forum-7-p2.html, /classic/forum-7-p3.html). Topic rows:
--     <tr class="topic"><td class="t"><a href="URL">TITLE</a></td><td class="a">AUTHOR</td>
--     <td class="r">REPLIES</td><td class="v">CLICKS</td><td class="d">DATE</td></tr>
--   (one line, no blanks between the cells). Board map: one page with groups
--     <div class="group"><h2>GROUP</h2>...<a href="forum-N.html">BOARD</a>...</div>
--   hrefs prefixed with /classic/; ranking list <ol class="top"><li><a href="HREF">NAME</a></li></ol>.
--
-- 2 Modern: UTF-8 pages declared with <meta http-equiv="Content-Type" content="text/html;
--   charset=utf-8">; two list pages, the next page's link cut out of the current page (page_type 1:
--   <a class="next" href="/modern/list?board=N&page=2">). Needs a login. Topic rows:
--     <li class="row" data-reads="CLICKS" data-replies="REPLIES"><span class="when">DATE</span>
--     <a class="subject" href="URL">TITLE</a><em>AUTHOR</em></li>
--   Board map: a group list (<li class="group current">NAME</li> for the group of the map page,
--   <li class="group"><a href="HREF">NAME</a></li> for the others), boards as
--   <a class="board" href="HREF">NAME</a> on each group's page.
--
-- 3 Single: GBK pages declared in capitals (HTTP-EQUIV="Content-Type"); one list page, the same
--   address for every page (page_type 2). Rows carry no counts, so they are stored with 999999:
--     <div class="post"><a href="URL">TITLE</a> by AUTHOR at DATE</div>
--   Board map: shipped with the program (resource/boards/origin/single.html, from data/boards/origin),
--   sections with an optional top group, a subgroup name and the boards:
--     <section data-group="TOP"><h3>SUB</h3><a href="HREF">BOARD</a>...</section>

INSERT INTO topic_conf
  (bbs_id, name, forum_url, bbs_host2, login_url, need_login, class, filter, page_num, page_type, page_inf)
VALUES
  (1, 'Classic 经典论坛', 'http://127.0.0.1:@PORT@/classic', '',
   'http://127.0.0.1:@PORT@/classic/login.php', 0, 102345,
   '<tr class="topic"><td class="t"><a href="([^"]+)">(.*?)</a></td><td class="a">(.*?)</td><td class="r">(\d+)</td><td class="v">(\d+)</td><td class="d">(.*?)</td></tr>',
   3, 0, '-p'),
  (2, 'Modern 现代社区', 'http://127.0.0.1:@PORT@/modern', '',
   'http://127.0.0.1:@PORT@/modern/login', 1, 435102,
   '<li class="row" data-reads="(\d+)" data-replies="(\d+)"><span class="when">(.*?)</span><a class="subject" href="([^"]+)">(.*?)</a><em>(.*?)</em></li>',
   2, 1, '<a class="next" href="([^"]+)">'),
  (3, 'Single 单页小站', 'http://127.0.0.1:@PORT@/single', '',
   'http://127.0.0.1:@PORT@/single/login.asp', 0, 102534,
   '<div class="post"><a href="([^"]+)">(.*?)</a> by (.*?) at (.*?)</div>',
   1, 2, '');

INSERT INTO board_conf
  (bbs_id, map_update, map_group_class, map_url, map_group_inf, map_item_inf, map_reserve,
   top_url, top_range, top_inf)
VALUES
  (1, 1, 0, 'http://127.0.0.1:@PORT@/classic/boards.html',
   '<div class="group"><h2>(.*?)</h2>(.*?)</div>',
   '<a href="([^"]+)">(.*?)</a>',
   '/classic/',
   'http://127.0.0.1:@PORT@/classic/top.html',
   '<ol class="top">(.*?)</ol>',
   '<li><a href="([^"]+)">(.*?)</a></li>'),
  (2, 1, 1, 'http://127.0.0.1:@PORT@/modern/groups/index.html',
   '<li class="group(?: current">([^<]*)|"><a href="([^"]+)">([^<]*)</a>)</li>',
   '<a class="board" href="([^"]+)">([^<]*)</a>',
   '', '', '', ''),
  (3, 1, 2, 'single.html',
   '<section(?: data-group="([^"]*)")?><h3>([^<]*)</h3>(.*?)</section>',
   '<a href="([^"]+)">([^<]*)</a>',
   '', '', '', '');

INSERT INTO content_conf
  (forum_url, template, add_start, add_end, delete_start, delete_end, page_start, page_end,
   page_href_start, page_href_end)
VALUES
  ('http://127.0.0.1:@PORT@/classic', 'classic.htm',
   '<div class="postlist">##<div id="thread">', '<!--end postlist-->##<!--end thread-->',
   '<div class="ad">', '<!--end ad-->',
   '<div class="pages">', '</div>', '<div class="pages">', '</div>'),
  ('http://127.0.0.1:@PORT@/modern', 'modern.htm',
   '<main>', '</main>',
   '<aside>##<script', '</aside>##</script>',
   '<nav class="pager">', '</nav>', '<nav class="pager">', '</nav>'),
  ('http://127.0.0.1:@PORT@/single', 'single.htm',
   '<div class="body">', '<!--end body-->',
   '', '',
   '', '', '', '');
