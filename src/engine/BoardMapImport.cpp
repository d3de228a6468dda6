// The board-map import of CBoardDirectory: a site's map read from its pages or a shipped file,
// stored in board_inf, and the ranking list read beside it.
#include "BoardDirectory.h"

#include "SiteRuleCheck.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

namespace palaver {

std::optional<BoardMapConf> CBoardDirectory::ReadMapConf(int bbsId)
{
    if (!m_options.pConfDB)
        return std::nullopt;
    Query q = m_options.pConfDB->ExecQuery(
        "SELECT map_update, map_url, map_group_inf, map_group_class, map_item_inf, map_reserve, top_url, "
        "top_range, top_inf FROM board_conf WHERE bbs_id = ?",
        {bbsId});
    if (!q.Ok() || q.Eof())
        return std::nullopt;
    BoardMapConf conf;
    conf.map_update = q.GetIntField("map_update");
    conf.map_url = q.GetStringField("map_url");
    conf.map_group_inf = q.GetStringField("map_group_inf");
    conf.map_group_class = q.GetIntField("map_group_class");
    conf.map_item_inf = q.GetStringField("map_item_inf");
    conf.map_reserve = q.GetStringField("map_reserve");
    conf.top_url = q.GetStringField("top_url");
    conf.top_range = q.GetStringField("top_range");
    conf.top_inf = q.GetStringField("top_inf");
    return conf;
}

std::string CBoardDirectory::Fetch(const std::string& url) const
{
    if (std::chrono::steady_clock::now() >= m_importDeadline)
        return {};
    return m_options.fetch ? m_options.fetch(url) : FetchBoardMapPage(url);
}

std::string CBoardDirectory::ReadMapFile(const std::string& name) const
{
    // Only a plain file inside the shipped map folder is read, and only for reading.
    std::error_code ec;
    const auto root = std::filesystem::canonical(m_options.originDir, ec);
    if (ec || name.empty())
        return {};
    const auto path = std::filesystem::weakly_canonical(root / name, ec);
    if (ec)
        return {};
    auto rel = path.lexically_relative(root);
    if (rel.empty() || *rel.begin() == ".." || rel == ".")
        return {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string bytes;
    char buf[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return DecodeMapText(bytes);
}

bool CBoardDirectory::InsertRecords(const std::vector<BoardInfo>& records)
{
    Transaction tx(*m_options.pDataDB);
    if (!tx.Ok())
        return false;
    Statement insert = m_options.pDataDB->Prepare(
        "INSERT INTO board_inf (board_id, type, name, href, select_set, preload, bbs_id, group_id) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insert.Ok())
        return false; // the transaction rolls back
    for (const auto& r : records) {
        if (!insert.Execute({r.board_id, r.type, r.name, r.href, r.select_set, r.preload, r.bbs_id, r.group_id}))
            return false;
    }
    return tx.Commit();
}

void CBoardDirectory::SetMapUpdate(int bbsId, int value)
{
    m_options.pConfDB->ExecDML("UPDATE board_conf SET map_update = ? WHERE bbs_id = ?", {value, bbsId});
}

std::string CBoardDirectory::FetchMapPage(const std::string& url)
{
    std::string text = Fetch(url);
    if (text.empty())
        m_bMapPageMissing = true;
    return text;
}

bool CBoardDirectory::StoredGroupHasRows(int bbsId, const std::string& name)
{
    DbScalar rows = m_options.pDataDB->ExecScalar(
        "SELECT COUNT(*) FROM board_inf WHERE bbs_id = ?1 AND group_id IN "
        "(SELECT board_id FROM board_inf WHERE bbs_id = ?1 AND type = 1 AND group_id = 0 AND name = ?2)",
        {bbsId, name});
    return rows && rows.value > 0;
}

std::vector<BoardInfo> CBoardDirectory::ReadMap(const BoardMapConf& conf, int bbsId, bool bAgain, std::string& mapText)
{
    std::vector<BoardInfo> records;
    int nextId = g_nMaxBoardId.load();
    switch (conf.map_group_class) {
    case 0:
        mapText = FetchMapPage(conf.map_url);
        records = ParseGroupedMap(mapText, conf, bbsId, nextId);
        break;
    case 1: {
        mapText = FetchMapPage(conf.map_url);
        if (mapText.empty())
            break;
        const std::string base = conf.map_url.substr(0, conf.map_url.rfind('/') + 1);
        auto groups = ParseGroupList(mapText, conf, bbsId, nextId);
        // The map page's boards belong to its own group, the one named without a link (a map may
        // have none: then every group is a linked page, the first one too).
        bool bMapPageRead = false;
        for (MapGroupLink& link : groups) {
            const int groupId = link.group.board_id;
            const bool bMapPage = link.href.empty();
            // Read again, a group whose page gave its boards last time is not fetched again: each
            // reading gets further, also when the map's pages together take longer than an import may.
            const bool bStored = !bMapPage && bAgain && StoredGroupHasRows(bbsId, link.group.name);
            records.push_back(std::move(link.group));
            if (bStored || (bMapPage && std::exchange(bMapPageRead, true)))
                continue;
            const std::string page = bMapPage ? mapText : FetchMapPage(base + link.href);
            auto boards = ParseGroupPageBoards(page, conf, bbsId, groupId, nextId);
            records.insert(records.end(), boards.begin(), boards.end());
        }
        break;
    }
    case 2:
        mapText = ReadMapFile(conf.map_url);
        records = ParseGroupedMap(mapText, conf, bbsId, nextId);
        break;
    case 3:
        mapText = ReadMapFile(conf.map_url);
        records = ParseFlatMap(mapText, conf, bbsId, nextId);
        break;
    default:
        break;
    }
    g_nMaxBoardId = nextId;
    return records;
}

std::vector<BoardInfo> CBoardDirectory::UnstoredRecords(std::vector<BoardInfo> records, int bbsId)
{
    // A group is the stored one of its name under the same parent, a board is stored when the site
    // has its address; what the user renamed or chose stays as it is.
    std::map<std::pair<int, std::string>, int> storedGroups; // (parent, name) -> board_id
    std::set<std::string> storedBoards;                     // addresses
    Query q = m_options.pDataDB->ExecQuery("SELECT board_id, type, name, href, group_id FROM board_inf WHERE bbs_id = ?",
                                           {bbsId});
    if (!q.Ok())
        return {};
    for (; !q.Eof(); q.NextRow()) {
        if (q.GetIntField("type") == 1)
            storedGroups.emplace(std::make_pair(q.GetIntField("group_id"), q.GetStringField("name")),
                                 q.GetIntField("board_id"));
        else
            storedBoards.insert(q.GetStringField("href"));
    }
    std::map<int, int> storedAs; // id the record was read with -> the stored group's id
    std::vector<BoardInfo> unstored;
    for (BoardInfo& r : records) {
        if (auto parent = storedAs.find(r.group_id); parent != storedAs.end())
            r.group_id = parent->second;
        if (r.type == 1) {
            if (auto it = storedGroups.find({r.group_id, r.name}); it != storedGroups.end()) {
                storedAs[r.board_id] = it->second;
                continue;
            }
        } else if (storedBoards.count(r.href)) {
            continue;
        }
        unstored.push_back(std::move(r));
    }
    // A new group is kept only for the new boards under it (a group the user renamed is not made
    // again for boards that are stored already).
    std::set<int> needed;
    for (auto it = unstored.rbegin(); it != unstored.rend(); ++it)
        if (it->type != 1 || needed.count(it->board_id))
            needed.insert(it->group_id);
    std::erase_if(unstored, [&](const BoardInfo& r) { return r.type == 1 && !needed.count(r.board_id); });
    return unstored;
}

CBoardDirectory::ImportResult CBoardDirectory::ImportMap(int bbsId)
{
    ImportResult result;
    if (!m_options.pDataDB || !m_options.pConfDB)
        return result;
    m_importDeadline = std::chrono::steady_clock::now() + m_options.importTimeLimit;
    m_bMapPageMissing = false;
    auto conf = ReadMapConf(bbsId);
    if (!conf)
        return result;
    // An expression that cannot be compiled reads nothing where it is used: the user is told which.
    result.problems = SiteExpressionProblems(bbsId, {},
                                             {{"board_conf.map_group_inf", conf->map_group_inf},
                                              {"board_conf.map_item_inf", conf->map_item_inf},
                                              {"board_conf.top_range", conf->top_range},
                                              {"board_conf.top_inf", conf->top_inf}});

    if (conf->map_update == 1) {
        DbScalar rows = m_options.pDataDB->ExecScalar("SELECT COUNT(*) FROM board_inf WHERE bbs_id = ?", {bbsId});
        if (rows && rows.value > 0) {
            SetMapUpdate(bbsId, 0);
            conf->map_update = 0;
        }
    }

    std::string mapText;
    bool rankingFromTop = false;
    const bool bAgain = conf->map_update == kMapReadInPart;
    if ((conf->map_update == 1 || bAgain) && !conf->map_url.empty()) {
        std::vector<BoardInfo> records = ReadMap(*conf, bbsId, bAgain, mapText);
        if (bAgain && !records.empty())
            records = UnstoredRecords(std::move(records), bbsId);
        // A map with a page missing (failed, or past the import's time) is kept as far as it was
        // read, but is not done: the next import fetches it again.
        const bool bWhole = !m_bMapPageMissing;
        bool bStored = false;
        if (!records.empty() || (bAgain && bWhole && !mapText.empty())) {
            if (InsertRecords(records)) {
                SetMapUpdate(bbsId, bWhole ? 0 : kMapReadInPart);
                bStored = true;
                result.imported = bWhole;
            } else {
                result.failed = true; // map_update stays: tried again next time
            }
        }
        result.partial = !bWhole && (bStored || bAgain);
        if (!mapText.empty() && !conf->top_url.empty() && conf->top_url != conf->map_url) {
            mapText = Fetch(conf->top_url);
            rankingFromTop = true;
        }
    }

    std::string rankingText = mapText;
    if (mapText.empty() && !rankingFromTop && !conf->top_url.empty())
        rankingText = conf->map_group_class == 2 ? ReadMapFile(conf->map_url) : Fetch(conf->top_url);

    if (!rankingText.empty()) {
        result.rankingPosted = true;
        TopBoardList entries = ParseRanking(rankingText, *conf);
        if (!entries.empty())
            result.ranking = std::make_unique<TopBoardList>(std::move(entries));
    }
    // A site without a ranking list of its own (no entry pattern, or no ranking page and no map text
    // read this time) has nothing to show, which is no failure: an empty list, not none.
    if (conf->top_inf.empty() || (rankingText.empty() && conf->top_url.empty()))
        result.ranking = std::make_unique<TopBoardList>();
    return result;
}

} // namespace palaver
