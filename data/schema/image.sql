-- The picture cache index: one row per picture address; the bytes lie in FilePath.
-- CreateData is the local date of the row's last write; Headers is empty while the picture is
-- wanted but not yet cached.

CREATE TABLE image_cache (
  Src        TEXT NOT NULL,
  CreateData TEXT DEFAULT '',
  Headers    TEXT DEFAULT '',
  FilePath   TEXT DEFAULT ''
);
CREATE UNIQUE INDEX image_cache_src ON image_cache(Src);
