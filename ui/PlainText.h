#pragma once

#include <QString>

namespace qelvarin {

// Text from outside (a path, a name) as a tooltip shows it: literally. Qt takes any tooltip that
// looks like markup for rich text, so a path such as "…/<img src=…>/x.lcw" would be rendered, and
// its picture loaded; here the text is escaped and marked as rich text, so that exactly its
// characters appear, spaces kept.
QString plainToolTip(const QString& text);

}  // namespace qelvarin
