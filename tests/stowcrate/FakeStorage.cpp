/*
 * Steers and inspects the fake storage service over HTTP. The methods go through Control, which
 * sends one request below /__control/ and returns the body; the reading ones pass that to
 * ParseJson. Nothing is cached here, so every look at the log, files or sessions asks the service
 * again. Failed transfers and bad JSON throw.
 */
#include "FakeStorage.h"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

namespace palaver::test {

namespace {

// libcurl may deliver a body in several pieces, hence the append. Returning less than it passed
// would abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

struct CurlFree
{
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

} // namespace

Json::Value ParseJson(const std::string& text)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        throw std::runtime_error("bad json from fake: " + text.substr(0, 200));
    return value;
}

FakeStorage::FakeStorage(const std::vector<std::string>& args) : m_server("fake_storage.py", args) {}

std::string FakeStorage::Control(const std::string& name, const std::string& body, bool post)
{
    // The deleter frees the handle on the throwing path too.
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    const std::string url = m_server.BaseUrl() + "/__control/" + name;
    std::string answer;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
    if (post) {
        // libcurl does not copy this text, so body must live until the transfer ends. Setting it
        // also turns the request into a POST, even when empty.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    // Covers the transfer alone: an HTTP error status still returns its body.
    if (curl_easy_perform(curl.get()) != CURLE_OK)
        throw std::runtime_error("control request failed: " + name);
    return answer;
}

void FakeStorage::Script(const std::string& op, const Json::Value& actions)
{
    Json::Value request;
    request["op"] = op;
    request["actions"] = actions;
    Control("script", Json::writeString(Json::StreamWriterBuilder(), request), true);
}

void FakeStorage::Script(const std::string& op, const std::string& actionsJson)
{
    Script(op, ParseJson(actionsJson));
}

void FakeStorage::SetEncoding(const std::string& encoding)
{
    // An empty name is sent as JSON null. Other names go in unescaped, so they must not contain
    // quotes or backslashes.
    Control("config", encoding.empty() ? std::string("{\"encoding\": null}") : "{\"encoding\": \"" + encoding + "\"}", true);
}

void FakeStorage::Expire()
{
    Control("expire", "", true);
}

void FakeStorage::ClearLog()
{
    Control("clear_log", "", true);
}

Json::Value FakeStorage::Log()
{
    return ParseJson(Control("log", "", false));
}

std::vector<Json::Value> FakeStorage::Requests(const std::string& op)
{
    std::vector<Json::Value> out;
    for (const Json::Value& entry : Log())
        if (entry["op"].isString() && entry["op"].asString() == op)
            out.push_back(entry);
    return out;
}

Json::Value FakeStorage::Files()
{
    return ParseJson(Control("files", "", false));
}

Json::Value FakeStorage::Sessions()
{
    return ParseJson(Control("sessions", "", false));
}

// Returns the first match, case-sensitively. An absent header and an empty one both give "".
std::string HeaderOf(const Json::Value& entry, const std::string& name)
{
    for (const Json::Value& pair : entry["headers"])
        if (pair[0].asString() == name)
            return pair[1].asString();
    return "";
}

// Keeps order and repeats, so tests can check both.
std::vector<std::string> HeaderNames(const Json::Value& entry)
{
    std::vector<std::string> names;
    for (const Json::Value& pair : entry["headers"])
        names.push_back(pair[0].asString());
    return names;
}

} // namespace palaver::test
