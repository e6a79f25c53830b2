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

// Further fixed colours of the theme.
inline constexpr const char* SURFACE_COLOR = "#181825"; // table, preview area, progress trough,
                                                        // disabled buttons
inline constexpr const char* BUTTON_COLOR = "#313244";  // buttons, combo box, table headings
inline constexpr const char* HOVER_COLOR = "#45475A";   // button under the pointer, selected rows
inline constexpr const char* SUBTLE_TEXT_COLOR = "#A6ADC8";   // secondary texts
inline constexpr const char* DISABLED_TEXT_COLOR = "#6C7086"; // texts of disabled controls
inline constexpr const char* BRIGHT_TEXT_COLOR = "#ffffff";   // accent buttons, selected rows
inline constexpr const char* BUTTON_GREEN = "#2e7d32";        // start and recover buttons
inline constexpr const char* BUTTON_GREEN_HOVER = "#388e3c";
inline constexpr const char* BUTTON_RED = "#c62828"; // stop button
inline constexpr const char* BUTTON_RED_HOVER = "#d32f2f";

// The promotional banner and the completion dialog's card.
inline constexpr const char* PROMO_BG_COLOR = "#2B284A";
inline constexpr const char* PROMO_TITLE_COLOR = "#F5E0DC";
inline constexpr const char* PROMO_BUTTON_TEXT_COLOR = "#FFFFFF";
inline constexpr const char* PROMO_FREE_COLOR = "#1565C0"; // free-download buttons
inline constexpr const char* PROMO_FREE_HOVER = "#1976D2";
inline constexpr const char* PROMO_BUY_COLOR = "#2E7D32"; // purchase buttons
inline constexpr const char* PROMO_BUY_HOVER = "#388E3C";
// The completion dialog's header band.
inline constexpr const char* SUCCESS_BAND_COLOR = "#1B4D2E";
inline constexpr const char* SUCCESS_REPORT_COLOR = "#E0F2FE";

// The application palette under the style sheet (window, text, base, buttons, selection).
QPalette dark_palette();

// `style` with every ${NAME} replaced by the colour of that name above (${BG_COLOR}, ...).
// Throws std::logic_error for a name that is not one of them.
QString themed(const char* style);

// The style sheet of the main window. Cards are QFrames with the property role="card",
// labelled frames are QGroupBoxes, and accent buttons carry accent="green" or "red".
QString window_style_sheet();

// Sets a label's text colour, keeping the rest of its style.
void set_label_colour(QLabel* label, const char* colour);

} // namespace reelsift
