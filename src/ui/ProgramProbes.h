#pragma once
// Measuring probes for the benchmarks and the out-of-process journeys. Nothing happens unless an
// environment variable asks; every report is one line on stdout, and every probe runs on timers and
// callbacks of the user-interface thread (none of them waits there).
//
//   PALAVERDESK_PROBE_BOXES=1     every message box printed ("BOX <text>") and answered OK, so none
//                                 waits for a person.
//   PALAVERDESK_PROBE_STALL=1     a 10 ms timer on the user-interface thread; the longest gap past
//                                 its interval is reported with the other reports ("STALL <ms>").
//   PALAVERDESK_PROBE_VIEWS=1     "VIEWS_LOADED STALL <ms> PIDS <tree> <topics> <reply> <toolbar>" once
//                                 the window is shown, every view's page is ready (the site tree's
//                                 model rendered) and the start page has loaded. The pids are the
//                                 renderer processes of the four views.
//   PALAVERDESK_PROBE_TREE=1      "TREE sites=<n> boards=<n> digest=<hex>" once the views are loaded
//                                 and each time the site tree's sites or boards change.
//   PALAVERDESK_PROBE_TOPIC=1     once the views are loaded and the tree has a board: that board is
//                                 shown as a double click shows it, its first topic row (with a text
//                                 in place of 1: the first whose topic address holds it) is clicked in
//                                 the topic list's page, and "TOPIC_OPEN TABS <n> PID <renderer>
//                                 PICTURES <shown>/<all> URL <address> TITLE <t>" follows when the
//                                 topic's tab (a new tab, or the start page's tab it took) holds its
//                                 offline page, loaded (each picture come or failed; shown are those
//                                 that came whole); "PROBE_FAILED topic tab: <what was seen>" after 60 s.
//   PALAVERDESK_PROBE_LOGIN=<url> a login page opened in a tab and its form sent, its "username" and
//                                 "password" fields filled with PALAVERDESK_PROBE_LOGIN_ACCOUNT
//                                 (<name>:<password>); "LOGGED_IN" when the window has seen the login.
//                                 Pre-reading waits for it.
//   PALAVERDESK_PROBE_PREREAD=<n> n rounds of pre-reading every board, switched on as the options
//                                 sheet's "pre-read every board" does; each round starts once the last
//                                 has ended: "PREREAD_START <k>", then "PREREAD_DONE <k> MS <ms> STALL
//                                 <ms> LOADED <n>/<boards>" when the scheduler has ended, no job is
//                                 left and no board node is loading (the stall is that round's).
//                                 PALAVERDESK_PROBE_ROUND_PAUSE_MS=<ms> waits that long between rounds.
//   PALAVERDESK_PROBE_RENAME=<name> once the views are loaded and the tree has a board: the first
//                                 board is renamed as the node edit dialog does with OK ("RENAMED
//                                 <name>"), before the login and what follows it.
//   PALAVERDESK_PROBE_OPTIONS=1   once the views are loaded, before a rename: the options sheet opened
//                                 from its menu command and closed with its OK button, nothing
//                                 changed ("OPTIONS_OK").
//   PALAVERDESK_PROBE_TREE_SAVE_DELAY_MS=<ms> the site tree is saved that long after a change
//                                 (instead of 400 ms), so a journey can kill the program before.
//   PALAVERDESK_PROBE_CLOSE=1     once the views are loaded: the window is closed as its close button
//                                 does (nothing else of the probes follows), and "MODAL <caption>
//                                 <text>" is printed when a box or dialog is open (the quit
//                                 confirmation, when it is on: a real box, not answered).
//   PALAVERDESK_PROBE_EXIT_PAUSE_MS=<ms> after "WINDOW_GONE" the program waits that long before it
//                                 closes its home and ends.
//
// A box's line ends are printed as "\n", so each box is one line. Failures of a probe say so on a line of their own ("PROBE_FAILED <what>").

#include <string>

namespace palaver {

class CMainFrame;

void ArmProgramProbes(CMainFrame& frame);
// From now on every message box is printed ("BOX <text>") and answered OK, so none waits for a
// person (PALAVERDESK_PROBE_BOXES, and the program's self-check mode).
void PrintAndAnswerMessageBoxes();
// An event of the program's own printed as one line when the probes are on (PALAVERDESK_PROBE_BOXES
// or PALAVERDESK_PROBE_VIEWS), e.g. "SHOWN_FOR_SECOND_START".
void ReportProbeEvent(const std::string& line);
// Once the window is gone and before the home is closed: "WINDOW_GONE" is printed (probes on), and
// with PALAVERDESK_PROBE_EXIT_PAUSE_MS=<ms> the program waits that long, so a journey can send a
// signal into the last part of the shutdown.
void ReportWindowGone();

} // namespace palaver
