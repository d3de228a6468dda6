/*
 * Gives the window's commands one set of numbers, so that menus, tool bars, accelerators and
 * message senders reach the same handler. Ids cast from an ID_CMD_ value are defined in Messages.h
 * and change there. The other constants pick a layout button's picture and give starting sizes and
 * tree node titles.
 */
#pragma once
// Command ids of the main window's menus, tool bars and accelerators (shared by the frame's files).

#include "Messages.h"

namespace palaver::frame {

enum : int {
    ID_NOTHING = 130,
    ID_ADD_NODE = 31000,
    ID_EDIT_NODE = 31001,
    ID_DELETE_NODE = 31002,
    ID_FORUM_CONFIG = 31003,
    ID_CLOSE_TAB = int(ID_CMD_CLOSE_TAB),
    ID_CLOSE_TAB_KEY = 32775,
    ID_CLOSE_ALL = int(ID_CMD_CLOSE_ALL_TABS),
    ID_CLOSE_TOPIC_PAGE = int(ID_CMD_CLOSE_TOPIC_LIST_PAGE),
    ID_WINDOW_LIST = int(ID_CMD_WINDOW_LIST),
    ID_LOCK_TOOLBARS = 32807,
    ID_BOTH_COLUMNS = 32809,
    ID_NAV_PANE = 32810,
    ID_REPLY_PANE = 32811,
    ID_OPTIONS = 32818,
    ID_HELP = 32823,
    ID_CHECK_UPDATE = 32825,
    ID_SUGGEST = 32836,
    ID_MAKER_SITE = 32837,
    ID_ONLINE_SITE = 32838,
    ID_HISTORY = 32839,
    ID_MENU_BAR = 32840,
    ID_SEND_REPLY = 32843,
    ID_LOGIN = int(ID_CMD_LOGIN),
    ID_LOGIN_PLACEHOLDER = 32845,
    ID_LAYOUT = 32848,
    ID_LAYOUT_THREE = 32849,
    ID_CLOSE_OTHERS = int(ID_CMD_CLOSE_OTHER_TABS),
    ID_LAYOUT_MENU = 32853,
    ID_VIEW_SWITCH = 32856,
    ID_OPEN = 57601,
    ID_ABOUT = 57664,
    ID_EXIT = 57665,
    ID_TOOL_BAR = 59392,
    ID_STATUS_BAR = 59393,
};

// Images of the layout tool bar's buttons.
enum : int {
    // These are the indexes LayoutButtonIcon draws; any other value gives an empty icon.
    IMAGE_NAV_SHOWN = 0,
    IMAGE_REPLY_HIDDEN = 1,
    IMAGE_LAYOUT_TWO = 2,
    IMAGE_LAYOUT_THREE = 3,
    IMAGE_NAV_HIDDEN = 4,
    IMAGE_REPLY_SHOWN = 5,
};

inline constexpr int kColumnSplitterPos = 300;
inline constexpr int kReplyPaneHeight = 200;
// With both in force the left splitter spans 500 and is divided into 200 for its first pane and
// 300 for the second.
inline constexpr int kThreeColumnPos = 500;
inline constexpr int kThreeColumnLeftPos = 200;

inline constexpr char kLoadedLeafTitle[] = "双击,显示帖子列表";
inline constexpr char kPreReadingTitle[] = "双击,停止预读";

} // namespace palaver::frame
