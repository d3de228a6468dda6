#pragma once
// The addresses the program knows by configuration: the maker's pages, the forums with a login or
// registration page of their own, the forums replies may be posted to, the site whose boards are
// addressed by name, and the sites with a role of their own in reading boards and topics. None is
// built into the code: they are read from resource/frame_sites.ini of the data folder on first use
// (tests set their own table).
//
// A value may hold "@PORT@", the port of the loopback demo forum: it is replaced with the value of
// $PALAVERDESK_DEMO_PORT, and a value holding it is left out when that is not set.
//
// Layout of the file:
//   [Maker]      StartPage, AccountPage, SoftwareSite, DownloadSite, RegisterPage,
//                Forum1..Forum9 (the maker's own forums: they share one login-menu entry)
//   [Reply]      Domain1..Domain9 (a topic's host must contain one of them to be replied to)
//   [NeedLogin]  Forum1..Forum9 with Page1..Page9 (WM_BOARD_NEED_LOGIN opens PageN for ForumN)
//   [LoginPages] Forum1..Forum99 with Page1..Page99 (a site's login page, keyed by its whole address)
//   [Portal]     Domain, AliasDomain (a login seen at Domain is recorded under AliasDomain)
//   [Boards]     ByNameHost (the host of the site whose boards are addressed by name)
//   [SiteRoles]  VipForum, FolderRelativeForum, BbsFolderForum, LeadingSlashForum (whole forum
//                addresses whose captured topic links get the role's path fix), DesktopCookieForum
//                with DesktopCookieUrl (the site given the cookie desktop=1, and the address it is
//                set for; empty: the forum's own), NextToLastPageHost (the topic host whose
//                next-to-last page link also counts as the last), VideoBoardHost (the topic host
//                whose offline pages get the video board's scripts)

#include "TopicListRules.h"

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace palaver {

struct FrameSiteConfig
{
    std::string strStartPage;    // the software portal page opened at start-up
    std::string strAccountPage;  // the account-information page whose user name is read
    std::string strSoftwareSite; // command 32837
    std::string strDownloadSite; // command 32838
    std::string strRegisterPage; // the login page of the maker's forums
    std::vector<std::string> vecMakerForums;
    std::vector<std::string> vecReplyDomains;
    std::vector<std::pair<std::string, std::string>> vecNeedLoginPages; // forum address -> page
    std::map<std::string, std::string> mapLoginPages;                   // forum address -> login page
    std::string strPortalDomain;
    std::string strPortalAliasDomain;
    std::string strByNameHost;
    SiteRoleTable roles;           // handed to the board reader engine at start
    std::string strVideoBoardHost; // handed to the topic list's page processor
};

// A copy of the table in use (read on first use). SetFrameSites replaces it.
FrameSiteConfig FrameSites();
void SetFrameSites(FrameSiteConfig config);
// Reads the file; entries it lacks stay empty. False when it cannot be read.
bool LoadFrameSites(const std::filesystem::path& iniFile, FrameSiteConfig& config, const std::string& demoPort);

// The login or registration page of a site, by its whole forum address: the maker's forums give the
// registration page, the table's sites their own page, any other address "".
std::string LoginPageForForum(const std::string& forum_url);
// True when replies may be posted to a topic of that host.
bool IsReplyEnabledHost(const std::string& strHost);

} // namespace palaver
