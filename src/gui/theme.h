// The window's dark theme: the named colours, the application palette and the style sheet laid
// over the flat Fusion style.
#pragma once

#include <QPalette>
#include <QString>

class QLabel;

namespace reelsift {

// The palette of the dark theme.
inline constexpr const char* BG_COLOR = "#1E1E2E";
inline constexpr const char* CARD_COLOR = "#25263A";
inline constexpr const char* BORDER_COLOR = "#313244";
inline constexpr const char* TEXT_COLOR = "#CDD6F4";
inline constexpr const char* ACCENT_BLUE = "#89B4FA";
inline constexpr const char* ACCENT_GREEN = "#A6E3A1";
inline constexpr const char* ACCENT_RED = "#F38BA8";
inline constexpr const char* ACCENT_ORANGE = "#FAB387"; // paused scan, preview loading

// The application palette under the style sheet (window, text, base, buttons, selection).
QPalette dark_palette();

// The style sheet of the main window. Cards are QFrames with the property role="card",
// labelled frames are QGroupBoxes, and accent buttons carry accent="green" or "red".
QString window_style_sheet();

// Sets a label's text colour, keeping the rest of its style.
void set_label_colour(QLabel* label, const char* colour);

} // namespace reelsift
