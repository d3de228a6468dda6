#pragma once
// The loopback fake of the file-storage service for the tests: started with the test, driven and
// inspected through its control paths.

#include "FixtureServer.h"

#include <json/json.h>

#include <string>
#include <vector>

namespace palaver::test {

class FakeStorage
{
public:
    explicit FakeStorage(const std::vector<std::string>& args = {});
    bool Running() const { return m_server.Running(); }
    // Prefix of the service with a base path.
    std::string Prefix() const { return m_server.BaseUrl() + "/stowbox-service"; }
    std::string BaseUrl() const { return m_server.BaseUrl(); }

    // Queues scripted answers for the next requests of one operation path ("ofs/down.php").
    void Script(const std::string& op, const Json::Value& actions);
    void Script(const std::string& op, const std::string& actionsJson);
    void Script(const std::string& op, const char* actionsJson) { Script(op, std::string(actionsJson)); }
    void SetEncoding(const std::string& encoding);  // empty: none
    void Expire();
    void ClearLog();
    Json::Value Log();
    // The log entries of one operation.
    std::vector<Json::Value> Requests(const std::string& op);
    Json::Value Files();
    Json::Value Sessions();

private:
    std::string Control(const std::string& name, const std::string& body, bool post);
    FixtureServer m_server;
};

// The value of a request header in a log entry, or "" (missing).
std::string HeaderOf(const Json::Value& entry, const std::string& name);
// The names of a log entry's headers, in the order they were sent.
std::vector<std::string> HeaderNames(const Json::Value& entry);
Json::Value ParseJson(const std::string& text);

} // namespace palaver::test
