#pragma once
// The user's preferences (config/config.xml) and reply history (config/reply.xml).
//
// One SettingsStore object holds every value for the process (Settings()); tests make their own.
// Values start at their defaults, are loaded once at start-up and saved when a dialog changes them;
// a save that fails is made again later (SaveUnsaved), so a full disk loses nothing that was set.
// Booleans are atomic; every text, list and map is copied in and out under one lock, so a reader on
// another thread always gets a whole old or a whole new value.
//
// The files are GBK text declared "gb2312", laid out as the program has always written them. Saving
// is atomic and creates config/ when missing; a file that does not parse is kept as "<name>.bad" and
// the defaults stay. The proxy password is stored only sealed with the user's key (protectedPassword).

#include "DamagedFiles.h"

#include <atomic>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace palaver {

struct AutoReplyInfo
{
    bool bAutoReply = false;
    std::string strReplyContent;
    bool operator==(const AutoReplyInfo&) const = default;
};

class SettingsStore
{
public:
    // configDir holds config.xml, reply.xml and the key file; cacheDefault is the default cache folder.
    SettingsStore(std::filesystem::path configDir, std::string cacheDefault);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    std::filesystem::path GetConfigFilePath() const { return m_configDir / "config.xml"; }
    std::filesystem::path GetReplyFilePath() const { return m_configDir / "reply.xml"; }
    std::filesystem::path GetKeyFilePath() const { return m_configDir / "settings.key"; }

    void LoadSettings();
    // False when the file cannot be written (the failure is reported, see WriteFailures.h), or when
    // config.xml was there but could not be read, or was damaged and could not be moved aside: that
    // file is never written over in this run.
    bool SaveSettings() const;
    // What LoadSettings did with a config.xml that does not parse (kept as config.xml.bad, the
    // defaults used) or cannot be read (left as it is, the defaults used); taken once.
    std::optional<DamagedFileNotice> TakeLoadNotice();
    void LoadReplyHistory();
    bool SaveReplyHistory() const;
    // A save that failed (a full disk) leaves its file unsaved: the values stay held, and are
    // written by the next save of that file or by SaveUnsaved, which the program calls from time to
    // time while anything is unsaved and at exit. True when nothing is left unsaved.
    bool HasUnsaved() const { return m_bSettingsUnsaved || m_bHistoryUnsaved; }
    bool SaveUnsaved() const;

    // The date texts the topic-list parser completes forum dates with, fixed at start-up.
    void InitDateStrings();
    void InitDateStrings(const std::tm& localDate);
    std::string GetCurrentYearText() const;
    std::string GetPreviousYearText() const;
    std::string GetCurrentMonthText() const;
    std::string GetCurrentDayText() const;
    std::string GetTodayText() const;

    bool GetActivateNewWnd() const { return m_bActivateNewWnd; }
    void SetActivateNewWnd(bool value) { m_bActivateNewWnd = value; }
    bool GetCloseTips() const { return m_bCloseTips; }
    void SetCloseTips(bool value) { m_bCloseTips = value; }
    bool GetActivatePreDownload() const { return m_bActivatePreDownload; }
    void SetActivatePreDownload(bool value) { m_bActivatePreDownload = value; }
    bool GetAllPreload() const { return m_bAllPreload; }
    // Switching on from off first posts WM_START_PREREAD to the main window.
    void SetAllPreload(bool value);
    bool GetSameTabOpen() const { return m_bSameTabOpen; }
    void SetSameTabOpen(bool value) { m_bSameTabOpen = value; }
    bool GetFullScreen() const { return m_bFullScreen; }
    void SetFullScreen(bool value) { m_bFullScreen = value; }

    int GetMixClickNum() const;
    std::string GetMixClickNumText() const;
    void SetMixClickNumText(const std::string& text);
    int GetMixReplyNum() const;
    std::string GetMixReplyNumText() const;
    void SetMixReplyNumText(const std::string& text);
    // The wanted topic count, 36 when the text is not a number above 0.
    int GetTopicNum() const;
    std::string GetTopicNumText() const;
    void SetTopicNumText(const std::string& text);
    int GetRefreshTime() const;
    std::string GetRefreshTimeText() const;
    void SetRefreshTimeText(const std::string& text);

    std::vector<std::string> GetReplyTemplates() const;
    // Keeps the non-empty entries, then posts WM_REPLY_TEMPLATES_CHANGED to the main window.
    void SetReplyTemplates(const std::vector<std::string>& templates);
    std::map<int, AutoReplyInfo> GetAutoReplyMap() const;
    void SetAutoReplyMap(const std::map<int, AutoReplyInfo>& map);
    bool IsAutoReplyEnabled(int bbsID) const;
    void DisableAutoReply(int bbsID);
    std::string GetAutoReplyContent(int bbsID) const;

    // The cache limit in megabytes; 500 when the text is empty, 0 or not a number.
    int GetCacheLength() const;
    std::string GetCacheLengthText() const;
    void SetCacheLengthText(const std::string& text);
    // The setting as it is held (empty when none is set).
    std::string GetCachePath() const;
    // The folder the cache is in, for everything that reads or writes it: the setting, or the
    // default cache folder while the setting is empty; always ending in "/".
    std::string GetCacheFolder() const;
    // A non-empty path is kept with a trailing "/"; an empty one stays empty.
    void SetCachePath(const std::string& path);
    bool GetNoCacheWarning() const { return m_bNoCacheWarning; }
    void SetNoCacheWarning(bool value) { m_bNoCacheWarning = value; }

    bool GetViewType() const { return m_bViewType; }
    void SetViewType(bool value) { m_bViewType = value; }
    bool GetShowTopicText() const { return m_bShowTopicText; }
    void SetShowTopicText(bool value) { m_bShowTopicText = value; }
    bool GetShowTopicImage() const { return m_bShowTopicImage; }
    void SetShowTopicImage(bool value) { m_bShowTopicImage = value; }
    bool GetShowTopicSign() const { return m_bShowTopicSign; }
    void SetShowTopicSign(bool value) { m_bShowTopicSign = value; }

    bool GetProxyEnabled() const { return m_bProxy; }
    void SetProxyEnabled(bool value) { m_bProxy = value; }
    std::string GetProxyAddr() const;
    void SetProxyAddr(const std::string& text);
    std::string GetProxyPort() const;
    void SetProxyPort(const std::string& text);
    std::string GetProxyUser() const;
    void SetProxyUser(const std::string& text);
    std::string GetProxyPassword() const;
    void SetProxyPassword(const std::string& text);

    std::vector<std::string> GetReplyHistory() const;
    // Puts text first, followed by the first ten older entries that differ from it.
    void AddReplyHistory(const std::string& text);
    void ClearReplyHistory();

private:
    bool WriteSettings() const;
    bool WriteReplyHistory() const;
    std::string Text(const std::string& value) const;
    // The home folder (the one above the configuration folder), ending in "/".
    std::string HomeFolderText() const;
    // The cache folder's text for config.xml (called with m_mutex held).
    std::string CachePathToStore() const;
    void SetText(std::string& value, const std::string& text);

    const std::filesystem::path m_configDir;
    mutable std::mutex m_mutex;
    std::optional<DamagedFileNotice> m_loadNotice;
    std::atomic<bool> m_bConfigKeptInPlace{false};
    std::atomic<bool> m_bHistoryKeptInPlace{false};
    mutable std::atomic<bool> m_bSettingsUnsaved{false};
    mutable std::atomic<bool> m_bHistoryUnsaved{false};

    std::atomic<bool> m_bActivateNewWnd{true};
    std::atomic<bool> m_bCloseTips{true};
    std::atomic<bool> m_bActivatePreDownload{false};
    std::atomic<bool> m_bAllPreload{false};
    std::atomic<bool> m_bSameTabOpen{false};
    std::atomic<bool> m_bFullScreen{false};
    std::atomic<bool> m_bNoCacheWarning{false};
    std::atomic<bool> m_bViewType{true};
    std::atomic<bool> m_bShowTopicText{true};
    std::atomic<bool> m_bShowTopicImage{true};
    std::atomic<bool> m_bShowTopicSign{true};
    std::atomic<bool> m_bProxy{false};

    std::string m_strMixClickNum = "0";
    std::string m_strMixReplyNum = "0";
    std::string m_strTopicNum = "36";
    std::string m_strRefreshTime = "5";
    std::vector<std::string> m_vecReplyTemplates;
    std::map<int, AutoReplyInfo> m_mapAutoReply;
    std::string m_strCacheLength = "500";
    std::string m_strCachePath;
    const std::string m_strCacheDefault;
    std::string m_strCachePathRead; // the text config.xml held, written back while it names the same folder
    std::string m_strProxyAddr;
    std::string m_strProxyPort;
    std::string m_strProxyUser;
    std::string m_strProxyPassword;
    // The seal last read or written and the password it holds: an unchanged password is written
    // with the same seal again, so a save alters the file only where a setting changed.
    mutable std::string m_strSealedPassword;
    mutable std::string m_strSealedText;
    std::vector<std::string> m_vecReplyHistory;

    std::string m_strCurrentYear = "2010";
    std::string m_strPreviousYear = "2009";
    std::string m_strCurrentMonth = "01";
    std::string m_strCurrentDay = "01";
    std::string m_strToday = "2010-01-01";
};

// The process-wide store, made on first use for the user's home folder.
SettingsStore& Settings();
// A new store with every value at its default, for the home folder set now: the program's start
// calls it before loading, so a second run in one process starts from that run's own files. Only
// while no other thread uses the settings.
void RenewSettings();

// Decimal value of a text: leading blanks, an optional sign, digits; 0 when there are none.
int DecimalValue(const std::string& text);

} // namespace palaver
