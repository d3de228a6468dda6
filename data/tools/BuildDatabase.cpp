// Builds a database file from SQL text files, run in order: build-database OUT.db FILE.sql...
// The file is made beside OUT.db under a temporary name and renamed over OUT.db only when every
// script ran, so a failed build leaves no half-made database behind.

#include "Database.h"
#include "FileUtil.h"

#include <cstdio>
#include <filesystem>
#include <unistd.h>

int main(int argc, char** argv)
{
    using namespace palaver;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT.db FILE.sql...\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    const std::filesystem::path temp =
        out.parent_path() / (out.filename().string() + ".tmp" + std::to_string(::getpid()));
    std::error_code ec;
    std::filesystem::create_directories(out.parent_path(), ec);
    std::filesystem::remove(temp, ec);

    bool ok = true;
    {
        Database db;
        if (!db.Create(temp)) {
            std::fprintf(stderr, "%s: %s\n", temp.c_str(), db.LastOpenError().c_str());
            return 1;
        }
        for (int i = 2; i < argc && ok; ++i) {
            const auto sql = ReadFileBytes(argv[i]);
            if (!sql) {
                std::fprintf(stderr, "cannot read %s\n", argv[i]);
                ok = false;
                break;
            }
            const DbResult result = db.ExecScript(*sql);
            if (!result) {
                std::fprintf(stderr, "%s: %s\n", argv[i], result.error.c_str());
                ok = false;
            }
        }
        db.Close();
    }
    if (ok) {
        std::filesystem::rename(temp, out, ec);
        if (ec) {
            std::fprintf(stderr, "cannot rename to %s: %s\n", out.c_str(), ec.message().c_str());
            ok = false;
        }
    }
    if (!ok)
        std::filesystem::remove(temp, ec);
    return ok ? 0 : 1;
}
