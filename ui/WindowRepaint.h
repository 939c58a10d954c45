#pragma once

class QWidget;

namespace qelvarin {

// Draws the whole window of `widget` at once, so that nothing a closed dialog covered stays on the
// screen while a long step runs without returning to the event loop. Does nothing without a widget.
void repaintNow(QWidget* widget);

}  // namespace qelvarin
