/*
 * Counts failed writes per kind of user data and announces the first of each kind on stderr and
 * through the installed notifier. Counts and notifier share one mutex, which is released before
 * anything is printed or called.
 */
#include "WriteFailures.h"

#include "FailureReason.h"

#include <array>
#include <cstdio>
#include <mutex>

namespace palaver {

namespace {

// Must equal the number of UserDataKind enumerators, since a kind's value indexes counts directly.
constexpr size_t kKinds = 6;

struct FailureState
{
    std::mutex mutex;
    WriteFailureNotifier notifier;
    std::array<int, kKinds> counts{};
};

FailureState& State()
{
    // Built on first use, which the language makes thread-safe.
    static FailureState state;
    return state;
}

const char* KindText(UserDataKind kind)
{
    switch (kind) {
    case UserDataKind::SiteTree:
        return "站点树";
    case UserDataKind::Settings:
        return "设置";
    case UserDataKind::TopicPage:
        return "帖子页面";
    case UserDataKind::Picture:
        return "图片";
    case UserDataKind::TopicRows:
        return "帖子列表和版块";
    case UserDataKind::SiteConf:
        return "站点配置";
    }
    return "";
}

} // namespace

std::string WriteFailureText(UserDataKind kind, const std::string& folder, const std::string& reason)
{
    return std::string("无法保存") + KindText(kind) + "。\n文件夹: " + folder + "\n原因: " + reason +
           "\n已经保存的数据没有改动; 同类的写入失败本次运行不再提示。";
}

void SetWriteFailureNotifier(WriteFailureNotifier notifier)
{
    std::lock_guard lock(State().mutex);
    State().notifier = std::move(notifier);
}

bool ReportWriteFailure(UserDataKind kind, const std::filesystem::path& file, int error)
{
    return ReportWriteFailure(kind, file, ErrnoReason(error));
}

bool ReportWriteFailure(UserDataKind kind, const std::filesystem::path& file, const std::string& reason)
{
    // A bare file name has no parent, so the name itself stands in for the folder.
    const std::string folder = file.has_parent_path() ? file.parent_path().string() : file.string();
    WriteFailureNotifier notifier;
    {
        std::lock_guard lock(State().mutex);
        // Test and increment share one lock, so of two threads failing together exactly one sees 0
        // and goes on.
        if (State().counts[static_cast<size_t>(kind)]++ != 0)
            return false;
        // Copied so the notifier may call back into these functions without deadlock.
        notifier = State().notifier;
    }
    const std::string text = WriteFailureText(kind, folder, reason);
    std::fprintf(stderr, "palaverdesk: %s\n", text.c_str());
    if (notifier)
        notifier(kind, text);
    return true;
}

int WriteFailureCount(UserDataKind kind)
{
    std::lock_guard lock(State().mutex);
    return State().counts[static_cast<size_t>(kind)];
}

void ResetWriteFailures()
{
    std::lock_guard lock(State().mutex);
    State().counts.fill(0);
}

} // namespace palaver
