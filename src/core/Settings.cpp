/*
 * Keeps the user's settings and reply history in memory and carries them to and from two XML files
 * stored as GBK. Texts, lists and maps are guarded by m_mutex, while the on/off switches are
 * atomics read without it. Loading fills the fields from a parsed document; saving builds a new
 * document from them under the lock and writes it out after the lock is released. A load that
 * leaves an unreadable or damaged file in place blocks later saves to it, and a failed save is
 * remembered so that SaveUnsaved can try again. Settings() hands out the current store, made on
 * first use.
 */
#include "Settings.h"

#include "CachePaths.h"
#include "Charset.h"
#include "FailureReason.h"
#include "FileUtil.h"
#include "Messages.h"
#include "MessageSink.h"
#include "ProgramPaths.h"
#include "SecretBox.h"
#include "WriteFailures.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <cstdio>
#include <tinyxml2.h>

namespace palaver {

namespace {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

// XML 1.0 cannot carry C0 control characters other than tab, line feed and carriage return; a value
// holding one would make the whole file unreadable, so they are dropped on the way out.
std::string XmlSafe(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would
        // pass the test for being below 0x20; the cast keeps them in the text.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\t' && c != '\n' && c != '\r')
            continue;
        // DEL lies outside the C0 range, so it needs a test of its own.
        if (u == 0x7F)
            continue;
        out += c;
    }
    return out;
}

// Pass text as a std::string: a bare string literal would pick the bool overload, because a
// pointer converts to bool before a class conversion is considered.
void SetAttr(XMLElement* element, const char* name, const std::string& value)
{
    element->SetAttribute(name, XmlSafe(SanitizeUtf8(value)).c_str());
}

void SetAttr(XMLElement* element, const char* name, bool value)
{
    element->SetAttribute(name, value ? "true" : "false");
}

// A text the way a save writes it and the next load reads it back: without the characters XML
// cannot carry, and with U+FFFD for a byte that is not UTF-8 (a character the file's GBK lacks is
// written as a character reference and comes back whole). Loaded texts are held in this form, so a
// setting stays the same across any number of restarts and saves.
std::string AsStored(const std::string& text)
{
    return XmlSafe(SanitizeUtf8(text));
}

std::string Attr(const XMLElement* element, const char* name)
{
    // An absent attribute and an empty one both come back as an empty string; a caller that must
    // tell them apart has to ask the element itself.
    const char* value = element->Attribute(name);
    return value ? AsStored(value) : std::string();
}

bool BoolAttr(const XMLElement* element, const char* name)
{
    // Only the exact text "true" counts, so "1", "True" and an absent attribute are all false. An
    // element that is present but lacks a switch thus turns that switch off instead of leaving its
    // default.
    const char* value = element->Attribute(name);
    return value && std::string_view(value) == "true";
}

// Parses a settings file: GBK bytes turned into UTF-8 first. Missing file: false with *missing
// set; a file that is there but cannot be read: false with *readError set (an errno value).
bool ParseSettingsFile(const std::filesystem::path& path, XMLDocument& doc, bool* missing, int* readError)
{
    *missing = false;
    *readError = 0;
    auto bytes = ReadFileBytes(path);
    if (!bytes) {
        // errno is copied before any other call can change it. A zero is turned into EIO below,
        // because callers take a zero *readError to mean that the file was read or is missing.
        const int error = errno;
        if (error == ENOENT)
            *missing = true;
        else
            *readError = error != 0 ? error : EIO;
        return false;
    }
    const std::string text = GbkToUtf8(*bytes);
    // A document without a root element fails as well. Both output flags are then clear, which is
    // how callers recognise a damaged file. After success the root can be used without a null
    // test.
    return doc.Parse(text.c_str(), text.size()) == tinyxml2::XML_SUCCESS && doc.FirstChildElement();
}

// Moves a file that does not parse aside (an earlier kept copy stays) and says what was done.
DamagedFileNotice KeepBadFile(const std::filesystem::path& path, const char* reason)
{
    // Callers keep bKeptInPlace from the returned notice, since it decides whether later saves may
    // write to this path.
    return KeepDamagedFileWithNotice(path, reason, "程序使用默认设置。", "程序使用默认设置, 不会写入这个文件。");
}

bool WriteSettingsDocument(const std::filesystem::path& path, XMLDocument& doc)
{
    tinyxml2::XMLPrinter printer;
    // CStrSize counts the terminating null, which must not reach the file, hence the subtraction
    // of one.
    doc.Print(&printer);
    // Every text is in an attribute value, where "&#N;" stands for a character the file's GBK lacks.
    const std::string gbk =
        Utf8ToGbkWithReferences(std::string_view(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1)));
    if (WriteFileAtomic(path, gbk, 0644, true))
        return true;
    // errno still belongs to the failed write here, so nothing may be called between the two.
    ReportWriteFailure(UserDataKind::Settings, path, errno);
    return false;
}

XMLElement* NewDocument(XMLDocument& doc)
{
    // The encoding named here is for other readers: ParseSettingsFile does not look at it and
    // always decodes GBK. It also takes the first element as the root, whatever its name.
    doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\" encoding=\"gb2312\""));
    XMLElement* root = doc.NewElement("Boardwise");
    doc.InsertEndChild(root);
    return root;
}

std::string Pad(int value, int width)
{
    // The width is a minimum: Pad(3, 2) gives "03", and a longer number is not cut. An int takes
    // at most 11 characters, so the buffer holds it at the small widths used here.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    return buf;
}

} // namespace

// Reads a number from the front of a text and ignores what follows it: " -12ab" gives -12. A text
// with no leading number, the empty one included, gives 0, so callers cannot tell that from a real
// 0.
int DecimalValue(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Testing after each digit keeps value at or below INT_MAX before the next multiplication,
        // so the long long cannot overflow however long the text is. "99999999999" gives INT_MAX,
        // and "-2147483648" leaves here as INT_MIN, which is its exact value.
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

// Members are initialised in the order the class declares them, not the order written here.
// m_strCachePath must stay declared before m_strCacheDefault, or it would copy a string that has
// already been moved from.
SettingsStore::SettingsStore(std::filesystem::path configDir, std::string cacheDefault)
    : m_configDir(std::move(configDir)), m_strCachePath(cacheDefault), m_strCacheDefault(std::move(cacheDefault))
{
}

// Takes a reference to a member and copies it only once the lock is held, so a getter never
// returns a half-written string. SetText is its counterpart for writing.
std::string SettingsStore::Text(const std::string& value) const
{
    std::lock_guard lock(m_mutex);
    return value;
}

void SettingsStore::SetText(std::string& value, const std::string& text)
{
    std::lock_guard lock(m_mutex);
    value = text;
}

// The strings keep the date of the last call and do not move on at midnight by themselves.
void SettingsStore::InitDateStrings()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    InitDateStrings(local);
}

void SettingsStore::InitDateStrings(const std::tm& localDate)
{
    // tm_year counts from 1900 and tm_mon from 0. For tm_year 124, tm_mon 0 and tm_mday 5 the
    // strings become "2024", "2023", "01", "05" and "2024-01-05".
    const int year = localDate.tm_year + 1900;
    std::lock_guard lock(m_mutex);
    m_strCurrentYear = Pad(year, 4);
    m_strPreviousYear = Pad(year - 1, 4);
    m_strCurrentMonth = Pad(localDate.tm_mon + 1, 2);
    m_strCurrentDay = Pad(localDate.tm_mday, 2);
    m_strToday = m_strCurrentYear + "-" + m_strCurrentMonth + "-" + m_strCurrentDay;
}

std::string SettingsStore::GetCurrentYearText() const { return Text(m_strCurrentYear); }
std::string SettingsStore::GetPreviousYearText() const { return Text(m_strPreviousYear); }
std::string SettingsStore::GetCurrentMonthText() const { return Text(m_strCurrentMonth); }
std::string SettingsStore::GetCurrentDayText() const { return Text(m_strCurrentDay); }
std::string SettingsStore::GetTodayText() const { return Text(m_strToday); }

// Fields whose element is absent from the file keep the values they had. Reply templates are
// appended and auto-reply entries already held are kept, so this is meant to run once on a new
// store.
void SettingsStore::LoadSettings()
{
    InitDateStrings();
    XMLDocument doc;
    bool missing = false;
    int readError = 0;
    const auto path = GetConfigFilePath();
    // A missing file is the normal first start: no notice is left, and a later save creates it.
    // The other two failures leave a notice for TakeLoadNotice.
    if (!ParseSettingsFile(path, doc, &missing, &readError)) {
        if (readError != 0) {
            // Nothing says it is damaged: it stays as it is, and no save of this run writes over it.
            m_bConfigKeptInPlace = true;
            std::lock_guard lock(m_mutex);
            m_loadNotice = UnreadableFileNotice(path, ErrnoReason(readError), "程序本次使用默认设置, 设置的修改不会保存。");
        } else if (!missing) {
            DamagedFileNotice notice = KeepBadFile(path, "不是完整的设置文件");
            // The flag is read before the notice is moved from.
            m_bConfigKeptInPlace = notice.bKeptInPlace;
            std::lock_guard lock(m_mutex);
            m_loadNotice = std::move(notice);
        }
        return;
    }
    const XMLElement* root = doc.FirstChildElement();

    if (const XMLElement* global = root->FirstChildElement("global")) {
        m_bActivateNewWnd = BoolAttr(global, "bActivateNewWnd");
        m_bCloseTips = BoolAttr(global, "bCloseTips");
        m_bActivatePreDownload = BoolAttr(global, "bActivatePreDownload");
        m_bAllPreload = BoolAttr(global, "bAllPreload");
        m_bSameTabOpen = BoolAttr(global, "bSameTabOpen");
        m_bFullScreen = BoolAttr(global, "bFullScreen");
    }

    // Held to the end of the load, so a reader does not meet half-loaded lists or a proxy address
    // without its port. InitDateStrings takes the same mutex and therefore runs before this point.
    std::lock_guard lock(m_mutex);
    if (const XMLElement* topic = root->FirstChildElement("topic")) {
        const std::pair<const char*, std::string*> texts[] = {{"nMixClickNum", &m_strMixClickNum},
                                                              {"nMixReplyNum", &m_strMixReplyNum},
                                                              {"nTopicNum", &m_strTopicNum},
                                                              {"refreshTime", &m_strRefreshTime}};
        for (const auto& [name, held] : texts) {
            // A value that a save would write empty (control characters alone) is no value.
            const std::string value = Attr(topic, name);
            if (!value.empty())
                *held = value;
        }
    }
    (void)root->FirstChildElement("display");
    if (const XMLElement* reply = root->FirstChildElement("reply")) {
        for (const XMLElement* w = reply->FirstChildElement("words"); w; w = w->NextSiblingElement("words"))
            m_vecReplyTemplates.push_back(Attr(w, "str"));
        for (const XMLElement* a = reply->FirstChildElement("autoReply"); a; a = a->NextSiblingElement("autoReply")) {
            const int bbsID = DecimalValue(Attr(a, "bbsID"));
            // 0 is also what DecimalValue gives for a missing or non-numeric id, so such entries
            // are dropped. When an id occurs twice, the first entry wins.
            if (bbsID == 0 || m_mapAutoReply.count(bbsID))
                continue;
            m_mapAutoReply[bbsID] = AutoReplyInfo{BoolAttr(a, "bAutoReply"), Attr(a, "replyContent")};
        }
    }
    if (const XMLElement* download = root->FirstChildElement("download")) {
        // Unlike the topic values, an empty length does replace the held one; GetCacheLength then
        // supplies its own default.
        m_strCacheLength = Attr(download, "nCacheLength");
        // Kept relative to the home when it lies there, so a moved home keeps its cache folder.
        m_strCachePathRead = Attr(download, "path");
        // Both forms are kept: the text as read and the folder it stands for. CachePathToStore
        // needs the pair to see whether the path was changed after the load.
        m_strCachePath = RealHomeFolderPath(m_strCachePathRead, HomeFolderText());
        m_bNoCacheWarning = BoolAttr(download, "bNoCacheWarning");
    }
    if (const XMLElement* tool = root->FirstChildElement("tool")) {
        m_bViewType = BoolAttr(tool, "view_type");
        m_bShowTopicText = BoolAttr(tool, "topic_text");
        m_bShowTopicImage = BoolAttr(tool, "topic_image");
        m_bShowTopicSign = BoolAttr(tool, "topic_sign");
    }
    if (const XMLElement* network = root->FirstChildElement("network")) {
        m_bProxy = BoolAttr(network, "bProxy");
        m_strProxyAddr = Attr(network, "addr");
        m_strProxyPort = Attr(network, "port");
        m_strProxyUser = Attr(network, "user");
        // The presence of the attribute decides which form is read, not its content. A text that
        // does not open leaves the password empty and does not fall back to the clear one.
        if (const char* sealed = network->Attribute("protectedPassword")) {
            auto password = SecretBox(GetKeyFilePath()).Open(sealed);
            m_strProxyPassword = password ? *password : std::string();
            // The password is remembered together with the text it came from, so that
            // WriteSettings can write the same text again while the password is unchanged. No new
            // sealing is needed then.
            if (password) {
                m_strSealedPassword = *password;
                m_strSealedText = sealed;
            }
        } else {
            // Written by an older version in clear text; the next save seals it.
            m_strProxyPassword = Attr(network, "password");
        }
    }
}

std::optional<DamagedFileNotice> SettingsStore::TakeLoadNotice()
{
    std::lock_guard lock(m_mutex);
    auto notice = std::move(m_loadNotice);
    // A moved-from optional still counts as holding a value. Without the reset, a second call
    // would return an emptied notice instead of nothing.
    m_loadNotice.reset();
    return notice;
}

bool SettingsStore::SaveSettings() const
{
    // This return leaves m_bSettingsUnsaved as it was, so a blocked save is not queued for
    // SaveUnsaved.
    if (m_bConfigKeptInPlace)
        return false; // a file that could not be read, or not be moved aside, is not written over
    // Until a save gets through, the held values are the only copy of the user's choices.
    const bool saved = WriteSettings();
    m_bSettingsUnsaved = !saved;
    return saved;
}

// Builds the whole document anew, so elements or attributes of the old file that are not listed
// here are lost. A new setting needs its line both here and in LoadSettings, under the same name.
bool SettingsStore::WriteSettings() const
{
    XMLDocument doc;
    XMLElement* root = NewDocument(doc);
    auto add = [&](const char* name) {
        XMLElement* e = doc.NewElement(name);
        root->InsertEndChild(e);
        return e;
    };
    XMLElement* global = add("global");
    SetAttr(global, "bActivateNewWnd", m_bActivateNewWnd.load());
    SetAttr(global, "bCloseTips", m_bCloseTips.load());
    SetAttr(global, "bActivatePreDownload", m_bActivatePreDownload.load());
    SetAttr(global, "bAllPreload", m_bAllPreload.load());
    SetAttr(global, "bSameTabOpen", m_bSameTabOpen.load());
    SetAttr(global, "bFullScreen", m_bFullScreen.load());

    std::string password;
    std::string sealedBefore;
    {
        // The lock covers only the copying of values into the document. Sealing and writing to
        // disk come after it, so other threads can read settings meanwhile.
        std::lock_guard lock(m_mutex);
        XMLElement* topic = add("topic");
        SetAttr(topic, "nMixClickNum", m_strMixClickNum);
        SetAttr(topic, "nMixReplyNum", m_strMixReplyNum);
        SetAttr(topic, "nTopicNum", m_strTopicNum);
        SetAttr(topic, "refreshTime", m_strRefreshTime);
        // Written without content; LoadSettings takes nothing from it.
        add("display");
        XMLElement* reply = add("reply");
        for (const auto& text : m_vecReplyTemplates) {
            XMLElement* w = doc.NewElement("words");
            SetAttr(w, "str", text);
            reply->InsertEndChild(w);
        }
        for (const auto& [bbsID, info] : m_mapAutoReply) {
            XMLElement* a = doc.NewElement("autoReply");
            a->SetAttribute("bbsID", bbsID);
            SetAttr(a, "bAutoReply", info.bAutoReply);
            SetAttr(a, "replyContent", info.strReplyContent);
            reply->InsertEndChild(a);
        }
        XMLElement* download = add("download");
        SetAttr(download, "nCacheLength", m_strCacheLength);
        SetAttr(download, "bNoCacheWarning", m_bNoCacheWarning.load());
        // CachePathToStore relies on the lock taken above.
        SetAttr(download, "path", CachePathToStore());
        XMLElement* tool = add("tool");
        SetAttr(tool, "view_type", m_bViewType.load());
        SetAttr(tool, "topic_text", m_bShowTopicText.load());
        SetAttr(tool, "topic_image", m_bShowTopicImage.load());
        SetAttr(tool, "topic_sign", m_bShowTopicSign.load());
        XMLElement* network = add("network");
        SetAttr(network, "bProxy", m_bProxy.load());
        SetAttr(network, "addr", m_strProxyAddr);
        SetAttr(network, "port", m_strProxyPort);
        SetAttr(network, "user", m_strProxyUser);
        password = m_strProxyPassword;
        // The remembered text is reused only if it belongs to exactly this password. The
        // comparison is made under the lock because the pair may be replaced by another save.
        if (!password.empty() && password == m_strSealedPassword)
            sealedBefore = m_strSealedText;
    }
    // An empty password is written as an empty seal-free attribute; a set one only sealed.
    XMLElement* network = root->LastChildElement("network");
    if (password.empty()) {
        network->SetAttribute("protectedPassword", "");
    } else if (!sealedBefore.empty()) {
        network->SetAttribute("protectedPassword", sealedBefore.c_str());
    } else {
        auto sealed = SecretBox(GetKeyFilePath()).Seal(password);
        // Leaving here happens before anything is written, so the file on disk keeps its earlier
        // content and SaveSettings marks the settings as unsaved.
        if (!sealed)
            return false; // never fall back to writing the password in clear
        network->SetAttribute("protectedPassword", sealed->c_str());
        std::lock_guard lock(m_mutex);
        // The local copy is stored, not m_strProxyPassword, which another thread may have changed
        // since the lock was released; the pair would then no longer match. It stays valid even if
        // the write below fails.
        m_strSealedPassword = password;
        m_strSealedText = *sealed;
    }
    return WriteSettingsDocument(GetConfigFilePath(), doc);
}

// Follows the same three outcomes as LoadSettings but leaves no notice for the user: failures go
// to the standard streams only. Entries are appended in file order, which is newest first.
void SettingsStore::LoadReplyHistory()
{
    XMLDocument doc;
    bool missing = false;
    int readError = 0;
    const auto path = GetReplyFilePath();
    if (!ParseSettingsFile(path, doc, &missing, &readError)) {
        if (readError != 0) {
            m_bHistoryKeptInPlace = true;
            std::fprintf(stderr, "palaverdesk: %s: %s\n", path.c_str(), ErrnoReason(readError).c_str());
        } else if (!missing) {
            std::printf("reply history: %s\n", doc.ErrorStr() ? doc.ErrorStr() : "no root element");
            m_bHistoryKeptInPlace = KeepBadFile(path, "不是完整的回复记录文件").bKeptInPlace;
        }
        return;
    }
    const XMLElement* history = doc.FirstChildElement()->FirstChildElement("reply_history");
    if (!history)
        return;
    std::lock_guard lock(m_mutex);
    // The length is not limited here; the next AddReplyHistory cuts a longer list.
    for (const XMLElement* w = history->FirstChildElement("words"); w; w = w->NextSiblingElement("words"))
        m_vecReplyHistory.push_back(Attr(w, "str"));
}

bool SettingsStore::SaveReplyHistory() const
{
    if (m_bHistoryKeptInPlace)
        return false; // as config.xml: a file that could not be read is not written over
    const bool saved = WriteReplyHistory();
    m_bHistoryUnsaved = !saved;
    return saved;
}

// Returns true when nothing was waiting to be saved. Each save updates its own flag, so a success
// takes it off the list and a failure leaves it for the next call.
bool SettingsStore::SaveUnsaved() const
{
    bool ok = true;
    if (m_bSettingsUnsaved)
        ok = SaveSettings() && ok;
    // The save stands to the left of && so that the history is still tried after the settings have
    // failed.
    if (m_bHistoryUnsaved)
        ok = SaveReplyHistory() && ok;
    return ok;
}

bool SettingsStore::WriteReplyHistory() const
{
    XMLDocument doc;
    XMLElement* root = NewDocument(doc);
    XMLElement* history = doc.NewElement("reply_history");
    root->InsertEndChild(history);
    {
        // Entries go out in list order, which keeps the newest first across a restart.
        std::lock_guard lock(m_mutex);
        for (const auto& text : m_vecReplyHistory) {
            XMLElement* w = doc.NewElement("words");
            SetAttr(w, "str", text);
            history->InsertEndChild(w);
        }
    }
    return WriteSettingsDocument(GetReplyFilePath(), doc);
}

void SettingsStore::SetAllPreload(bool value)
{
    // The message is posted only on a change from off to on; setting true again does not start
    // another round.
    if (value && !m_bAllPreload)
        PostToMainWindow(Message(WM_START_PREREAD));
    m_bAllPreload = value;
}

// Numbers are held as the text that was given and converted at each read. The text getter returns
// what was entered, while this one gives 0 for anything that is not a number.
int SettingsStore::GetMixClickNum() const { return DecimalValue(GetMixClickNumText()); }
std::string SettingsStore::GetMixClickNumText() const { return Text(m_strMixClickNum); }
void SettingsStore::SetMixClickNumText(const std::string& text) { SetText(m_strMixClickNum, text); }
int SettingsStore::GetMixReplyNum() const { return DecimalValue(GetMixReplyNumText()); }
std::string SettingsStore::GetMixReplyNumText() const { return Text(m_strMixReplyNum); }
void SettingsStore::SetMixReplyNumText(const std::string& text) { SetText(m_strMixReplyNum, text); }

int SettingsStore::GetTopicNum() const
{
    const int value = DecimalValue(GetTopicNumText());
    // An empty text, "abc", "0" and "-5" all give 36, while GetTopicNumText still shows the stored
    // text.
    return value > 0 ? value : 36;
}

std::string SettingsStore::GetTopicNumText() const { return Text(m_strTopicNum); }
void SettingsStore::SetTopicNumText(const std::string& text) { SetText(m_strTopicNum, text); }
// No default is applied here, so an empty text gives 0 and a negative number comes through; the
// caller has to deal with both.
int SettingsStore::GetRefreshTime() const { return DecimalValue(GetRefreshTimeText()); }
std::string SettingsStore::GetRefreshTimeText() const { return Text(m_strRefreshTime); }
void SettingsStore::SetRefreshTimeText(const std::string& text) { SetText(m_strRefreshTime, text); }

std::vector<std::string> SettingsStore::GetReplyTemplates() const
{
    // Returns a copy, so the caller can walk the list without the lock while another thread
    // replaces it.
    std::lock_guard lock(m_mutex);
    return m_vecReplyTemplates;
}

void SettingsStore::SetReplyTemplates(const std::vector<std::string>& templates)
{
    {
        std::lock_guard lock(m_mutex);
        m_vecReplyTemplates.clear();
        // Empty templates are dropped and the order of the others is kept.
        std::copy_if(templates.begin(), templates.end(), std::back_inserter(m_vecReplyTemplates),
                     [](const std::string& t) { return !t.empty(); });
    }
    // Posted after the lock is released, so a receiver that calls GetReplyTemplates does not have
    // to wait for this thread.
    PostToMainWindow(Message(WM_REPLY_TEMPLATES_CHANGED));
}

std::map<int, AutoReplyInfo> SettingsStore::GetAutoReplyMap() const
{
    std::lock_guard lock(m_mutex);
    return m_mapAutoReply;
}

void SettingsStore::SetAutoReplyMap(const std::map<int, AutoReplyInfo>& map)
{
    // Replaces the whole map; ids absent from the new one are gone. An entry under id 0 would be
    // written by a save but skipped by the next load.
    std::lock_guard lock(m_mutex);
    m_mapAutoReply = map;
}

bool SettingsStore::IsAutoReplyEnabled(int bbsID) const
{
    std::lock_guard lock(m_mutex);
    // find is used because operator[] would add an entry for an unknown id. Such an id counts as
    // switched off.
    auto it = m_mapAutoReply.find(bbsID);
    return it != m_mapAutoReply.end() && it->second.bAutoReply;
}

void SettingsStore::DisableAutoReply(int bbsID)
{
    // Only the switch changes and the reply text stays, so it can be turned on again later. An
    // unknown id is ignored. The file follows at the next SaveSettings.
    std::lock_guard lock(m_mutex);
    if (auto it = m_mapAutoReply.find(bbsID); it != m_mapAutoReply.end())
        it->second.bAutoReply = false;
}

std::string SettingsStore::GetAutoReplyContent(int bbsID) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_mapAutoReply.find(bbsID);
    return it != m_mapAutoReply.end() ? it->second.strReplyContent : std::string();
}

int SettingsStore::GetCacheLength() const
{
    // A length that is not above zero gives 500, so callers never get zero or a negative number.
    const int value = DecimalValue(GetCacheLengthText());
    return value > 0 ? value : 500;
}

std::string SettingsStore::GetCacheLengthText() const { return Text(m_strCacheLength); }
void SettingsStore::SetCacheLengthText(const std::string& text) { SetText(m_strCacheLength, text); }
std::string SettingsStore::HomeFolderText() const
{
    // With a trailing slash, parent_path would only strip the slash, so that case is reduced
    // first. "/data/me/conf" and "/data/me/conf/" both give "/data/me/"; joining with an empty
    // name adds the final slash.
    const std::filesystem::path config = m_configDir.has_filename() ? m_configDir : m_configDir.parent_path();
    return (config.parent_path() / "").string();
}

// Runs with m_mutex already held by WriteSettings, so it reads the members directly and does not
// go through GetCachePath, which takes the lock itself.
std::string SettingsStore::CachePathToStore() const
{
    // A folder outside the home that is not there now (a drive not mounted) was read as the home's
    // own cache folder for this run; the user's text stays in the file.
    const std::string home = HomeFolderText();
    // If the text read from the file still stands for the current folder, the path was not changed
    // in this run and that text is kept. After SetCachePath chose another folder the comparison
    // fails and the new path is stored. A text that lies in another home is not kept either.
    if (!m_strCachePathRead.empty() && !IsInOtherHome(m_strCachePathRead, home) &&
        RealHomeFolderPath(m_strCachePathRead, home) == m_strCachePath)
        return StoredCachePath(m_strCachePathRead, home);
    return StoredCachePath(m_strCachePath, home);
}

std::string SettingsStore::GetCachePath() const { return Text(m_strCachePath); }

std::string SettingsStore::GetCacheFolder() const
{
    std::string folder = GetCachePath();
    // Falls back in two steps: the default given to the constructor, then the program's cache
    // folder. Both come before the call to back(), which needs a non-empty string. The result ends
    // in a slash, so a file name can be appended directly.
    if (folder.empty())
        folder = m_strCacheDefault;
    if (folder.empty())
        folder = ProgramPaths::CacheDir().string();
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

void SettingsStore::SetCachePath(const std::string& path)
{
    // An empty path stays empty, as it tells GetCacheFolder to use the default; adding a slash
    // would turn it into the root folder. "/a/b" becomes "/a/b/".
    SetText(m_strCachePath, (path.empty() || path.back() == '/') ? path : path + "/");
}

std::string SettingsStore::GetProxyAddr() const { return Text(m_strProxyAddr); }
void SettingsStore::SetProxyAddr(const std::string& text) { SetText(m_strProxyAddr, text); }
std::string SettingsStore::GetProxyPort() const { return Text(m_strProxyPort); }
void SettingsStore::SetProxyPort(const std::string& text) { SetText(m_strProxyPort, text); }
std::string SettingsStore::GetProxyUser() const { return Text(m_strProxyUser); }
void SettingsStore::SetProxyUser(const std::string& text) { SetText(m_strProxyUser, text); }
std::string SettingsStore::GetProxyPassword() const { return Text(m_strProxyPassword); }
// The password is held in clear in memory. Once it differs from the one last sealed, the next save
// seals it anew.
void SettingsStore::SetProxyPassword(const std::string& text) { SetText(m_strProxyPassword, text); }

std::vector<std::string> SettingsStore::GetReplyHistory() const
{
    std::lock_guard lock(m_mutex);
    return m_vecReplyHistory;
}

// Puts the text at the front and keeps at most 10 older entries behind it, so the list holds 11 at
// most. A repeated text moves up instead of appearing twice: adding a to b, a, c gives a, b, c.
void SettingsStore::AddReplyHistory(const std::string& text)
{
    if (text.empty())
        return;
    std::lock_guard lock(m_mutex);
    std::vector<std::string> history{text};
    // Taking the smaller of the two keeps the loop inside a short list. With 11 entries held and a
    // new text, the entry at index 10 is not copied and so drops out.
    const size_t examined = std::min<size_t>(10, m_vecReplyHistory.size());
    for (size_t i = 0; i < examined; ++i) {
        if (m_vecReplyHistory[i] != text)
            history.push_back(m_vecReplyHistory[i]);
    }
    m_vecReplyHistory.swap(history);
}

void SettingsStore::ClearReplyHistory()
{
    std::lock_guard lock(m_mutex);
    m_vecReplyHistory.clear();
}

namespace {

// Guards the making of stores and the list behind them; a plain read of the current store goes
// through the atomic pointer alone.
std::mutex g_storeMutex;
std::atomic<SettingsStore*> g_pStore{nullptr};
// Every store made stays until the process ends: a reference taken during an earlier run of the
// program never dangles.
std::vector<std::unique_ptr<SettingsStore>>& Stores()
{
    // The list holds pointers, so when it grows only they are moved and the stores keep their
    // addresses.
    static std::vector<std::unique_ptr<SettingsStore>> stores;
    return stores;
}

// Call with g_storeMutex held, as the list has no lock of its own. The new store holds its initial
// values until LoadSettings is called on it.
SettingsStore* MakeStore()
{
    Stores().push_back(std::make_unique<SettingsStore>(ProgramPaths::ConfigDir(), (ProgramPaths::CacheDir() / "").string()));
    // Published only after construction. The release here pairs with the acquire in Settings(), so
    // a thread that sees the pointer also sees the finished store.
    g_pStore.store(Stores().back().get(), std::memory_order_release);
    return Stores().back().get();
}

} // namespace

SettingsStore& Settings()
{
    if (SettingsStore* store = g_pStore.load(std::memory_order_acquire))
        return *store;
    std::lock_guard lock(g_storeMutex);
    // Checked again because another thread may have made the store while this one waited for the
    // lock; without it two threads could each make one.
    if (SettingsStore* store = g_pStore.load(std::memory_order_acquire))
        return *store;
    return *MakeStore();
}

// Later calls to Settings() get the new store, while references taken before still point to the
// old one. Values are not carried over, so anything unsaved stays behind in the old store.
void RenewSettings()
{
    std::lock_guard lock(g_storeMutex);
    MakeStore();
}

} // namespace palaver
