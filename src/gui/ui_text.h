// Small helpers shared by the window and its dialogs: the one font family, and failure texts.
#pragma once

#include <QFont>
#include <QString>

namespace reelsift {

inline QFont ui_font(int points, bool bold = false, bool italic = false) {
    return QFont(QStringLiteral("Segoe UI"), points, bold ? QFont::Bold : QFont::Normal, italic);
}

// A failure's description for a message box. Paths are UTF-8, and so is the system's text,
// except on Windows, where the system's messages come in the local code page.
inline QString error_text(const char* what) {
    const QString text = QString::fromUtf8(what);
    return text.contains(QChar::ReplacementCharacter) ? QString::fromLocal8Bit(what) : text;
}

} // namespace reelsift
