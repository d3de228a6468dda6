#pragma once
// The program's start-up and shutdown.
//
// Order of life on the user-interface thread: settings -> cache watcher -> browser interception ->
// main window -> shown -> start page (else the shipped local page) -> usage counter -> image
// database connection -> message loop; then interception removed, main window destroyed (its
// threads stopped cooperatively with bounded joins), cache watcher stopped, exit counted, databases
// closed last. No thread is ever killed.

namespace palaver {

// The whole program; returns the process exit code.
int RunApplication(int argc, char** argv);

// The start page: $PALAVERDESK_START_PAGE when set, else the shipped local page.
const char* StartPageFallbackName();

} // namespace palaver
