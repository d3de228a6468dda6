/*
 * Finds groups and boards in forum map pages with a site's configured patterns, keeps their rows
 * in the board_inf table and renders them as the option markup of a board tree. The parsers work
 * on text alone and number records through the caller's nextId; a record's group_id names its
 * parent, with 0 for the top level. CBoardDirectory holds the table's SQL, and selection changes
 * gather in its pending list until Commit writes them. CBoardConfThread runs one directory on a
 * thread of its own, handling one message at a time and posting results to the target sink or the
 * notify queue, so the directory needs no lock.
 */
#include "BoardDirectory.h"

#include "Charset.h"
#include "CrashReport.h"
#include "LocalDatabase.h"
#include "ProgramPaths.h"
#include "Messages.h"
#include "Regex.h"
#include "TextUtil.h"
#include "ThreadUtil.h"

#include <cstdio>
#include <set>

namespace palaver {

// The highest board_id found in board_inf, refreshed by InitMaxBoardId at thread start and after a
// tree has been followed. Atomic, so other threads may read it without a lock.
std::atomic<int> g_nMaxBoardId{0};

namespace {

// Bounds what one group page can add; ParseGroupPageBoards stops at this many stored boards.
constexpr size_t kMaxGroupPageBoards = 21;

const RegexOptions kMapPatternOptions{.caseless = true, .dotAll = true};

// An absent pattern and one that does not compile both come back empty, so callers handle the two
// cases alike.
std::optional<Regex> CompileMapPattern(const std::string& pattern)
{
    if (pattern.empty())
        return std::nullopt;
    return Regex::Compile(pattern, kMapPatternOptions);
}

std::vector<RegexMatch> AllMatches(const Regex& re, std::string_view text)
{
    std::vector<RegexMatch> matches;
    re.FindAll(text, matches); // a match that fails part-way keeps what was found before it
    return matches;
}

// nextId holds the last number used, not the next free one: with nextId at 40 the record gets 41
// and nextId becomes 41. One counter passed through several parser calls therefore keeps their ids
// distinct.
BoardInfo NewRecord(int type, std::string name, std::string href, int bbsId, int groupId, int& nextId)
{
    BoardInfo info;
    info.board_id = ++nextId;
    info.type = type;
    info.name = std::move(name);
    info.href = std::move(href);
    info.bbs_id = bbsId;
    info.group_id = groupId;
    return info;
}

// The configured prefix completes a partial address: a reserve of "list-" and a capture of "7"
// give "list-7".
std::string WithPrefix(const std::string& reserve, std::string_view capture)
{
    return reserve.empty() ? std::string(capture) : reserve + std::string(capture);
}

// The boards one item pattern finds in a body; records whose address or name is empty are skipped.
void AppendBoards(const Regex& item, std::string_view body, const std::string& reserve, int bbsId, int groupId,
                  int& nextId, std::vector<BoardInfo>& out)
{
    for (const auto& m : AllMatches(item, body)) {
        if (m.Group(1).empty() || m.Group(2).empty())
            continue;
        out.push_back(NewRecord(2, m.Str(2), WithPrefix(reserve, m.Group(1)), bbsId, groupId, nextId));
    }
}

// Reads columns by name, so the query must select all nine of them, as ReadBoardList does.
BoardInfo ReadBoardRow(Query& q)
{
    BoardInfo info;
    info.board_id = q.GetIntField("board_id");
    info.type = q.GetIntField("type");
    info.name = q.GetStringField("name");
    info.href = q.GetStringField("href");
    info.select_set = q.GetIntField("select_set");
    info.preload = q.GetIntField("preload");
    info.is_loaded = q.GetIntField("is_loaded");
    info.bbs_id = q.GetIntField("bbs_id");
    info.group_id = q.GetIntField("group_id");
    return info;
}

// Rows of a group and of its sub-groups.
constexpr const char* kGroupAndSubgroups =
    "group_id = ?1 OR group_id IN (SELECT board_id FROM board_inf WHERE type = 1 AND group_id = ?1)";

} // namespace

// Text that does not pass as UTF-8 is taken to be GBK, so the patterns always run over UTF-8.
std::string DecodeMapText(std::string_view bytes)
{
    if (IsUtf8Page(bytes))
        return SanitizeUtf8(bytes);
    return GbkToUtf8(bytes);
}

// The number of captures in the group pattern picks the layout. Two mean group name and body;
// three mean top group, sub-group and body. Any other number, or an unusable pattern, gives an
// empty list.
std::vector<BoardInfo> ParseGroupedMap(const std::string& text, const BoardMapConf& conf, int bbsId, int& nextId)
{
    std::vector<BoardInfo> out;
    auto group = CompileMapPattern(conf.map_group_inf);
    auto item = CompileMapPattern(conf.map_item_inf);
    if (!group || !item)
        return out;
    const uint32_t captures = group->CaptureCount();
    if (captures == 2) {
        for (const auto& m : AllMatches(*group, text)) {
            if (m.Group(1).empty())
                continue;
            const std::string_view body = m.Group(2);
            // Tested before NewRecord, so a skipped group uses up no id.
            if (!item->Contains(body))
                continue; // a group without boards is not stored
            out.push_back(NewRecord(1, m.Str(1), {}, bbsId, 0, nextId));
            // Kept as a number, not a reference into out, because AppendBoards grows the vector
            // and may move its elements.
            const int groupId = out.back().board_id;
            AppendBoards(*item, body, conf.map_reserve, bbsId, groupId, nextId, out);
        }
    } else if (captures == 3) {
        // Carried from match to match, so a match with an empty first capture belongs to the last
        // top group seen. With nextId 10, a match "A", "X" and two boards gives A 11, X 12 under
        // 11, and boards 13 and 14 under 12; a following match with no top name and "Y" gives 15,
        // again under 11.
        int topGroupId = 0;
        for (const auto& m : AllMatches(*group, text)) {
            if (!m.Group(1).empty()) {
                out.push_back(NewRecord(1, m.Str(1), {}, bbsId, 0, nextId));
                topGroupId = out.back().board_id;
            }
            const std::string_view body = m.Group(3);
            if (!item->Contains(body))
                continue;
            // Without a sub-group name the boards hang directly under the top group, or under 0
            // when no top group has come yet.
            int parent = topGroupId;
            if (!m.Group(2).empty()) {
                out.push_back(NewRecord(1, m.Str(2), {}, bbsId, topGroupId, nextId));
                parent = out.back().board_id;
            }
            // The empty prefix means this layout stores addresses exactly as captured.
            AppendBoards(*item, body, {}, bbsId, parent, nextId, out);
        }
    }
    return out;
}

// For maps without groups: every board found is stored at the top level, with group_id 0.
std::vector<BoardInfo> ParseFlatMap(const std::string& text, const BoardMapConf& conf, int bbsId, int& nextId)
{
    std::vector<BoardInfo> out;
    if (auto item = CompileMapPattern(conf.map_item_inf))
        AppendBoards(*item, text, conf.map_reserve, bbsId, 0, nextId, out);
    return out;
}

// Reads an index page whose groups link to pages of their own. A first capture becomes a group
// with an empty link; a second and third together become a group named by the third and linked by
// the second. One match can yield both, and both sit at the top level. An empty item pattern gives
// no groups at all, since the boards on the linked pages could not be read.
std::vector<MapGroupLink> ParseGroupList(const std::string& text, const BoardMapConf& conf, int bbsId, int& nextId)
{
    std::vector<MapGroupLink> out;
    auto group = CompileMapPattern(conf.map_group_inf);
    if (!group || conf.map_item_inf.empty() || group->CaptureCount() != 3)
        return out;
    for (const auto& m : AllMatches(*group, text)) {
        if (!m.Group(1).empty())
            out.push_back({NewRecord(1, m.Str(1), {}, bbsId, 0, nextId), {}});
        if (!m.Group(2).empty() && !m.Group(3).empty())
            out.push_back({NewRecord(1, m.Str(3), {}, bbsId, 0, nextId), m.Str(2)});
    }
    return out;
}

// Reads the boards of one group's page into the group the caller already numbered. Addresses are
// stored as captured, without map_reserve.
std::vector<BoardInfo> ParseGroupPageBoards(const std::string& text, const BoardMapConf& conf, int bbsId,
                                            int groupId, int& nextId)
{
    std::vector<BoardInfo> out;
    auto item = CompileMapPattern(conf.map_item_inf);
    if (!item)
        return out;
    for (const auto& m : AllMatches(*item, text)) {
        // Checked against stored boards, so matches skipped for an empty address or name do not
        // use up the limit.
        if (out.size() >= kMaxGroupPageBoards)
            break;
        if (m.Group(1).empty() || m.Group(2).empty())
            continue;
        out.push_back(NewRecord(2, m.Str(2), m.Str(1), bbsId, groupId, nextId));
    }
    return out;
}

TopBoardList ParseRanking(const std::string& text, const BoardMapConf& conf)
{
    TopBoardList out;
    auto entry = CompileMapPattern(conf.top_inf);
    if (!entry)
        return out;
    std::string_view region = text;
    // A missing or unusable range pattern leaves the whole text as the region. A usable one that
    // does not match ends with an empty list, so entries are not picked up from elsewhere on the
    // page.
    if (auto range = CompileMapPattern(conf.top_range)) {
        RegexMatch m;
        if (range->Search(text, &m) != RegexResult::Match)
            return out;
        region = m.Group(0);
    }
    // The entry pattern captures the address side first, as the item patterns do, so the second
    // capture is handed over before the first.
    for (const auto& m : AllMatches(*entry, region))
        out.push_back(TopBoardEntry{m.Str(2), m.Str(1)});
    return out;
}

std::string EscapeMarkup(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Working byte by byte is fine for UTF-8, where every byte of a multi-byte character is above
    // the ASCII range. Both quote marks are replaced, so the result fits in an attribute as well
    // as in text.
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

namespace {

// Groups have three states, with 2 for a partly chosen group; values other than 1 and 2 read as
// off.
const char* CheckText(int selectSet)
{
    return selectSet == 1 ? "on" : selectSet == 2 ? "mixed" : "off";
}

// Writes the children of one parent and calls itself for each group, so the nesting of the markup
// follows group_id. A parent with no entry in the map ends the descent, which leaves a childless
// group as an empty element.
void AppendGroupMarkup(const GroupBoards& boards, int parent, std::string& out)
{
    auto it = boards.find(parent);
    if (it == boards.end())
        return;
    for (const auto& b : it->second) {
        const std::string name = EscapeMarkup(b.name);
        if (b.type == 1) {
            out += "<options type=\"node\" boardid=\"" + std::to_string(b.board_id) + "\" name=\"" + name +
                   "\" check=\"" + CheckText(b.select_set) + "\">" + name + "\n";
            AppendGroupMarkup(boards, b.board_id, out);
            out += "</options>\n";
        } else {
            // A board is either on or off: any non-zero select_set counts as on, with no mixed
            // state as for groups.
            out += "<option type=\"leaf\" boardid=\"" + std::to_string(b.board_id) + "\" preload=\"" +
                   (b.preload ? "yes" : "no") + "\" isloaded=\"" + (b.is_loaded ? "yes" : "no") + "\" value=\"" +
                   EscapeMarkup(b.href) + "\" title=\"" + name + "\" check=\"" + (b.select_set ? "on" : "off") +
                   "\" id=\"item" + name + "\">" + name + "</option>\n";
        }
    }
}

} // namespace

std::string BuildSiteMarkup(const GroupBoards& boards)
{
    std::string out;
    AppendGroupMarkup(boards, 0, out);
    return out;
}

// Reduces a site's markup to what is chosen, dropping boards and groups marked off. Empty when
// there is no option tag, no closing tag after it, or nothing chosen is left; Commit lists such a
// site under emptySites.
std::string CleanSiteMarkup(const std::string& markup)
{
    // The board tree runs from the first "<option" to the end of the last closing tag.
    const size_t begin = markup.find("<option");
    // The search text is also the start of "<options", so a tree that opens with a group is found
    // too.
    if (begin == std::string::npos)
        return {};
    const size_t closeGroup = markup.rfind("</options>");
    const size_t closeBoard = markup.rfind("</option>");
    // Starts at begin so that markup without a closing tag gives an empty range. The 10 and 9
    // added below are the lengths of the two closing tags, and the later end wins.
    size_t end = begin;
    if (closeGroup != std::string::npos)
        end = std::max(end, closeGroup + 10);
    if (closeBoard != std::string::npos)
        end = std::max(end, closeBoard + 9);
    std::string text = SanitizeUtf8(std::string_view(markup).substr(begin, end - begin));

    // The word boundary after "option" keeps this from matching an "<options" group tag.
    static const auto offBoard = Regex::Compile(
        "<option\\b[^>]*\\bcheck\\s*=\\s*\"off\"[^>]*>[^<]*</option\\s*>", kMapPatternOptions);
    // Matches an off group only if it holds nothing but text and off boards. A chosen board or any
    // nested group inside stops the match, so a group marked off stays while something chosen is
    // below it.
    static const auto offGroup = Regex::Compile(
        "<options\\b[^>]*\\bcheck\\s*=\\s*\"off\"[^>]*>(?:[^<]|<option\\b[^>]*\\bcheck\\s*=\\s*\"off\"[^>]*>[^<]*"
        "</option\\s*>)*</options\\s*>",
        kMapPatternOptions);
    static const auto blankLines = Regex::Compile("\\n[ \\t\\r]*(?=\\n)");
    static const auto spaceBeforeTag = Regex::Compile("(\\S)\\s+<");
    if (!offBoard || !offGroup || !blankLines || !spaceBeforeTag)
        return {};
    // Each pass can strip one level of nested off groups: for an off group inside another, the
    // first pass removes the inner, the second the outer, and the third changes nothing and ends
    // the loop. It must end, because a pass that changes the text shortens it. A failed
    // replacement keeps the text as it was.
    for (;;) {
        const std::string before = text;
        text = offGroup->Replace(text, "").value_or(text);
        text = offBoard->Replace(text, "").value_or(text);
        if (text == before)
            break;
    }
    // The lookahead leaves the second line break in place, so a run of any length shrinks to one:
    // "a", three breaks, "b" keeps a single break.
    text = blankLines->Replace(text, "").value_or(text);
    text = spaceBeforeTag->Replace(text, "$1<").value_or(text);
    return Trim(text);
}

CBoardDirectory::CBoardDirectory(Options options) : m_options(std::move(options)) {}

// An empty table gives a NULL maximum, stored as 0 so that numbering begins at 1. A failed query
// leaves the earlier value alone.
void CBoardDirectory::InitMaxBoardId()
{
    if (!m_options.pDataDB)
        return;
    DbScalar max = m_options.pDataDB->ExecScalar("SELECT MAX(board_id) FROM board_inf");
    if (max)
        g_nMaxBoardId = max.isNull ? 0 : static_cast<int>(max.value);
}

// Returns the site's rows keyed by parent id, the shape BuildSiteMarkup walks. An empty map means
// the site has no rows; no value means the table could not be read.
std::optional<GroupBoards> CBoardDirectory::ReadBoardList(int bbsId)
{
    if (!m_options.pDataDB)
        return std::nullopt;
    Query q = m_options.pDataDB->ExecQuery(
        "SELECT board_id, type, name, href, select_set, preload, is_loaded, bbs_id, group_id FROM board_inf "
        "WHERE bbs_id = ?",
        {bbsId});
    if (!q.Ok())
        return std::nullopt;
    GroupBoards boards;
    for (; !q.Eof(); q.NextRow()) {
        BoardInfo info = ReadBoardRow(q);
        boards[info.group_id].push_back(std::move(info));
    }
    // Checked again because an error can also end the loop; a partial list must not pass for the
    // whole one.
    if (!q.Ok())
        return std::nullopt;
    return boards;
}

// Only queues a statement; the table is untouched until Commit. Kind 0 sets a board's preload,
// kind 1 sets everything below a group, and kind 2 sets one row's select_set to the exact value
// given, which can be the mixed 2. Other kinds are ignored.
void CBoardDirectory::AddSelectChange(const BoardSelectChange& change)
{
    switch (change.nKind) {
    case 0:
        m_pending.push_back({"UPDATE board_inf SET preload = ? WHERE board_id = ?", {change.nPreload, change.nBoardId}});
        break;
    // The shared condition matches rows by their group_id, so the group's own row is not changed
    // here and needs a kind 2 change. Clearing also drops preload, while choosing leaves it as it
    // was.
    case 1:
        // A group's choice reaches the boards of its sub-groups too.
        if (change.nSelect != 0)
            m_pending.push_back({std::string("UPDATE board_inf SET select_set = 1 WHERE ") + kGroupAndSubgroups,
                                 {change.nBoardId}});
        else
            m_pending.push_back(
                {std::string("UPDATE board_inf SET select_set = 0, preload = 0 WHERE ") + kGroupAndSubgroups,
                 {change.nBoardId}});
        break;
    case 2:
        m_pending.push_back({"UPDATE board_inf SET select_set = ? WHERE board_id = ?", {change.nSelect, change.nBoardId}});
        break;
    default:
        break;
    }
}

// Does two independent things: cleans the site markup into a tree for the caller, and writes the
// queued changes. The tree is returned whatever became of the write, and there is none when
// options is null or carries no markup.
std::optional<CommittedBoardTree> CBoardDirectory::Commit(const SiteOptions* options)
{
    std::optional<CommittedBoardTree> tree;
    if (options && !options->markup.empty()) {
        tree.emplace();
        for (const auto& [bbsId, markup] : options->markup) {
            std::string cleaned = CleanSiteMarkup(markup);
            if (cleaned.empty())
                tree->emptySites.push_back(bbsId);
            else
                tree->siteOptions[bbsId] = std::move(cleaned);
        }
    }
    if (!m_pending.empty() && m_options.pDataDB) {
        auto batch = std::move(m_pending);
        m_pending.clear();
        Transaction tx(*m_options.pDataDB);
        bool ok = true;
        // Statements run in the order they were queued, so a later change to the same row wins.
        // The first failure ends the batch.
        for (const auto& statement : batch) {
            if (!m_options.pDataDB->ExecDML(statement.sql, statement.params)) {
                ok = false;
                break;
            }
        }
        if (tx.Ok()) {
            if (ok)
                tx.Commit();
            else
                tx.Rollback();
        }
    }
    // Changes do not wait for a later Commit, even when there was no database to write them to.
    m_pending.clear();
    return tree;
}

bool CBoardDirectory::UpdateBoard(const BoardInfo& info)
{
    return static_cast<bool>(m_options.pDataDB->ExecDML(
        "UPDATE board_inf SET name = ?, href = ?, preload = ? WHERE board_id = ?",
        {info.name, info.href, info.preload, info.board_id}));
}

// The caller supplies board_id. The column is_loaded is not named, so it takes the table's
// default.
bool CBoardDirectory::AddBoard(const BoardInfo& info)
{
    return static_cast<bool>(m_options.pDataDB->ExecDML(
        "INSERT INTO board_inf (board_id, type, name, href, select_set, preload, bbs_id, group_id) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {info.board_id, info.type, info.name, info.href, info.select_set, info.preload, info.bbs_id, info.group_id}));
}

// Writes the choice and preload together, so the two never disagree between statements.
bool CBoardDirectory::SetSelected(const BoardInfo& info)
{
    return static_cast<bool>(m_options.pDataDB->ExecDML(
        "UPDATE board_inf SET select_set = ?, preload = ? WHERE board_id = ?",
        {info.select_set, info.preload, info.board_id}));
}

bool CBoardDirectory::Rename(const BoardInfo& info)
{
    return static_cast<bool>(
        m_options.pDataDB->ExecDML("UPDATE board_inf SET name = ? WHERE board_id = ?", {info.name, info.board_id}));
}

// Names neither href nor preload, which a group has no use for here; they take the table's
// defaults.
bool CBoardDirectory::AddGroup(const BoardInfo& info)
{
    return static_cast<bool>(m_options.pDataDB->ExecDML(
        "INSERT INTO board_inf (board_id, type, name, select_set, bbs_id, group_id) VALUES (?, ?, ?, ?, ?, ?)",
        {info.board_id, info.type, info.name, info.select_set, info.bbs_id, info.group_id}));
}

// The numbered parameter ?1 stands for the one bound id wherever it appears, so a single value
// serves the CASE, the group's own row and the shared condition.
bool CBoardDirectory::Deselect(const BoardInfo& info)
{
    // One statement: the group itself loses its choice; its boards and those of its sub-groups lose
    // their choice and their pre-reading.
    return static_cast<bool>(m_options.pDataDB->ExecDML(
        std::string("UPDATE board_inf SET select_set = 0, preload = CASE WHEN board_id = ?1 THEN preload ELSE 0 END "
                    "WHERE board_id = ?1 OR ") +
            kGroupAndSubgroups,
        {info.board_id}));
}

// Makes the table agree with the given tree: missing nodes are inserted, differing ones updated,
// and chosen rows absent from the tree lose their choice. An empty tree therefore deselects
// everything. Returns the number of row changes, or -1 when nothing was kept.
int CBoardDirectory::FollowTree(const std::vector<BoardInfo>& tree)
{
    Database* db = m_options.pDataDB;
    if (!db)
        return -1;
    Transaction tx(*db);
    if (!tx.Ok())
        return -1;
    int changed = 0;
    // Adds up changed rows over all statements; an insert that is ignored because the row exists
    // adds nothing.
    const auto run = [&](std::string_view sql, const DbParams& params) {
        const DbResult result = db->ExecDML(sql, params);
        changed += result.changes;
        return static_cast<bool>(result);
    };
    std::set<int> inTree;
    for (const BoardInfo& node : tree) {
        inTree.insert(node.board_id);
        // Insert first, then update only where something differs, so the count shows real changes:
        // a new row counts 1 from the insert, a renamed one 1 from the update, an unchanged one 0.
        // IS NOT is used because, unlike <>, it also compares correctly with NULL. A group already
        // at 2 under the right name keeps that value, while a board is always brought to 1.
        const bool ok =
            node.type == 1
                ? run("INSERT OR IGNORE INTO board_inf (board_id, type, name, select_set, bbs_id, group_id) "
                      "VALUES (?, 1, ?, 1, ?, ?)",
                      {node.board_id, node.name, node.bbs_id, node.group_id}) &&
                      run("UPDATE board_inf SET name = ?2, select_set = 1 WHERE board_id = ?1 "
                          "AND (name IS NOT ?2 OR select_set = 0)",
                          {node.board_id, node.name})
                : run("INSERT OR IGNORE INTO board_inf (board_id, type, name, href, select_set, preload, bbs_id, "
                      "group_id) VALUES (?, 2, ?, ?, 1, ?, ?, ?)",
                      {node.board_id, node.name, node.href, node.preload, node.bbs_id, node.group_id}) &&
                      run("UPDATE board_inf SET name = ?2, href = ?3, preload = ?4, select_set = 1 WHERE board_id = ?1 "
                          "AND (name IS NOT ?2 OR href IS NOT ?3 OR preload <> ?4 OR select_set <> 1)",
                          {node.board_id, node.name, node.href, node.preload});
        if (!ok)
            return -1; // rolled back
    }
    // The ids are collected first and the query closed at the end of its block, so the table is
    // not modified while it is still being read.
    std::vector<int> notInTree;
    {
        Query chosen = db->ExecQuery("SELECT board_id FROM board_inf WHERE select_set <> 0");
        for (; chosen.Ok() && !chosen.Eof(); chosen.NextRow()) {
            const int id = chosen.GetIntField("board_id");
            if (!inTree.count(id))
                notInTree.push_back(id);
        }
        if (!chosen.Ok())
            return -1;
    }
    // Boards also lose their preload; a group keeps the value it has.
    for (int id : notInTree)
        if (!run("UPDATE board_inf SET select_set = 0, preload = CASE WHEN type = 2 THEN 0 ELSE preload END "
                 "WHERE board_id = ?",
                 {id}))
            return -1;
    return tx.Commit() ? changed : -1;
}

std::unique_ptr<CBoardConfThread> CBoardConfThread::Start(CBoardDirectory::Options options,
                                                          std::shared_ptr<MessageQueue> notifyQueue)
{
    std::unique_ptr<CBoardConfThread> thread(new CBoardConfThread());
    // Set before the thread starts, because Run reads it without a lock.
    thread->m_notifyQueue = std::move(notifyQueue);
    // std::function needs a copyable body: the options travel in a shared box.
    auto box = std::make_shared<CBoardDirectory::Options>(std::move(options));
    // The body holds a plain pointer to the object, which stays valid because the destructor joins
    // the thread before the members go.
    if (!StartThread(thread->m_thread, kBoardConfThreadName, [t = thread.get(), box] { t->Run(std::move(*box)); }))
        return nullptr; // the caller tells the user
    return thread;
}

CBoardConfThread::~CBoardConfThread()
{
    Stop();
}

// Asks the message loop to end and waits for it. A second call finds the thread no longer
// joinable, so an explicit Stop followed by the destructor is fine. It must not be called on the
// thread itself, which cannot join itself.
void CBoardConfThread::Stop()
{
    m_queue->PostQuit(1);
    if (m_thread.joinable())
        m_thread.join();
}

void CBoardConfThread::Run(CBoardDirectory::Options options)
{
    ThreadCrashGuard guard(kCrashLabelBoardConf);
    // Built and used only on this thread, so the pending changes need no lock.
    CBoardDirectory directory(std::move(options));
    // Runs ahead of the first message, so g_nMaxBoardId already reflects the table when a message
    // is handled.
    directory.InitMaxBoardId();
    Message msg;
    while (m_queue->Get(msg)) {
        switch (msg.id) {
        case WM_BOARDCONF_IMPORT_MAP: {
            const int bbsId = static_cast<int>(msg.wParam);
            // The dialog waits for both answers, whatever became of the site's pages: a ranking
            // that could not be had (no page, no answer, no entry) comes as none, and a site with no
            // boards (or none readable) as an empty list, so its busy mask always comes down.
            auto result = directory.ImportMap(bbsId);
            if (m_target)
                m_target->Post(Message::With(WM_BOARD_MAP_IMPORTED, std::move(result.ranking), bbsId));
            auto ready = std::make_unique<BoardListReady>();
            ready->bbs_id = bbsId;
            // Printed before the list is moved into the answer on the next line.
            for (const std::string& problem : result.problems)
                std::fprintf(stderr, "palaverdesk: %s\n", problem.c_str());
            ready->problems = std::move(result.problems);
            if (auto boards = directory.ReadBoardList(bbsId))
                ready->boards = std::move(*boards);
            if (m_target)
                m_target->Post(Message::With(WM_BOARD_LIST_READY, std::move(ready), bbsId));
            break;
        }
        // Both messages carry the same payload; nKind inside it, not the message id, decides what
        // is changed.
        case WM_BOARDCONF_SELECT_BOARD:
        case WM_BOARDCONF_SELECT_GROUP:
            if (auto change = msg.Payload<BoardSelectChange>())
                directory.AddSelectChange(*change);
            break;
        case WM_BOARDCONF_COMMIT: {
            // Without a payload the commit still writes the queued changes but gives no tree, so
            // nothing is posted.
            auto tree = directory.Commit(msg.Payload<SiteOptions>());
            if (tree && m_notifyQueue)
                m_notifyQueue->Post(
                    Message::With(WM_BOARD_LIST_READY, std::make_unique<CommittedBoardTree>(std::move(*tree))));
            break;
        }
        case WM_BOARDCONF_FOLLOW_TREE:
            if (const TreeBoards* tree = msg.Payload<TreeBoards>()) {
                const int changed = directory.FollowTree(tree->nodes);
                // Neither 0, when the table already agreed, nor -1 for a failure prints anything.
                if (changed > 0)
                    std::fprintf(stderr, "palaverdesk: %d board rows of data.db brought in line with the site tree\n",
                                 changed);
                directory.InitMaxBoardId(); // the tree may hold numbers the table did not
            }
            break;
        // Until a target is set, the answers to an import are dropped. m_target is set and used on
        // this thread, so it needs no lock.
        case WM_BOARDCONF_SET_TARGET:
            if (auto target = msg.Payload<BoardConfTarget>())
                m_target = target->sink;
            break;
        case WM_BOARDCONF_UPDATE_BOARD:
        case WM_BOARDCONF_ADD_BOARD:
        case WM_BOARDCONF_SET_SELECTED:
        case WM_BOARDCONF_RENAME:
        case WM_BOARDCONF_ADD_GROUP:
        case WM_BOARDCONF_DESELECT: {
            // One payload type serves all six edits; each method writes just the fields its SQL
            // names.
            const BoardInfo* info = msg.Payload<BoardInfo>();
            if (!info)
                break;
            if (msg.id == WM_BOARDCONF_UPDATE_BOARD)
                directory.UpdateBoard(*info);
            else if (msg.id == WM_BOARDCONF_ADD_BOARD)
                directory.AddBoard(*info);
            else if (msg.id == WM_BOARDCONF_SET_SELECTED)
                directory.SetSelected(*info);
            else if (msg.id == WM_BOARDCONF_RENAME)
                directory.Rename(*info);
            else if (msg.id == WM_BOARDCONF_ADD_GROUP)
                directory.AddGroup(*info);
            else
                directory.Deselect(*info);
            break;
        }
        default:
            break; // other messages are ignored
        }
    }
    m_queue->Finish();
}

} // namespace palaver

namespace palaver {

// Wires the thread to the process's local databases. The pointers are borrowed, so the holder must
// keep both databases open until the thread has been stopped.
std::unique_ptr<CBoardConfThread> StartBoardConfThread(std::shared_ptr<MessageQueue> notifyQueue)
{
    CLocalDatabase* holder = CLocalDatabase::GetInstance();
    CBoardDirectory::Options options;
    options.pDataDB = holder->pDataDB.get();
    options.pConfDB = holder->pConfDB.get();
    options.originDir = ProgramPaths::DataDir() / "resource" / "boards" / "origin";
    return CBoardConfThread::Start(std::move(options), std::move(notifyQueue));
}

} // namespace palaver
