#pragma once
// The lists the topic list view can show: the values of its "topic_view" select and the two
// summaries of several boards. The main window passes a kind as a value; names are mapped once.

#include <string>

namespace palaver {

// The views of the "topic_view" select and the two summaries.
enum class TopicViewKind
{
    Refresh,         // "refresh"
    AllTopic,        // "all_topic"
    NewTopic,        // "new_topic"
    ReadTopic,       // "readed_topic"
    NewReply,        // "new_reply"
    Favorite,        // "favorite"
    Followed,        // "attension"
    Ignored,         // "ignore"
    FavoriteSummary, // "收藏帖汇总"
    FollowedSummary, // "关注帖汇总"
    Other,           // any other name: nothing is loaded
};
TopicViewKind TopicViewKindFromName(const std::string& strName);

} // namespace palaver
