#pragma once
// Failed writes of the user's data (the site tree, the settings, a topic page, a picture, the rows
// of the user's databases), told to
// the user once per kind of data in a run rather than once per file: the first failure of a kind is
// handed to the notifier with the folder it was written to and the reason; later failures of that
// kind are only counted. What was stored before stays as it was (every such write is atomic).
// Safe from any thread; the notifier runs on the thread that reports.

#include <filesystem>
#include <functional>
#include <string>

namespace palaver {

enum class UserDataKind { SiteTree, Settings, TopicPage, Picture, TopicRows, SiteConf };

using WriteFailureNotifier = std::function<void(UserDataKind kind, const std::string& text)>;

// Installs the notifier (the program shows a box); empty: failures are only printed on stderr.
void SetWriteFailureNotifier(WriteFailureNotifier notifier);
// A write of file failed with error (an errno value). True when this is the first of its kind.
bool ReportWriteFailure(UserDataKind kind, const std::filesystem::path& file, int error);
// The same with the reason as text (a database's message).
bool ReportWriteFailure(UserDataKind kind, const std::filesystem::path& file, const std::string& reason);
// How many writes of a kind failed in this run.
int WriteFailureCount(UserDataKind kind);
// A new run: every kind is told again.
void ResetWriteFailures();

// The text shown for the first failure of a kind.
std::string WriteFailureText(UserDataKind kind, const std::string& folder, const std::string& reason);

} // namespace palaver
