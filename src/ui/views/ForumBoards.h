#pragma once
// What the forum view registers in the board reader engine for its tree: one board record per board
// node (with its cache folder name), walked by one collector in three variants, and the board ids of
// each site in tree order (mapSiteBoards), which the pre-read scheduler reads from its own thread.

#include "ForumTree.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace palaver {

class CBoardEngine;
struct ForumSiteInfo;

inline constexpr const char* kBoardIdleTitle = "双击,显示帖子列表";
inline constexpr const char* kBoardPreReadTitle = "双击,停止预读";
inline constexpr const char* kLoginSuffixStart = "(登录者:";

// A site caption without its login suffix.
std::string CaptionWithoutLogin(std::string_view caption);

// The cache folder name of a board: the captions from the site down to the board's parent (empty
// group captions left out), only the first two of them (site and first group), then the board name,
// joined by "_".
std::string BoardCacheName(const std::vector<std::string>& captionPath, const std::string& boardName);

// The strict decimal value of a text; nothing when it is empty or not wholly a number.
std::optional<int> ParseDecimal(std::string_view text);
// The strict decimal value of a node's "boardid"; nothing when it is missing or not a number.
std::optional<int> NodeBoardId(const ForumNode& node);

enum class CollectVariant
{
    Creation, // "leaf" and "loading" boards; a "loading" one goes back to "leaf"; "isloaded" "no"
    Addition, // "leaf" boards; their title is reset
    Reload,   // "leaf" boards; records of ids already known are kept and updated
};

// Registers the boards under a site node in the engine and returns their ids in tree order. For the
// reload variant, previousIds holds the site's ids before the change; the ids found again are taken
// out of it (their records stay, with the new node and pre-read flag).
std::vector<int> CollectSiteBoards(CollectVariant variant, ForumNode& siteNode, ForumSiteInfo& site,
                                   CBoardEngine& engine, std::vector<int>* previousIds = nullptr);

// mapSiteBoards together with the order of the sites and the ids of the site nodes in the tree.
// Changed on the user-interface thread; read by the pre-read scheduler and the forum-management
// thread, so every access takes the lock.
class CSiteBoardIndex
{
public:
    using SiteBoards = std::vector<std::pair<int, std::vector<int>>>; // bbs_id -> ids, in site order

    // Sets a site's ids; a site not yet known goes at the end.
    void Set(int bbs_id, std::vector<int> ids);
    void Erase(int bbs_id);
    std::vector<int> Get(int bbs_id) const;
    bool Contains(int bbs_id) const;
    SiteBoards Snapshot() const;

    // The bbs_ids of the site nodes the tree holds.
    void SetSiteNodes(std::set<int> ids);
    void AddSiteNode(int bbs_id);
    void RemoveSiteNode(int bbs_id);
    std::set<int> SiteNodes() const;

private:
    mutable std::mutex m_mutex;
    SiteBoards m_sites;
    std::set<int> m_siteNodes;
};

// The entries of the login menu are deployment data: the maker's three forums, which share one
// entry leading to the maker's registration page, and a table of other sites' login pages. Read
// from site_logins.ini in the data folder:
//   [MakerForums]  Forum1= Forum2= Forum3= Registration=
//   [LoginPages]   <forum_url>=<login page>
struct SiteLoginTable
{
    std::vector<std::string> makerForums;
    std::string strRegistrationPage;
    std::vector<std::pair<std::string, std::string>> loginPages; // forum_url -> login page

    bool IsMakerForum(const std::string& forum_url) const;
    // The login page of a site: the registration page for the maker's forums, the table's page, or "".
    std::string LoginPageOf(const std::string& forum_url) const;
};
inline constexpr const char* kMakerForumsEntryName = "VorlanZenda/VIP论坛";
SiteLoginTable LoadSiteLoginTable(const std::filesystem::path& iniFile);

struct SiteLoginEntry
{
    std::string strName;
    std::string strLoginUrl;
    bool operator==(const SiteLoginEntry&) const = default;
};

// The login menu entries for the site nodes, in order.
std::vector<SiteLoginEntry> SiteLoginList(const CForumTree& tree, const SiteLoginTable& table);

// Login marks on the site nodes whose forum_url contains domain; the handles of the nodes changed.
std::vector<intptr_t> ApplySiteLoginState(CForumTree& tree, const std::string& domain, bool bLoggedIn,
                                          const std::string& userName);

} // namespace palaver
