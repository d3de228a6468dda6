/*
 * Defines the shared board name, initially empty, and the atomic pre-download board id, initially
 * 0.
 */
#include "CurrentBoard.h"

namespace palaver {

std::string g_strCurrentBoardName;
std::atomic<int> g_nDownloadingBoardId{0};

} // namespace palaver
