#pragma once

namespace qelvarin {

// Loads Qt's own Simplified Chinese texts (standard buttons, dialogs, edit menus) from Qt's
// translations directory and makes Chinese the default locale. Call once after the application
// object exists; false when the translations are not installed (the program still runs, and sets
// its own texts wherever it can).
bool installChineseTranslations();

}  // namespace qelvarin
