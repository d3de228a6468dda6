-- The shipped configuration database: supported forum sites, their paging and topic-list rules,
-- board-map import rules and page-content cutting rules. The program reads these rows and writes
-- only board_conf.map_update.

CREATE TABLE topic_conf (
  bbs_id     INTEGER PRIMARY KEY,
  name       TEXT    NOT NULL DEFAULT '',
  forum_url  TEXT    NOT NULL DEFAULT '',
  bbs_host2  TEXT    NOT NULL DEFAULT '',
  login_url  TEXT    NOT NULL DEFAULT '',
  need_login INTEGER NOT NULL DEFAULT 1,
  class      INTEGER NOT NULL DEFAULT 12345,
  filter     TEXT    NOT NULL DEFAULT '',
  page_num   INTEGER NOT NULL DEFAULT 1,
  page_type  INTEGER NOT NULL DEFAULT 0,
  page_inf   TEXT    NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX topic_conf_forum_url ON topic_conf(forum_url);

CREATE TABLE board_conf (
  bbs_id          INTEGER PRIMARY KEY,
  map_update      INTEGER NOT NULL DEFAULT 1,
  map_group_class INTEGER NOT NULL DEFAULT 0,
  map_url         TEXT    NOT NULL DEFAULT '',
  map_group_inf   TEXT    NOT NULL DEFAULT '',
  map_item_inf    TEXT    NOT NULL DEFAULT '',
  map_reserve     TEXT    NOT NULL DEFAULT '',
  top_url         TEXT    NOT NULL DEFAULT '',
  top_range       TEXT    NOT NULL DEFAULT '',
  top_inf         TEXT    NOT NULL DEFAULT ''
);

CREATE TABLE content_conf (
  forum_url       TEXT NOT NULL DEFAULT '',
  template        TEXT NOT NULL DEFAULT '',
  add_start       TEXT NOT NULL DEFAULT '',
  add_end         TEXT NOT NULL DEFAULT '',
  delete_start    TEXT NOT NULL DEFAULT '',
  delete_end      TEXT NOT NULL DEFAULT '',
  page_start      TEXT NOT NULL DEFAULT '',
  page_end        TEXT NOT NULL DEFAULT '',
  page_href_start TEXT NOT NULL DEFAULT '',
  page_href_end   TEXT NOT NULL DEFAULT ''
);
