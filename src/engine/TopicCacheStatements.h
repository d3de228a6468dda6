#pragma once
// The topic_cache writes and look-ups about offline copies. Every value is a bound parameter and
// every database error is swallowed. The forms without a database use the holder's data.db.

#include <string>

namespace palaver {

class Database;

// ReadFlag 1 in the rows of the address.
void MarkTopicRead(Database& db, const std::string& url);
void MarkTopicRead(const std::string& url);
// ReadFlag 1, LocalName and LocalTime in the rows of the address.
void MarkTopicSaved(Database& db, const std::string& url, const std::string& localName, const std::string& localTime);
void MarkTopicSaved(const std::string& url, const std::string& localName, const std::string& localTime);
// LocalName and LocalTime in the rows of the address.
void SetTopicLocalPage(Database& db, const std::string& url, const std::string& localName, const std::string& localTime);
void SetTopicLocalPage(const std::string& url, const std::string& localName, const std::string& localTime);
// LastPageName = path in the rows whose LocalName lies in the folder of path.
void SetLastPageName(Database& db, const std::string& path);
void SetLastPageName(const std::string& path);
// Empties LastPageName where it is path; true when a row held it.
bool ClearLastPageName(Database& db, const std::string& path);
bool ClearLastPageName(const std::string& path);
// True when no row records path as its LastPageName (false on an error).
bool IsLastPageNameFree(Database& db, const std::string& path);
bool IsLastPageNameFree(const std::string& path);

} // namespace palaver
