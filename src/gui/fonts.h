// The window's one font family, in points.
#pragma once

#include <QFont>
#include <QString>

namespace reelsift {

inline QFont ui_font(int points, bool bold = false, bool italic = false) {
    return QFont(QStringLiteral("Segoe UI"), points, bold ? QFont::Bold : QFont::Normal, italic);
}

}  // namespace reelsift
