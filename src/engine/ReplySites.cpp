/*
 * Keeps the process-wide reply site table and the login settings the reply code asks. The first
 * ReplySites() call fills the table from the INI file unless SetReplySites() came earlier; later
 * calls copy the stored one under the same mutex without touching the disk. The settings override
 * is a plain atomic pointer that is not owned here, so its object must outlive its use.
 */
#include "ReplySites.h"

#include "CookieSetting.h"
#include "IniFile.h"
#include "ProgramPaths.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace palaver {
namespace {

std::mutex g_mtxReplySites;
std::optional<ReplySiteTable> g_replySites;
std::atomic<CCookieSetting*> g_pReplyCookieSetting{nullptr};

} // namespace

bool LoadReplySites(const std::filesystem::path& iniFile, ReplySiteTable& table)
{
    IniFile ini;
    if (!ini.Load(iniFile))
        return false;
    table.strVideoForum = ini.GetString("ReplySites", "VideoForum");
    table.strTianyaForum = ini.GetString("ReplySites", "TianyaForum");
    table.strMopDzhForum = ini.GetString("ReplySites", "MopDzhForum");
    table.strVipForum = ini.GetString("ReplySites", "VipForum");
    table.strMainForum = ini.GetString("ReplySites", "MainForum");
    table.strTianyaPostHost = ini.GetString("ReplySites", "TianyaPostHost");
    return true;
}

ReplySiteTable ReplySites()
{
    std::lock_guard lock(g_mtxReplySites);
    if (!g_replySites) {
        ReplySiteTable table;
        LoadReplySites(ProgramPaths::DataDir() / "reply_sites.ini", table);
        // Stored whether or not the load worked: after a failed read the empty table stays until
        // SetReplySites(), and the file is not tried again.
        g_replySites = table;
    }
    return *g_replySites;
}

void SetReplySites(const ReplySiteTable& table)
{
    std::lock_guard lock(g_mtxReplySites);
    g_replySites = table;
}

void SetReplyCookieSetting(CCookieSetting* pSetting)
{
    g_pReplyCookieSetting.store(pSetting);
}

CCookieSetting& ReplyCookieSetting()
{
    CCookieSetting* pSetting = g_pReplyCookieSetting.load();
    return pSetting ? *pSetting : *CCookieSetting::GetInstance();
}

} // namespace palaver
