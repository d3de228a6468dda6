/*
 * Turns the nodes below a site into board records for the engine, keeps board ids by site in a
 * locked index, and builds the login menu and the login marks in site captions. CollectSiteBoards
 * runs a Collector over the tree and returns the ids it met, without entering them in the index.
 * Cache names start from the site caption without its login mark, so a login or logout does not
 * change them. The login functions match sites by their "value" attribute: the menu compares whole
 * URLs, the marks look for a domain inside it.
 */
#include "ForumBoards.h"

#include "BoardEngine.h"
#include "IniFile.h"
#include "TextUtil.h"

#include <algorithm>
#include <charconv>

namespace palaver {

namespace {

// The leading decimal number of a text (0 when it has none), as the board records take it.
int LeadingNumber(std::string_view text)
{
    // from_chars does not skip blanks itself. " 12abc" gives 12; "abc" and a number too big for
    // int leave the 0.
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    int value = 0;
    std::from_chars(text.data() + pos, text.data() + text.size(), value);
    return value;
}

// The state of one walk. It only borrows the site, the engine and previousIds, which may be null.
struct Collector
{
    CollectVariant variant;
    ForumSiteInfo& site;
    CBoardEngine& engine;
    std::vector<int>* previousIds;
    std::vector<int> ids;

    bool IsBoard(const ForumNode& node) const
    {
        const std::string type = node.Type();
        // At creation a "loading" node counts as a board too, and AddBoard then turns it into a
        // leaf.
        return type == kNodeTypeLeaf || (variant == CollectVariant::Creation && type == kNodeTypeLoading);
    }

    // Goes depth first. On entry path holds the captions from the site down to this node, and each
    // call leaves it as it found it.
    void Walk(ForumNode& node, std::vector<std::string>& path)
    {
        for (auto& child : node.children) {
            // A node without a type is passed over together with everything below it.
            if (!child->Attr("type"))
                continue;
            if (IsBoard(*child)) {
                AddBoard(*child, path);
                continue;
            }
            if (child->IsLeaf())
                continue; // a "loading" node outside creation: neither board nor group
            // A group without a caption adds nothing to the path, but its boards are still
            // collected. The pop has to depend on the same flag, or it would remove a parent's
            // caption.
            const bool named = !child->strText.empty();
            if (named)
                path.push_back(child->strText);
            Walk(*child, path);
            if (named)
                path.pop_back();
        }
    }

    void AddBoard(ForumNode& node, const std::vector<std::string>& path)
    {
        switch (variant) {
        case CollectVariant::Creation:
            // Only a converted node gets the idle title here; one that was already a leaf keeps
            // its title.
            if (node.Type() == kNodeTypeLoading) {
                node.SetAttr("type", kNodeTypeLeaf);
                node.SetAttr("title", kBoardIdleTitle);
            }
            node.SetAttr("isloaded", "no");
            break;
        case CollectVariant::Addition:
        case CollectVariant::Reload:
            node.SetAttr("title", kBoardIdleTitle);
            break;
        }
        const int boardId = LeadingNumber(node.AttrOr("boardid"));
        const bool preload = node.AttrOr("preload") == "yes";
        // On a reload a known board keeps its record, with its topics, URL and cache name; only
        // the node handle and the preload flag are refreshed. Its id is taken out of previousIds,
        // so what remains there was not matched to a record. With previous ids 3, 5, 7, all with
        // records, and a tree of 5, 7, 9, the list ends as 3, board 9 gets a new record and the
        // result is 5, 7, 9.
        if (variant == CollectVariant::Reload && previousIds) {
            auto known = std::find(previousIds->begin(), previousIds->end(), boardId);
            BoardThreadInfo* record = known != previousIds->end() ? engine.FindBoardThread(boardId) : nullptr;
            if (record) {
                record->hElement = node.hNode;
                record->bPreload = preload;
                ++site.nBoardCount;
                previousIds->erase(known);
                ids.push_back(boardId);
                return;
            }
        }
        auto record = std::make_unique<BoardThreadInfo>();
        record->board_id = boardId;
        record->strBoardUrl = node.AttrOr("value");
        record->bPreload = preload;
        record->hElement = node.hNode;
        record->strCacheName = BoardCacheName(path, node.strText);
        // The record keeps the site's address, so the site object must not move or go away while
        // the record uses it.
        record->pSite = &site;
        record->pTopics = std::make_unique<CTopicList>();
        ++site.nBoardCount;
        ids.push_back(boardId);
        engine.AddBoard(std::move(record));
    }
};

} // namespace

std::string CaptionWithoutLogin(std::string_view caption)
{
    const size_t suffix = caption.find(kLoginSuffixStart);
    return std::string(suffix == std::string_view::npos ? caption : caption.substr(0, suffix));
}

// Uses at most the first two captions that are not empty: the path "Site", "Group", "Sub" with
// board "News" gives "Site_Group_News". Without a caption the board name stands alone.
std::string BoardCacheName(const std::vector<std::string>& captionPath, const std::string& boardName)
{
    std::string name;
    size_t kept = 0;
    for (const std::string& caption : captionPath) {
        if (caption.empty())
            continue;
        if (kept == 2)
            break;
        if (kept > 0)
            name += '_';
        name += caption;
        ++kept;
    }
    return kept == 0 ? boardName : name + "_" + boardName;
}

std::optional<int> ParseDecimal(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number. "12" and "-3" pass; "12a", " 12", "+12" and values beyond
    // int give nullopt.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<int> NodeBoardId(const ForumNode& node)
{
    const std::string* text = node.Attr("boardid");
    // Stricter than the walk above, which reads a boardid of "12a" as 12; here it counts as no id,
    // like a missing attribute.
    return text ? ParseDecimal(*text) : std::nullopt;
}

std::vector<int> CollectSiteBoards(CollectVariant variant, ForumNode& siteNode, ForumSiteInfo& site,
                                   CBoardEngine& engine, std::vector<int>* previousIds)
{
    // The walk adds to site.nBoardCount and never resets it, so the caller decides what the count
    // starts from. previousIds matters only for a reload.
    Collector collector{variant, site, engine, previousIds, {}};
    // The site's own caption starts every board's cache name; a login mark is no part of it.
    std::vector<std::string> path{CaptionWithoutLogin(siteNode.strText)};
    collector.Walk(siteNode, path);
    // A member of a local object is not moved implicitly; without std::move the ids would be
    // copied.
    return std::move(collector.ids);
}

// ---------------------------------------------------------------------------------------------
// The site index

void CSiteBoardIndex::Set(int bbs_id, std::vector<int> ids)
{
    std::lock_guard lock(m_mutex);
    // Replacing in place keeps one entry per site, and the site keeps its position in the list.
    for (auto& [site, boards] : m_sites) {
        if (site == bbs_id) {
            boards = std::move(ids);
            return;
        }
    }
    m_sites.emplace_back(bbs_id, std::move(ids));
}

void CSiteBoardIndex::Erase(int bbs_id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_sites, [bbs_id](const auto& entry) { return entry.first == bbs_id; });
}

std::vector<int> CSiteBoardIndex::Get(int bbs_id) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& [site, boards] : m_sites)
        if (site == bbs_id)
            return boards;
    // An unknown site looks the same as one without boards; Contains tells them apart.
    return {};
}

bool CSiteBoardIndex::Contains(int bbs_id) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_sites.begin(), m_sites.end(), [bbs_id](const auto& entry) { return entry.first == bbs_id; });
}

CSiteBoardIndex::SiteBoards CSiteBoardIndex::Snapshot() const
{
    // The copy is made under the lock, so the caller can go through it without holding the mutex.
    std::lock_guard lock(m_mutex);
    return m_sites;
}

// The site nodes are a set of their own: changing them leaves the board lists alone, and the other
// way round.
void CSiteBoardIndex::SetSiteNodes(std::set<int> ids)
{
    std::lock_guard lock(m_mutex);
    m_siteNodes = std::move(ids);
}

void CSiteBoardIndex::AddSiteNode(int bbs_id)
{
    std::lock_guard lock(m_mutex);
    m_siteNodes.insert(bbs_id);
}

void CSiteBoardIndex::RemoveSiteNode(int bbs_id)
{
    std::lock_guard lock(m_mutex);
    m_siteNodes.erase(bbs_id);
}

std::set<int> CSiteBoardIndex::SiteNodes() const
{
    std::lock_guard lock(m_mutex);
    return m_siteNodes;
}

// ---------------------------------------------------------------------------------------------
// Login menu and login marks

bool SiteLoginTable::IsMakerForum(const std::string& forum_url) const
{
    return !forum_url.empty() && std::find(makerForums.begin(), makerForums.end(), forum_url) != makerForums.end();
}

std::string SiteLoginTable::LoginPageOf(const std::string& forum_url) const
{
    // Checked first, so the registration page wins over an entry for the same URL in loginPages. A
    // site in neither list gets an empty page.
    if (IsMakerForum(forum_url))
        return strRegistrationPage;
    for (const auto& [url, page] : loginPages)
        if (url == forum_url)
            return page;
    return {};
}

SiteLoginTable LoadSiteLoginTable(const std::filesystem::path& iniFile)
{
    SiteLoginTable table;
    IniFile ini;
    // A file that does not load gives an empty table, with which every site is still listed but
    // has no login page.
    if (!ini.Load(iniFile))
        return table;
    for (const char* key : {"Forum1", "Forum2", "Forum3"}) {
        std::string url = ini.GetString("MakerForums", key);
        // Gaps are allowed: with Forum2 missing, Forum1 and Forum3 are still taken.
        if (!url.empty())
            table.makerForums.push_back(std::move(url));
    }
    table.strRegistrationPage = ini.GetString("MakerForums", "Registration");
    for (const std::string& key : ini.Keys("LoginPages"))
        table.loginPages.emplace_back(key, ini.GetString("LoginPages", key));
    return table;
}

std::vector<SiteLoginEntry> SiteLoginList(const CForumTree& tree, const SiteLoginTable& table)
{
    std::vector<SiteLoginEntry> entries;
    bool makerEntryMade = false;
    for (const auto& site : tree.Origin().children) {
        const std::string url = site->AttrOr("value");
        if (table.IsMakerForum(url)) {
            // All maker forums share one entry, placed where the first of them stands. Sites A,
            // M1, B, M2, with M1 and M2 as maker forums, give A, the shared entry, B.
            if (!makerEntryMade)
                entries.push_back({kMakerForumsEntryName, table.strRegistrationPage});
            makerEntryMade = true;
            continue;
        }
        entries.push_back({site->strText, table.LoginPageOf(url)});
    }
    return entries;
}

std::vector<intptr_t> ApplySiteLoginState(CForumTree& tree, const std::string& domain, bool bLoggedIn,
                                          const std::string& userName)
{
    std::vector<intptr_t> changed;
    const std::string shown = std::string(kLoginSuffixStart) + userName + ")";
    for (const auto& site : tree.Origin().children) {
        // The domain may stand anywhere in the value, so one login can mark several sites.
        if (site->AttrOr("value").find(domain) == std::string::npos)
            continue;
        const std::string& caption = site->strText;
        const size_t suffix = caption.find(kLoginSuffixStart);
        // Already showing this user: nothing more is changed.
        if (suffix != std::string::npos && caption.compare(suffix, std::string::npos, shown) == 0)
            break;
        // Cutting the old mark first makes a new user name replace the previous one instead of
        // following it. It is a copy, since caption refers to the text assigned below.
        std::string bare = CaptionWithoutLogin(caption);
        if (bLoggedIn) {
            site->SetAttr("isLogin", "true");
            // A login without a user name sets isLogin but shows no mark.
            site->strText = userName.empty() ? bare : bare + shown;
        } else {
            site->SetAttr("isLogin", "false");
            site->strText = bare;
        }
        changed.push_back(site->hNode);
    }
    return changed;
}

} // namespace palaver
