/*
 * Turns the storage server's JSON answers into result codes, strings and list entries. Each Parse
 * method first runs ReadRoot, which fills the shared m_root and the result, then hands any result
 * other than 200 to ReadFailure, and only for 200 reads the operation's own keys. The return value
 * tells whether the answer could be read (0) or not (1), while result carries the server's
 * verdict, so a caller needs both. m_root is replaced by each parse, so one object handles one
 * answer at a time.
 */
#include "JsonHelper.h"

#include "Log.h"

#include <Charset.h>
#include <json/json.h>

#include <limits>

namespace stowcrate {
namespace {

// A missing key, an explicit null and a parent that is not an object all give nullptr, so the
// getters below need one check. The object test comes first because JsonCpp's find does not accept
// arrays or scalars. The pointer refers into the parsed tree and lasts only until m_root is
// replaced.
const Json::Value* Member(const Json::Value& object, const char* key)
{
    if (!object.isObject())
        return nullptr;
    const Json::Value* value = object.find(key, key + std::char_traits<char>::length(key));
    if (!value || value->isNull())
        return nullptr;
    return value;
}

// Accepts only JSON strings: a number is not converted. On false, out keeps its former value, so
// callers that need an empty string clear it themselves.
bool GetText(const Json::Value& object, const char* key, std::string& out)
{
    const Json::Value* value = Member(object, key);
    if (!value || !value->isString())
        return false;
    out = value->asString();
    return true;
}

// isInt checks the value as well as the type: 200 passes, but the string "200" and 3000000000,
// which exceeds int32_t, do not.
bool GetInt(const Json::Value& object, const char* key, int32_t& out)
{
    const Json::Value* value = Member(object, key);
    if (!value || !value->isInt())
        return false;
    out = value->asInt();
    return true;
}

// Negative numbers and values above 4294967295 are refused rather than wrapped, so an fsize of
// 5368709120 (5 GiB) counts as unreadable. What follows depends on the caller: an upload answer
// falls back to 0, a file list fails.
bool GetUInt(const Json::Value& object, const char* key, uint32_t& out)
{
    const Json::Value* value = Member(object, key);
    if (!value || !value->isUInt())
        return false;
    out = value->asUInt();
    return true;
}

// Integers are accepted as well as reals, so a total of 1024 reads as 1024.0.
bool GetDouble(const Json::Value& object, const char* key, double& out)
{
    const Json::Value* value = Member(object, key);
    if (!value || !value->isNumeric())
        return false;
    out = value->asDouble();
    return true;
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

} // namespace

CJsonHelper::CJsonHelper() : m_root(std::make_unique<Json::Value>()) {}

CJsonHelper::~CJsonHelper() = default;

// Logs the text before moving it into errorinfo, and returns 1 so that a parser can leave with a
// single return statement. It replaces whatever the server's errorinfo had put there.
int CJsonHelper::Fail(std::string& errorinfo, std::string text)
{
    STOW_TRACE(text);
    errorinfo = std::move(text);
    return 1;
}

// An answer with another result than 200 need carry only its errorinfo: the result is what the
// caller acts on, not a missing key of a success answer.
int CJsonHelper::ReadFailure(int result, std::string& errorinfo)
{
    // Without the key, errorinfo is emptied so that text from an earlier call is not taken for
    // this answer's.
    if (!GetText(*m_root, "errorinfo", errorinfo))
        errorinfo.clear();
    // Only the logged copy is converted to UTF-8; the caller receives errorinfo in the encoding
    // the server sent.
    STOW_DEBUG(Format("json result: result=%d, errorinfo=", result) + Quoted(palaver::GbkToUtf8(errorinfo)));
    // Zero although the operation failed: the answer itself was readable, and result tells the
    // caller the rest.
    return 0;
}

// Leaves result untouched when the text is not JSON, but sets it to 505 when the JSON has no
// usable result. An answer such as [] takes the second way, since Member finds nothing in an
// array.
int CJsonHelper::ReadRoot(const std::string& answer, int& result, std::string& errorinfo)
{
    try {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = true;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        *m_root = Json::Value();
        if (!reader->parse(answer.data(), answer.data() + answer.size(), m_root.get(), &errors))
            return Fail(errorinfo, "parse json error");
    } catch (...) {
        return Fail(errorinfo, "parse json error");
    }
    int32_t value = 0;
    if (!GetInt(*m_root, "result", value)) {
        result = 505;
        return Fail(errorinfo, "get result error");
    }
    result = value;
    return 0;
}

int CJsonHelper::ParseResponse(const std::string& answer, int& result, std::string& errorinfo)
{
    try {
        // On failure ReadRoot has already filled errorinfo, so it is passed on unchanged.
        if (ReadRoot(answer, result, errorinfo))
            return 1;
        if (result != 200)
            return ReadFailure(result, errorinfo);
        if (!GetText(*m_root, "errorinfo", errorinfo))
            return Fail(errorinfo, "get errorinfo error");
        STOW_DEBUG(Format("json result: result=%d, errorinfo=", result) + Quoted(palaver::GbkToUtf8(errorinfo)));
        return 0;
    } catch (...) {
        // Also catches exceptions from the conversions and the logging, so the caller sees return
        // code 1 instead. Outputs assigned before the throw, result included, keep their values.
        return Fail(errorinfo, "parse json error");
    }
}

// uid and sid are handed out as received, without conversion. Each is cleared when its own key is
// missing, but a failure at sid leaves the uid already read in place.
int CJsonHelper::ParseLoginResponse(const std::string& answer, int& result, std::string& uid, std::string& sid,
                                    std::string& errorinfo)
{
    try {
        if (ReadRoot(answer, result, errorinfo))
            return 1;
        if (result != 200)
            return ReadFailure(result, errorinfo);
        if (!GetText(*m_root, "uid", uid)) {
            uid.clear();
            return Fail(errorinfo, "get uid error");
        }
        if (!GetText(*m_root, "sid", sid)) {
            sid.clear();
            return Fail(errorinfo, "get sid error");
        }
        if (!GetText(*m_root, "errorinfo", errorinfo))
            return Fail(errorinfo, "get errorinfo error");
        // The sid is a secret and is never written.
        STOW_DEBUG(Format("json result: result=%d, uid=", result) + palaver::GbkToUtf8(uid) + ", errorinfo="
                   + Quoted(palaver::GbkToUtf8(errorinfo)));
        return 0;
    } catch (...) {
        return Fail(errorinfo, "parse json error");
    }
}

int CJsonHelper::ParseUploadResponse(const std::string& answer, int& result, std::string& key, uint32_t& size,
                                     std::string& errorinfo)
{
    try {
        if (ReadRoot(answer, result, errorinfo))
            return 1;
        if (result != 200)
            return ReadFailure(result, errorinfo);
        // The key is required because a successful upload is of no use without it. It is returned
        // unconverted; only the log line below gets UTF-8.
        if (!GetText(*m_root, "fkey", key))
            return Fail(errorinfo, "get fkey error");
        if (!GetUInt(*m_root, "fsize", size)) {
            // Not a failure: the size is informational.
            STOW_TRACE("get fsize error");
            size = 0;
        }
        if (!GetText(*m_root, "errorinfo", errorinfo))
            return Fail(errorinfo, "get errorinfo error");
        STOW_DEBUG(Format("json result: result=%d, fkey=", result) + palaver::GbkToUtf8(key)
                   + Format(", fsize=%u, errorinfo=", size) + Quoted(palaver::GbkToUtf8(errorinfo)));
        return 0;
    } catch (...) {
        return Fail(errorinfo, "parse json error");
    }
}

// Appends to the vector without clearing it, so entries the caller already holds stay. Entries are
// added one by one: if the third element is malformed, the call returns 1 with the first two
// already appended.
int CJsonHelper::ParseEmoticonList(const std::string& answer, int& result, std::vector<EmoticonInfo>& vecEmoticonList,
                                   std::string& errorinfo)
{
    try {
        if (ReadRoot(answer, result, errorinfo))
            return 1;
        if (result != 200)
            return ReadFailure(result, errorinfo);
        if (!GetText(*m_root, "errorinfo", errorinfo))
            return Fail(errorinfo, "get errorinfo error");
        const Json::Value* files = Member(*m_root, "files");
        // An empty array is a valid answer that adds nothing; a missing or null files key is an
        // error.
        if (!files || !files->isArray())
            return Fail(errorinfo, "get files error, it is not an array.");
        for (const Json::Value& element : *files) {
            // Null elements are skipped, whereas any other element that is not an object fails at
            // the fkey lookup.
            if (element.isNull())
                continue;
            EmoticonInfo info;
            std::string key, name;
            if (!GetText(element, "fkey", key))
                return Fail(errorinfo, "get emotion_file[\"fkey\"] error");
            if (!GetText(element, "fname", name))
                return Fail(errorinfo, "get emotion_file[\"fname\"] error");
            if (!GetUInt(element, "fsize", info.dwFileSize))
                return Fail(errorinfo, "get emotion_file[\"fsize\"] error");
            // Unlike the single-value parsers, the list parsers store their strings converted to
            // UTF-8.
            info.szFileKey = palaver::GbkToUtf8(key);
            info.szFileName = palaver::GbkToUtf8(name);
            STOW_DEBUG("json result: fkey=" + info.szFileKey + ", pszFileName=" + info.szFileName
                       + Format(", fsize=%u", info.dwFileSize));
            // The move comes after the log line, which still reads the strings in info.
            vecEmoticonList.push_back(std::move(info));
        }
        STOW_DEBUG(Format("json result: result=%d, errorinfo=", result) + Quoted(palaver::GbkToUtf8(errorinfo))
                   + Format(", vecEmoticonList.size()=%zu", vecEmoticonList.size()));
        return 0;
    } catch (...) {
        return Fail(errorinfo, "parse json error");
    }
}

// Works like ParseEmoticonList, including the appending, but every element must carry all eight
// keys with the right types. One missing fsha1, for example, ends the whole parse.
int CJsonHelper::ParseLargeFileList(const std::string& answer, int& result, std::vector<LargeFileInfo>& vecLargeFileList,
                                    std::string& errorinfo)
{
    try {
        if (ReadRoot(answer, result, errorinfo))
            return 1;
        if (result != 200)
            return ReadFailure(result, errorinfo);
        if (!GetText(*m_root, "errorinfo", errorinfo))
            return Fail(errorinfo, "get errorinfo error");
        const Json::Value* files = Member(*m_root, "files");
        if (!files || !files->isArray())
            return Fail(errorinfo, "get files error, it is not an array.");
        for (const Json::Value& element : *files) {
            if (element.isNull())
                continue;
            LargeFileInfo info;
            std::string key, name, md5, sha1, createTime;
            if (!GetText(element, "fkey", key))
                return Fail(errorinfo, "get file[\"fkey\"] error");
            if (!GetText(element, "fname", name))
                return Fail(errorinfo, "get file[\"fname\"] error");
            if (!GetUInt(element, "fsize", info.dwFileSize))
                return Fail(errorinfo, "get file[\"fsize\"] error");
            if (!GetText(element, "fmd5", md5))
                return Fail(errorinfo, "get file[\"fmd5\"] error");
            if (!GetText(element, "fsha1", sha1))
                return Fail(errorinfo, "get file[\"fsha1\"] error");
            if (!GetText(element, "createtime", createTime))
                return Fail(errorinfo, "get file[\"createtime\"] error");
            if (!GetInt(element, "finish", info.nFinish))
                return Fail(errorinfo, "get file[\"finish\"] error");
            // Read as signed, so a negative leftminute is accepted, while a negative fsize is not.
            if (!GetInt(element, "leftminute", info.nLeftMinute))
                return Fail(errorinfo, "get file[\"leftminute\"] error");
            info.szFileKey = palaver::GbkToUtf8(key);
            info.szFileName = palaver::GbkToUtf8(name);
            info.szFileMd5 = palaver::GbkToUtf8(md5);
            info.szFileSha1 = palaver::GbkToUtf8(sha1);
            info.szCreateTime = palaver::GbkToUtf8(createTime);
            STOW_DEBUG("json result: fkey=" + info.szFileKey + ", fname=" + info.szFileName
                       + Format(", fsize=%u", info.dwFileSize) + ", fmd5=" + info.szFileMd5 + ", fsha1="
                       + info.szFileSha1 + ", createtime=" + info.szCreateTime
                       + Format(", finish=%d, leftminute=%d", info.nFinish, info.nLeftMinute));
            vecLargeFileList.push_back(std::move(info));
        }
        STOW_DEBUG(Format("json result: result=%d, errorinfo=", result) + Quoted(palaver::GbkToUtf8(errorinfo))
                   + Format(", vecLargeFileList.size()=%zu", vecLargeFileList.size()));
        return 0;
    } catch (...) {
        return Fail(errorinfo, "parse json error");
    }
}

// The three figures are written straight to the caller's variables in turn, so a missing freespace
// returns 1 with the two totals already overwritten. They should be used only after a return of 0
// and a result of 200.
int CJsonHelper::ParseLargeDepotInfo(const std::string& answer, int& result, double& fTotalSpace, double& fTotalSize,
                                     double& fFreeSpace, std::string& errorinfo)
{
    try {
        if (ReadRoot(answer, result, errorinfo))
            return 1;
        if (result != 200)
            return ReadFailure(result, errorinfo);
        // The uid must be present but goes only into the log line; the caller does not receive it.
        std::string uid;
        if (!GetText(*m_root, "uid", uid))
            return Fail(errorinfo, "get uid error");
        if (!GetDouble(*m_root, "totalspace", fTotalSpace))
            return Fail(errorinfo, "get totalspace error");
        if (!GetDouble(*m_root, "totalsize", fTotalSize))
            return Fail(errorinfo, "get totalsize error");
        if (!GetDouble(*m_root, "freespace", fFreeSpace))
            return Fail(errorinfo, "get freespace error");
        if (!GetText(*m_root, "errorinfo", errorinfo))
            return Fail(errorinfo, "get errorinfo error");
        STOW_DEBUG(Format("json result: result=%d, uid=", result) + palaver::GbkToUtf8(uid)
                   + Format(", totalspace=%f, totalsize=%f, freespace=%f, errorinfo=", fTotalSpace, fTotalSize, fFreeSpace)
                   + Quoted(palaver::GbkToUtf8(errorinfo)));
        return 0;
    } catch (...) {
        return Fail(errorinfo, "parse json error");
    }
}

} // namespace stowcrate
