#pragma once
// The board the topic list shows, as the main window and the topic list view share it. The name is
// touched on the user-interface thread only; g_nCurrentBoardId itself lives with the board reader
// engine, whose readers read it.
//
//   g_strCurrentBoardName  the name the current board's topic folders are made from (its cache name,
//                          or a summary's caption)
//   g_nDownloadingBoardId  the board whose topic pre-downloads are running; 0 when none

#include <atomic>
#include <string>

namespace palaver {

extern std::string g_strCurrentBoardName;
extern std::atomic<int> g_nDownloadingBoardId;

} // namespace palaver
