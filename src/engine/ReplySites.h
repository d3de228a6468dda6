#pragma once
// The forum sites replies can be posted to: deployment data, kept in one table.
//
// Each entry is a whole site prefix ("http://" and a host, optionally ":port", no trailing "/"),
// compared exactly with a request's host. An empty entry serves no site. The table is read from
// reply_sites.ini in the data folder on first use ([ReplySites] VideoForum, TianyaForum,
// MopDzhForum, VipForum, MainForum, TianyaPostHost); tests set their own with SetReplySites.

#include <filesystem>
#include <string>

namespace palaver {

class CCookieSetting;

struct ReplySiteTable
{
    std::string strVideoForum;   // served by CZendaBBSReply
    std::string strTianyaForum;  // CTianyaReply
    std::string strMopDzhForum;  // CMopDzhReply
    std::string strVipForum;     // CZendaVipReply, and the verification picture
    std::string strMainForum;    // CNewZendaBBSReply
    std::string strTianyaPostHost; // where CTianyaReply sends its form
};

// The table in use (a copy, so a caller never sees it change half-way).
ReplySiteTable ReplySites();
void SetReplySites(const ReplySiteTable& table);
// Reads [ReplySites] of an INI file; entries it lacks stay empty. False when it cannot be read.
bool LoadReplySites(const std::filesystem::path& iniFile, ReplySiteTable& table);

// The login settings the reply code asks (logged in, login pages, cookie fields):
// CCookieSetting::GetInstance() unless a test set its own. Null goes back to the instance.
void SetReplyCookieSetting(CCookieSetting* pSetting);
CCookieSetting& ReplyCookieSetting();

} // namespace palaver
