// The window's shared texts and text helpers: the one font family, the captions that other
// texts quote, the guide, about and warning texts, and failure texts.
#pragma once

#include <QFont>
#include <QString>

#include <string>

namespace reelsift {

// Captions that other texts quote.
inline constexpr const char* kLoadImageCaption = "📁 Cargar Imagen (.img / .raw)";
inline constexpr const char* kImageOptionPrefix = "FILE: ";

// The usage guide's text, 45 lines joined with '\n'.
QString guide_text();
// The about box's text, 8 lines joined with '\n'.
QString about_text();
// The five-line warning shown when a drive scan lacks administrator rights.
QString admin_warning_text(const QString& drive);

// A UTF-8 text of the engine as a QString.
inline QString qs(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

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
