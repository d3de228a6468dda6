#pragma once
// The cache clean-up's view of the topic database: the topic list store's clean-up getters and
// deletions, over the process-wide connections.

#include "CacheWatcher.h"

namespace palaver {

// A clean-up store over the holder's topic database and the image database connection.
TopicCleanupFactory DefaultTopicCleanupFactory();

} // namespace palaver
