/*
 * Loads the table of configured forum addresses once, keeps it for the whole process and answers
 * lookups from it. The first call of FrameSites reads the file through LoadFrameSites, which
 * passes each value through Resolve to fill in the demo port. One mutex guards the shared table,
 * and callers receive copies, so a later SetFrameSites does not disturb a lookup under way.
 * LoginPageForForum and IsReplyEnabledHost each work on such a copy.
 */
#include "FrameSites.h"

#include "IniFile.h"
#include "ProgramPaths.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

namespace palaver {

namespace {

constexpr char kPortPlaceholder[] = "@PORT@";

std::mutex g_mtxSites;
std::unique_ptr<FrameSiteConfig> g_pSites;

// The value with the demo port filled in; nothing when it needs a port and none is known.
std::optional<std::string> Resolve(std::string value, const std::string& demoPort)
{
    // With port "8080", "host:@PORT@/a" is matched at 5 and becomes "host:8080/a", and the search
    // goes on at 9. Stepping over the inserted text keeps the loop finite whatever the port text
    // holds. A value without the placeholder never needs the port.
    for (size_t at = value.find(kPortPlaceholder); at != std::string::npos; at = value.find(kPortPlaceholder, at)) {
        if (demoPort.empty())
            return std::nullopt;
        value.replace(at, sizeof kPortPlaceholder - 1, demoPort);
        at += demoPort.size();
    }
    return value;
}

// A missing key and a value whose port is unknown both come out as "", so the callers treat them
// alike.
std::string Value(const IniFile& ini, const char* section, const std::string& key, const std::string& demoPort)
{
    auto value = Resolve(ini.GetString(section, key), demoPort);
    return value ? *value : std::string();
}

// Numbering may have gaps: with only Domain1 and Domain3 set, the list holds two values in that
// order.
std::vector<std::string> List(const IniFile& ini, const char* section, const char* prefix, int max,
                              const std::string& demoPort)
{
    std::vector<std::string> values;
    for (int i = 1; i <= max; ++i) {
        std::string value = Value(ini, section, prefix + std::to_string(i), demoPort);
        if (!value.empty())
            values.push_back(std::move(value));
    }
    return values;
}

// The forum decides whether a pair is kept; its page may be empty. Both are read under the same
// number, so a gap never shifts a page to another forum.
std::vector<std::pair<std::string, std::string>> Pairs(const IniFile& ini, const char* section, int max,
                                                       const std::string& demoPort)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 1; i <= max; ++i) {
        std::string forum = Value(ini, section, "Forum" + std::to_string(i), demoPort);
        std::string page = Value(ini, section, "Page" + std::to_string(i), demoPort);
        if (!forum.empty())
            pairs.emplace_back(std::move(forum), std::move(page));
    }
    return pairs;
}

} // namespace

bool LoadFrameSites(const std::filesystem::path& iniFile, FrameSiteConfig& config, const std::string& demoPort)
{
    IniFile ini;
    // The file is loaded before any field is touched, so on failure the caller's table stays as it
    // was.
    if (!ini.Load(iniFile))
        return false;
    config.strStartPage = Value(ini, "Maker", "StartPage", demoPort);
    config.strAccountPage = Value(ini, "Maker", "AccountPage", demoPort);
    config.strSoftwareSite = Value(ini, "Maker", "SoftwareSite", demoPort);
    config.strDownloadSite = Value(ini, "Maker", "DownloadSite", demoPort);
    config.strRegisterPage = Value(ini, "Maker", "RegisterPage", demoPort);
    config.vecMakerForums = List(ini, "Maker", "Forum", 9, demoPort);
    config.vecReplyDomains = List(ini, "Reply", "Domain", 9, demoPort);
    config.vecNeedLoginPages = Pairs(ini, "NeedLogin", 9, demoPort);
    for (auto& [forum, page] : Pairs(ini, "LoginPages", 99, demoPort))
        config.mapLoginPages.emplace(std::move(forum), std::move(page));
    config.strPortalDomain = Value(ini, "Portal", "Domain", demoPort);
    config.strPortalAliasDomain = Value(ini, "Portal", "AliasDomain", demoPort);
    config.strByNameHost = Value(ini, "Boards", "ByNameHost", demoPort);
    const auto role = [&](const char* key) { return Value(ini, "SiteRoles", key, demoPort); };
    config.roles.strVipForumUrl = role("VipForum");
    config.roles.strFolderRelativeUrl = role("FolderRelativeForum");
    config.roles.strBbsFolderUrl = role("BbsFolderForum");
    config.roles.strLeadingSlashUrl = role("LeadingSlashForum");
    config.roles.strDesktopCookieForumUrl = role("DesktopCookieForum");
    config.roles.strDesktopCookieUrl = role("DesktopCookieUrl");
    config.roles.strNextToLastHost = role("NextToLastPageHost");
    config.strVideoBoardHost = role("VideoBoardHost");
    return true;
}

// The lock is held while the file is read, so a second thread waits for the finished table. The
// load result is not checked: if the file cannot be read, the empty table stays in use and is not
// read again.
FrameSiteConfig FrameSites()
{
    std::lock_guard lock(g_mtxSites);
    if (!g_pSites) {
        g_pSites = std::make_unique<FrameSiteConfig>();
        const char* port = std::getenv("PALAVERDESK_DEMO_PORT");
        LoadFrameSites(ProgramPaths::DataDir() / "resource" / "frame_sites.ini", *g_pSites, port ? port : "");
    }
    return *g_pSites;
}

// Called before the first FrameSites, it also keeps the file from being read at all.
void SetFrameSites(FrameSiteConfig config)
{
    std::lock_guard lock(g_mtxSites);
    g_pSites = std::make_unique<FrameSiteConfig>(std::move(config));
}

std::string LoginPageForForum(const std::string& forum_url)
{
    if (forum_url.empty())
        return {};
    // One copy serves the whole lookup; the iterator and end() below must belong to the same map.
    const FrameSiteConfig sites = FrameSites();
    for (const std::string& forum : sites.vecMakerForums)
        if (forum == forum_url)
            return sites.strRegisterPage;
    auto it = sites.mapLoginPages.find(forum_url);
    return it == sites.mapLoginPages.end() ? std::string() : it->second;
}

bool IsReplyEnabledHost(const std::string& strHost)
{
    const FrameSiteConfig sites = FrameSites();
    for (const std::string& domain : sites.vecReplyDomains)
        if (!domain.empty() && strHost.find(domain) != std::string::npos)
            return true;
    return false;
}

} // namespace palaver
