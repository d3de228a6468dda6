#pragma once
// The boxes and dialogs open in the program: a quit signal closes them all before the window ends
// the normal way, so none of them keeps the shutdown waiting for an answer.

namespace palaver {

// Closes every open pop-up (a menu), message box and dialog, each the way its Esc or close button
// does (a box answers no button: the question is not answered yes). Returns how many were open; the
// modal loops of those shown with exec() end once control gets back to them.
int CloseOpenDialogs();

} // namespace palaver
