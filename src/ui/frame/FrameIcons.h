#pragma once
// The pictures of the layout tool bar's buttons: a small window drawn with the pane the button
// governs shown (filled) or hidden (dashed), and the two- and three-column layouts.

#include <QIcon>

namespace palaver {

// The picture of a layout button image index (IMAGE_* of FrameCommandIds.h); an empty icon for any
// other index.
QIcon LayoutButtonIcon(int image);

} // namespace palaver
