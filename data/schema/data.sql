-- The user's data: the board tree and the topic table. Made once at first start.

CREATE TABLE board_inf (
  board_id   INTEGER PRIMARY KEY,
  type       INTEGER NOT NULL DEFAULT 2,
  name       TEXT    DEFAULT '',
  href       TEXT    DEFAULT '',
  select_set INTEGER NOT NULL DEFAULT 0,
  preload    INTEGER NOT NULL DEFAULT 0,
  is_loaded  INTEGER NOT NULL DEFAULT 0,
  bbs_id     INTEGER NOT NULL DEFAULT 0,
  group_id   INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX board_inf_bbs_id ON board_inf(bbs_id);
CREATE INDEX board_inf_group_id ON board_inf(group_id);

-- ReadFlag: 0 new, 1 read, 2 read but changed since. CareFlag: 0 none, 1 favourite, 2 followed,
-- 3 ignored. ReplyCount and ReadCount are 999999 when a site's rows carry no count.
CREATE TABLE topic_cache (
  BoardID       INTEGER NOT NULL DEFAULT 0,
  Url           TEXT    NOT NULL,
  Title         TEXT    DEFAULT '',
  Author        TEXT    DEFAULT '',
  ReplyCount    INTEGER DEFAULT 0,
  ReadCount     INTEGER DEFAULT 0,
  DateTime      TEXT    DEFAULT '',
  Host          TEXT    DEFAULT '',
  ReadFlag      INTEGER NOT NULL DEFAULT 0,
  CareFlag      INTEGER NOT NULL DEFAULT 0,
  AutoReplyFlag INTEGER NOT NULL DEFAULT 0,
  LocalName     TEXT    DEFAULT '',
  LocalTime     TEXT    DEFAULT '',
  LastPageName  TEXT    DEFAULT '',
  BookMark      TEXT    DEFAULT '',
  MarkPostData  TEXT    DEFAULT ''
);
CREATE UNIQUE INDEX topic_cache_url ON topic_cache(Url);
CREATE INDEX topic_cache_board_time ON topic_cache(BoardID, DateTime);
CREATE INDEX topic_cache_local_name ON topic_cache(LocalName);
