#pragma once
// Every modal dialog of the main window runs through one replaceable function, so tests can drive a
// dialog the frame opens (fill it, press its buttons) the way they answer message boxes.

#include <functional>

class QDialog;

namespace palaver {

using DialogRunner = std::function<int(QDialog&)>;

// Runs the dialog modally (or hands it to the installed runner) and returns its result code.
int RunModalDialog(QDialog& dialog);
// Installs a runner in place of exec(); an empty runner restores exec().
void SetDialogRunner(DialogRunner runner);

} // namespace palaver
