#pragma once
// The process-wide holder of the two shared database connections: pConfDB (conf.db, the shipped
// site rules) and pDataDB (data.db, the board tree and the topic table).
//
// The holder only owns the connections; the board reader engine opens them when it is made and
// closes them (compacting data.db) when it ends. Statements on a closed connection fail cleanly.
// Every connection serialises its users (see Database.h), so the holder's connections are used
// from the user-interface, reader, board-configuration and work-queue threads alike.
//
// Tests install their own holder with ReplaceInstance.

#include "Database.h"
#include "TextUtil.h"

#include <atomic>
#include <memory>

namespace palaver {

class CLocalDatabase
{
public:
    // Makes the two connection objects, pConfDB first, without opening them.
    CLocalDatabase();
    CLocalDatabase(const CLocalDatabase&) = delete;
    CLocalDatabase& operator=(const CLocalDatabase&) = delete;
    ~CLocalDatabase();

    // The holder; made on the first call (under g_csLocalDatabase) and destroyed at exit.
    static CLocalDatabase* GetInstance();
    // Closes both connections and frees the holder; the next GetInstance makes a new one.
    static void DestroyInstance();
    // Installs instance as the holder (nullptr: none, so the next GetInstance makes one) and
    // hands back the one it replaces. For tests and tools that use their own files.
    static std::unique_ptr<CLocalDatabase> ReplaceInstance(std::unique_ptr<CLocalDatabase> instance);

    // Closes both connections. The connection objects stay, so a caller that still holds one gets
    // failures, never a freed object.
    void CloseAll();

    const std::unique_ptr<Database> pConfDB;
    const std::unique_ptr<Database> pDataDB;
};

// Guards the creation of the holder.
extern CSpinCriticalSection g_csLocalDatabase;

// The main program's connection to image.db, taken from the interception plug-in at start-up and
// used by the picture work items and the cache clean-up; null while there is none. Not owned.
extern std::atomic<Database*> g_pImageDb;

// The SQL expression for "today" in the user's local calendar. Dates the program writes (such as
// image_cache.CreateData) use it, so that the clean-up by a date the user picks compares like with
// like.
inline constexpr const char* kSqlLocalToday = "date('now','localtime')";

} // namespace palaver
