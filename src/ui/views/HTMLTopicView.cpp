#include "HTMLTopicView.h"

#include "ContentProcess.h"
#include "LocalDatabase.h"
#include "MessageSink.h"
#include "Messages.h"
#include "ReportInterface.h"
#include "Settings.h"
#include "TextUtil.h"
#include "TopicList.h"

#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QJsonArray>
#include <QMetaObject>
#include <QWebEngineView>
#include <algorithm>
#include <array>
#include <utility>

namespace fs = std::filesystem;

namespace palaver {

namespace {

constexpr const char* kTitlePrompt = "按主题搜索";
constexpr const char* kAuthorPrompt = "按作者搜索";
constexpr const char* kSearchAreaShown = "display:block";
constexpr const char* kSearchAreaHidden = "display:none";

// Usage modules of the pane.
constexpr int kModuleSearch = 20;
constexpr int kModuleCareMark = 18;
constexpr int kModuleReset = 19;
constexpr int kModuleCopyAddress = 16;

struct ViewName
{
    const char* name;
    TopicViewKind kind;
};
const ViewName kViewNames[] = {
    {"refresh", TopicViewKind::Refresh},
    {"all_topic", TopicViewKind::AllTopic},
    {"new_topic", TopicViewKind::NewTopic},
    {"readed_topic", TopicViewKind::ReadTopic},
    {"new_reply", TopicViewKind::NewReply},
    {"favorite", TopicViewKind::Favorite},
    {"attension", TopicViewKind::Followed},
    {"ignore", TopicViewKind::Ignored},
    {"收藏帖汇总", TopicViewKind::FavoriteSummary},
    {"关注帖汇总", TopicViewKind::FollowedSummary},
};

// The flag condition of a single-board view; nothing for the others.
std::optional<TopicFlagCondition> ConditionOf(TopicViewKind kind)
{
    switch (kind) {
    case TopicViewKind::AllTopic:
        return TopicFlagCondition::All;
    case TopicViewKind::NewTopic:
        return TopicFlagCondition::New;
    case TopicViewKind::ReadTopic:
        return TopicFlagCondition::Read;
    case TopicViewKind::NewReply:
        return TopicFlagCondition::NewReply;
    case TopicViewKind::Favorite:
        return TopicFlagCondition::Favorite;
    case TopicViewKind::Followed:
        return TopicFlagCondition::Followed;
    case TopicViewKind::Ignored:
        return TopicFlagCondition::Ignored;
    default:
        return std::nullopt;
    }
}

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string S(const QJsonValue& value)
{
    return value.toString().toStdString();
}

QJsonObject RowJson(const TopicRow& row)
{
    return QJsonObject{
        {QStringLiteral("class"), Q(row.strClass)},
        {QStringLiteral("type"), Q(row.strType)},
        {QStringLiteral("read_flag"), Q(row.strReadFlag)},
        {QStringLiteral("title"), Q(row.strTitle)},
        {QStringLiteral("host"), Q(row.strHost)},
        {QStringLiteral("remote"), Q(row.strRemote)},
        {QStringLiteral("local"), Q(row.strLocal)},
        {QStringLiteral("book_mark"), Q(row.strBookMark)},
        {QStringLiteral("post_data"), Q(row.strPostData)},
        {QStringLiteral("author"), Q(row.strAuthor)},
        {QStringLiteral("reply"), Q(row.strReplyCount)},
        {QStringLiteral("read"), Q(row.strReadCount)},
        {QStringLiteral("datetime"), Q(row.strDatetime)},
        {QStringLiteral("remote_time"), Q(row.strRemoteTime)},
        {QStringLiteral("local_time"), Q(row.strLocalTime)},
        {QStringLiteral("checked"), row.bChecked},
    };
}

// The page number a text asks for: its leading decimal digits (0 when there are none).
int PageNumberOf(const std::string& text)
{
    const std::string trimmed = Trim(text);
    long long value = 0;
    for (const char c : trimmed) {
        if (c < '0' || c > '9')
            break;
        value = std::min<long long>(value * 10 + (c - '0'), 1LL << 30);
    }
    return static_cast<int>(value);
}

} // namespace

TopicViewKind TopicViewKindFromName(const std::string& strName)
{
    for (const ViewName& entry : kViewNames)
        if (strName == entry.name)
            return entry.kind;
    return TopicViewKind::Other;
}

CHTMLTopicView::CHTMLTopicView(QWebEngineProfile* profile, fs::path resourceRoot, MessageSink& sink,
                               TopicViewOptions options, QWidget* parent)
    : CViewHost(QStringLiteral("topic_view.htm"), profile, std::move(resourceRoot), parent), m_sink(sink),
      m_options(options)
{
    m_pDataDB = m_options.pDataDB ? m_options.pDataDB : CLocalDatabase::GetInstance()->pDataDB.get();
    TopicStoreContext context{m_pDataDB, nullptr, m_options.pSettings, nullptr};
    pTopicList = std::make_unique<CTopicList>(context);
    pContentProcess = std::make_unique<CContentProcess>();
    workQueue.SetLaneLimit(kReadsPerSite);
    workQueue.Start(kWorkThreads, CWorkQueue::kPriorityNormal, {}, "topic list read");

    // Results come back on the store thread and are handed to the user-interface thread. The store
    // thread ends before the view does (the destructor stops it first), and Qt drops a queued call
    // whose view is gone.
    m_store = std::make_unique<CTopicStoreWorker>(context, [this](TopicLoadResult result) {
        auto shared = std::make_shared<TopicLoadResult>(std::move(result));
        QMetaObject::invokeMethod(
            this, [this, shared] { OnLoadResult(shared); }, Qt::QueuedConnection);
    });

    SetValue(QStringLiteral("toolbar"), true);
    SetValue(QStringLiteral("topic_view"), QStringLiteral("all_topic"));
    SetValue(QStringLiteral("search_type"), Q(m_strSearchField));
    SetValue(QStringLiteral("search_area"), Q(m_strSearchAreaStyle));
    SetValue(QStringLiteral("mask"), false);
    ResetSearchPrompt();
    SetPageNumbers();
    PublishRows();
    connect(this, &CViewHost::viewEvent, this, &CHTMLTopicView::OnViewEvent);
}

CHTMLTopicView::~CHTMLTopicView()
{
    m_store.reset();
    workQueue.Stop();
}

bool CHTMLTopicView::Load()
{
    if (!CViewHost::Load())
        return false;
    if (m_options.pConfDB)
        pContentProcess->LoadContentConf(*m_options.pConfDB);
    else
        pContentProcess->LoadContentConf();
    return true;
}

const SettingsStore& CHTMLTopicView::SettingsRef() const
{
    return m_options.pSettings ? *m_options.pSettings : Settings();
}

int CHTMLTopicView::PageSize() const
{
    return std::max(1, SettingsRef().GetTopicNum());
}

// ---- what the main window calls ----------------------------------------------------------------

void CHTMLTopicView::SetBoard(int nId, bool bPreload)
{
    nBoardId = nId;
    bBoardPreload = bPreload;
}

void CHTMLTopicView::SetSummaryBoards(std::vector<int> vecBoards)
{
    vecSummaryBoards = std::move(vecBoards);
}

bool CHTMLTopicView::ShowBoard(int nId)
{
    const std::optional<TopicBoardFacts> facts =
        m_options.pBoards ? m_options.pBoards->FindBoard(nId) : std::nullopt;
    if (!facts)
        return false;
    SetBoard(nId, facts->bPreload);
    g_strCurrentBoardName = facts->strCacheName;
    return ShowBoard();
}

bool CHTMLTopicView::ShowBoard()
{
    if (!IsLoaded())
        return false;
    ShowToolbar(true);
    SetValue(QStringLiteral("topic_view"), QStringLiteral("all_topic"));
    bSearchMode = false;
    ResetSearchPrompt();
    ShowMask(true);
    ClearRows();
    // The first list is the board's active topics; reloads and paging show all of them, as the
    // view's select says.
    pfnLoader = BoardQuery(TopicFlagCondition::All);
    m_summary.reset();
    m_nPreDownloadWhenLoaded = 0; // asked for the board shown before
    StartLoad(BoardQuery(TopicFlagCondition::Active), Arrival::Rebuild, false);
    return true;
}

void CHTMLTopicView::HideBusyMask()
{
    if (IsListLoading()) {
        m_pending.bHideMask = true;
        return;
    }
    ShowMask(false);
}

std::optional<TopicListQuery> CHTMLTopicView::ReloadQuery() const
{
    if (bSearchMode)
        return m_search;
    if (m_summary)
        return m_summary;
    return pfnLoader;
}

void CHTMLTopicView::ReloadCurrentList()
{
    ShowToolbar(bSearchMode || !m_summary); // a summary has no board tool bar
    ShowMask(true);
    const std::optional<TopicListQuery> query = ReloadQuery();
    if (!query) {
        ShowMask(false);
        return;
    }
    ClearRows();
    StartLoad(*query, Arrival::Rebuild, true);
}

void CHTMLTopicView::ReloadWithPaging()
{
    const std::optional<TopicListQuery> query = ReloadQuery();
    if (!query)
        return;
    // The rows shown stay only when they are of the list counted: the page count and the rows of
    // every page always come from one list.
    if (m_shown != query) {
        ClearRows();
        StartLoad(*query, Arrival::Rebuild, false);
        return;
    }
    StartLoad(*query, Arrival::CountOnly, false);
}

void CHTMLTopicView::RebuildPages()
{
    if (!m_shown)
        return;
    ClearRows();
    StartLoad(*m_shown, Arrival::Rebuild, false);
}

void CHTMLTopicView::ApplyView(const std::string& strName)
{
    ApplyView(TopicViewKindFromName(strName));
}

void CHTMLTopicView::ApplyView(TopicViewKind kind)
{
    ShowToolbar(true);
    bSearchMode = false;
    ResetSearchPrompt();
    if (!IsLoaded())
        return;
    ShowMask(true);
    if (kind == TopicViewKind::Refresh) {
        // The rows stay under the mask until the board's pages arrive and the list reloads.
        m_sink.Send(Message(WM_BOARD_READ_NOW, nBoardId, 0));
        return;
    }
    ClearRows();
    std::optional<TopicListQuery> query;
    if (const auto condition = ConditionOf(kind)) {
        query = BoardQuery(*condition);
        pfnLoader = query;
        m_summary.reset();
    } else if (kind == TopicViewKind::FavoriteSummary || kind == TopicViewKind::FollowedSummary) {
        ShowToolbar(false);
        query = TopicListQuery{};
        query->kind = kind == TopicViewKind::FavoriteSummary ? TopicListQuery::Kind::FavoriteSummary
                                                             : TopicListQuery::Kind::FollowedSummary;
        query->vecBoards = vecSummaryBoards;
        m_summary = query; // a summary reloads as itself, never as a board of id 0
        m_nPreDownloadWhenLoaded = 0; // its rows are not the board's
    }
    if (!query) {
        ShowEmptyList();
        FocusList();
        return;
    }
    StartLoad(*query, Arrival::Rebuild, true);
}

void CHTMLTopicView::ClearBoard()
{
    // Nothing of the board may come back: no loader, summary or search to reload it by, and the
    // list still awaited for it is dropped when it arrives.
    SetBoard(0, false);
    pfnLoader.reset();
    m_summary.reset();
    m_search.reset();
    m_strOpenWhenLoaded.clear();
    bSearchMode = false;
    m_filter = TopicFilter{true, 0, TopicFlagCondition::All};
    ResetSearchPrompt();
    ShowToolbar(false);
    ClearRows();
    ShowEmptyList();
}

void CHTMLTopicView::ShowEmptyList()
{
    m_shown.reset();
    m_nWaitingGeneration = 0;
    m_nTotalTopics = 0;
    nTotalPages = 0;
    nCurPage = 0;
    vecPagePreloaded.assign(0, false);
    SetPageNumbers();
    ShowMask(false);
}

void CHTMLTopicView::RepeatSearch()
{
    Search();
}

void CHTMLTopicView::RequestPage(int n)
{
    if (n <= 0 || n > nTotalPages || n == nCurPage)
        return;
    if (IsListLoading() && m_pending.arrival != Arrival::Page)
        return; // the page count is being recomputed
    // A page of the list whose pages were counted (a board's first list, its active topics, is
    // paged as itself until the list is read again), so that every row is on exactly one page.
    const std::optional<TopicListQuery> query = m_shown;
    if (!query)
        return;
    nCurPage = n;
    SetPageNumbers();
    ClearRows();
    StartLoad(*query, Arrival::Page, false, n);
}

TopicListQuery CHTMLTopicView::BoardQuery(TopicFlagCondition condition) const
{
    TopicListQuery query;
    query.kind = TopicListQuery::Kind::Board;
    query.nBoardId = nBoardId;
    query.condition = condition;
    return query;
}

// ---- loading -----------------------------------------------------------------------------------

void CHTMLTopicView::StartLoad(const TopicListQuery& query, Arrival arrival, bool bHideMask, int nPage)
{
    // A list still awaited that is replaced passes on what it owed: its rows (the rows were cleared
    // for it) and taking the mask down.
    if (IsListLoading()) {
        if (arrival == Arrival::CountOnly && m_pending.arrival != Arrival::CountOnly)
            arrival = Arrival::Rebuild;
        bHideMask = bHideMask || m_pending.bHideMask;
    }
    if (arrival != Arrival::Page)
        nPage = 1;
    TopicLoadRequest request;
    request.query = query;
    request.nPage = nPage;
    request.nPageSize = PageSize();
    request.bRows = arrival != Arrival::CountOnly;
    request.bCount = arrival != Arrival::Page;
    if (query.kind == TopicListQuery::Kind::Board)
        m_filter = TopicFilter{true, query.nBoardId, query.condition};
    m_pending = PendingLoad{arrival, bHideMask, nPage};
    m_shown = query;
    m_nWaitingGeneration = m_store->Load(std::move(request));
}

void CHTMLTopicView::OnLoadResult(std::shared_ptr<TopicLoadResult> result)
{
    if (!result || result->nGeneration != m_nWaitingGeneration)
        return; // a newer list was asked for
    m_nWaitingGeneration = 0;
    pTopicList = std::move(result->pTopics);
    if (!pTopicList)
        pTopicList =
            std::make_unique<CTopicList>(TopicStoreContext{m_pDataDB, nullptr, m_options.pSettings, nullptr});

    if (result->request.bCount) {
        m_nTotalTopics = std::max(0, result->nTotal);
        const int size = std::max(1, result->request.nPageSize);
        nTotalPages = (m_nTotalTopics + size - 1) / size;
        if (m_pending.arrival != Arrival::Page)
            nCurPage = nTotalPages > 0 ? 1 : 0;
        vecPagePreloaded.assign(static_cast<size_t>(nTotalPages), false);
    }
    if (result->request.bRows) {
        std::vector<TopicRow> rows;
        for (const TopicInfo* topic : pTopicList->GetTopics())
            rows.push_back(MakeTopicRow(*topic));
        m_rows.Assign(std::move(rows));
        PublishRows();
    }
    SetPageNumbers();
    if (m_pending.bHideMask)
        ShowMask(false);
    if (m_pending.arrival != Arrival::Page)
        FocusList();
    emit listLoaded();
    if (const std::string clicked = std::exchange(m_strOpenWhenLoaded, std::string()); !clicked.empty())
        OpenTopic(clicked, false); // nothing when the topic is not in the list
    // The page's own pre-download after paging, or one asked for while the list was loading.
    const int nAsked = std::exchange(m_nPreDownloadWhenLoaded, 0);
    if (m_pending.arrival == Arrival::Page)
        PreDownloadPage(m_pending.nPage);
    else if (nAsked != 0 && nAsked == nCurPage)
        PreDownloadPage(nAsked);
}

void CHTMLTopicView::WaitForStoreWrites()
{
    m_store->WaitIdle();
}

// ---- model -------------------------------------------------------------------------------------

void CHTMLTopicView::ClearRows()
{
    m_rows.Clear();
    m_strMenuUrl.clear();
    RemoveValue(QStringLiteral("menu"));
    PublishRows();
}

void CHTMLTopicView::PublishRows()
{
    QJsonArray rows;
    for (const TopicRow& row : m_rows.Rows())
        rows.append(RowJson(row));
    SetValue(QStringLiteral("rows"), rows);
    m_nRowsPatch = LastPatchNumber();
}

void CHTMLTopicView::ShowMask(bool bShow)
{
    SetValue(QStringLiteral("mask"), bShow);
}

void CHTMLTopicView::ShowToolbar(bool bShow)
{
    SetValue(QStringLiteral("toolbar"), bShow);
}

void CHTMLTopicView::FocusList()
{
    SetValue(QStringLiteral("focus"), ++m_nFocusSerial);
}

void CHTMLTopicView::SetPageNumbers()
{
    SetValue(QStringLiteral("page_num"), QString::number(nCurPage));
    SetValue(QStringLiteral("total_num"), QString::number(nTotalPages));
}

void CHTMLTopicView::ResetSearchPrompt()
{
    m_strKwStatus = "no";
    m_strKwText = m_strSearchField == "title" ? kTitlePrompt : kAuthorPrompt;
    SetValue(QStringLiteral("kw"), QJsonObject{{QStringLiteral("text"), Q(m_strKwText)},
                                               {QStringLiteral("status"), Q(m_strKwStatus)}});
}

void CHTMLTopicView::TakePromptAway()
{
    if (m_strKwStatus != "no")
        return;
    // The page empties its box itself before the user can type; this patch never overwrites what
    // was typed, as the page applies a "yes" only to a box still showing its prompt.
    m_strKwStatus = "yes";
    m_strKwText.clear();
    SetValue(QStringLiteral("kw"), QJsonObject{{QStringLiteral("text"), QString()},
                                               {QStringLiteral("status"), QStringLiteral("yes")}});
}

void CHTMLTopicView::SetSearchField(const std::string& strField)
{
    m_strSearchField = strField;
    SetValue(QStringLiteral("search_type"), Q(m_strSearchField));
    ResetSearchPrompt();
}

// ---- search ------------------------------------------------------------------------------------

void CHTMLTopicView::Search()
{
    // The prompt shown in the box is not the user's text.
    const std::string text = m_strKwStatus == "no" ? std::string() : TrimBlanks(m_strKwText);
    TopicListQuery query;
    query.kind = TopicListQuery::Kind::Search;
    query.filter = m_filter;
    query.strText = text;
    query.bByTitle = m_strSearchField == "title";
    ClearRows();
    bSearchMode = true;
    m_search = query; // paging and reloads go through the found topics
    StartLoad(query, Arrival::Rebuild, false);
    ReportInterface().AddModuleCount(kModuleSearch);
}

// ---- events from the page ----------------------------------------------------------------------

void CHTMLTopicView::OnViewEvent(const QString& name, const QJsonObject& state)
{
    if (name == QLatin1String("mouse")) {
        OnMouse(state);
    } else if (name == QLatin1String("button")) {
        OnButton(S(state.value(QStringLiteral("id"))));
    } else if (name == QLatin1String("select")) {
        const std::string value = S(state.value(QStringLiteral("value")));
        const TopicViewKind kind = TopicViewKindFromName(value);
        if (ConditionOf(kind)) {
            g_nDownloadingBoardId = 0;
            SetValue(QStringLiteral("topic_view"), Q(value));
            ApplyView(kind);
        }
    } else if (name == QLatin1String("kw_focus")) {
        // The page took its prompt away when the box got the focus (by mouse, Tab or script).
        TakePromptAway();
    } else if (name == QLatin1String("kw_input")) {
        m_strKwText = S(state.value(QStringLiteral("text")));
        m_strKwStatus = "yes";
        Search();
    } else if (name == QLatin1String("page_num")) {
        const int n = PageNumberOf(S(state.value(QStringLiteral("text"))));
        RequestPage(n);
        SetPageNumbers(); // a refused number goes back to the page shown
    } else if (name == QLatin1String("row_click")) {
        // Only a plain click of the main button opens; control or shift only checks rows.
        if (nMouseButtons == 1 && nKeyboardState == 0) {
            const std::string url = S(state.value(QStringLiteral("url")));
            // The rows are cleared here when the list is read again, a moment before the page
            // hears of it: a row clicked meanwhile opens when the list is back.
            if (!m_rows.Find(url) && IsListLoading())
                m_strOpenWhenLoaded = url;
            else
                OpenTopic(url, false);
        }
    } else if (name == QLatin1String("menu_request")) {
        OnMenuRequest(S(state.value(QStringLiteral("url"))));
    } else if (name == QLatin1String("menu_item")) {
        OnMenuItem(state);
    } else if (name == QLatin1String("menu_closed")) {
        m_strMenuUrl.clear();
        RemoveValue(QStringLiteral("menu"));
    } else if (name == QLatin1String("enter")) {
        emit enterPressed();
    } else if (name == QLatin1String("rows_drawn")) {
        emit rowsDrawn(static_cast<qint64>(state.value(QStringLiteral("seq")).toDouble()));
    }
}

void CHTMLTopicView::OnMouse(const QJsonObject& state)
{
    const int button = state.value(QStringLiteral("button")).toInt();
    const bool bKnown = button == 1 || button == 2 || button == 4;
    nMouseButtons = bKnown ? button : 0;
    nKeyboardState = bKnown ? (state.value(QStringLiteral("keys")).toInt() & 7) : 0;

    const std::string target = S(state.value(QStringLiteral("target")));
    if (button == 1 && target == "kw")
        TakePromptAway();
    const std::string url = S(state.value(QStringLiteral("row")));
    if (!url.empty() && (button == 1 || button == 2) &&
        m_rows.PressOnRow(url, button == 2, (nKeyboardState & 1) != 0, (nKeyboardState & 2) != 0))
        PublishRows();
}

void CHTMLTopicView::OnButton(const std::string& id)
{
    if (id == "refresh") {
        g_nDownloadingBoardId = 0;
        ApplyView(TopicViewKind::Refresh);
    } else if (id == "all_topic") {
        g_nDownloadingBoardId = 0;
        SetValue(QStringLiteral("topic_view"), QStringLiteral("all_topic"));
        ApplyView(TopicViewKind::AllTopic);
    } else if (id == "search") {
        g_nDownloadingBoardId = 0;
        m_strSearchAreaStyle =
            m_strSearchAreaStyle == kSearchAreaShown ? kSearchAreaHidden : kSearchAreaShown;
        SetValue(QStringLiteral("search_area"), Q(m_strSearchAreaStyle));
    } else if (id == "first_page") {
        RequestPage(1);
    } else if (id == "pre_page") {
        RequestPage(nCurPage - 1);
    } else if (id == "next_page") {
        RequestPage(nCurPage + 1);
    } else if (id == "end_page") {
        RequestPage(nTotalPages);
    }
}

void CHTMLTopicView::OnMenuRequest(const std::string& strUrl)
{
    const TopicRow* row = m_rows.Find(strUrl);
    if (!row)
        return;
    m_strMenuUrl = strUrl;
    QJsonArray checks;
    for (int flag = 1; flag <= 3; ++flag)
        checks.append(row->strType == CareWordOf(flag));
    SetValue(QStringLiteral("menu"),
             QJsonObject{{QStringLiteral("url"), Q(strUrl)}, {QStringLiteral("checks"), checks}});
}

void CHTMLTopicView::OnMenuItem(const QJsonObject& state)
{
    const std::string id = S(state.value(QStringLiteral("id")));
    const std::string cls = S(state.value(QStringLiteral("cls")));
    std::string url = S(state.value(QStringLiteral("url")));
    if (url.empty())
        url = m_strMenuUrl;
    m_strMenuUrl.clear();
    RemoveValue(QStringLiteral("menu"));

    if (cls == "title" || cls == "author") {
        SetSearchField(cls);
        return;
    }
    if (id == "i1" || id == "i2" || id == "i3") {
        ForCheckedRows(RowActionKind::Toggle, id[1] - '0');
        ReportInterface().AddModuleCount(kModuleCareMark);
        return;
    }
    if (id == "topic_reset") {
        ForCheckedRows(RowActionKind::Reset);
        ReportInterface().AddModuleCount(kModuleReset);
        return;
    }
    if (id == "topic_download") {
        ForCheckedRows(RowActionKind::PreDownload);
        return;
    }
    const TopicRow* row = m_rows.Find(url);
    if (!row)
        return;
    const std::string address = PageAddress(row->strHost, row->strRemote);
    if (id == "i4") {
        m_sink.Send(Message::With(WM_OPEN_URL, std::make_unique<std::string>(address)));
    } else if (id == "i5") {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->clear();
            clipboard->setText(Q(address));
        }
        ReportInterface().AddModuleCount(kModuleCopyAddress);
    } else if (id == "topic_openInSameTab") {
        OpenTopic(url, true);
    }
}

void CHTMLTopicView::enterEvent(QEnterEvent* event)
{
    // The pane takes the keyboard when the pointer comes over it in the active window.
    QWidget* focus = QApplication::focusWidget();
    if (window() && window()->isActiveWindow() && !(focus && isAncestorOf(focus)))
        if (auto* view = findChild<QWebEngineView*>())
            view->setFocus(Qt::MouseFocusReason);
    CViewHost::enterEvent(event);
}

} // namespace palaver
