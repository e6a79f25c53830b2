/*
 * Turns style text with colour placeholders into the dark look of the window. The sheet names its
 * colours as ${NAME}; themed() looks each name up in one table and puts the colour's text in its
 * place, and window_style_sheet() is that step applied to the main sheet. dark_palette() gives the
 * same constants to Qt as palette roles, without going through the table. set_label_colour() then
 * recolours single labels while the program runs, on top of the sheet. Nothing here keeps changing
 * state, so the functions can be called in any order.
 */
#include "theme.h"

#include <stdexcept>
#include <string>

#include <QColor>
#include <QLabel>

namespace reelsift {

namespace {

// Focus borders must not change a widget's size, so each focus rule takes from the padding what
// its border adds: a plain button goes from 6px padding without a border to 4px plus a 2px border.
// A button with its own padding needs its own focus rule, since the more specific selector would
// keep the full padding: btn_recover goes from 11px 16px to 9px 14px. The tree and the thumbnail
// grid have a 2px border in their background colour at all times, so focus only changes its
// colour. Change padding and focus rule together.
const char* const kStyleSheet = R"css(
QMainWindow#root, QWidget#central { background-color: ${BG_COLOR}; }
QWidget { color: ${TEXT_COLOR}; }
QLabel { background-color: ${BG_COLOR}; color: ${TEXT_COLOR}; }
QFrame[role="card"] { background-color: ${CARD_COLOR}; border: none; }
QGroupBox {
    background-color: ${CARD_COLOR}; border: 1px solid ${BORDER_COLOR}; margin-top: 10px;
    font-family: "Segoe UI"; font-size: 10pt; font-weight: bold;
}
QGroupBox::title {
    subcontrol-origin: margin; subcontrol-position: top left; left: 8px; padding: 0px 2px;
    color: ${ACCENT_BLUE}; background-color: ${CARD_COLOR};
}
QPushButton {
    font-family: "Segoe UI"; font-size: 10pt; font-weight: bold; padding: 6px;
    background-color: ${BUTTON_COLOR}; color: ${TEXT_COLOR}; border: none;
}
QPushButton:hover { background-color: ${HOVER_COLOR}; }
QPushButton:disabled { background-color: ${SURFACE_COLOR}; color: ${DISABLED_TEXT_COLOR}; }
QPushButton[accent="green"] { background-color: ${BUTTON_GREEN}; color: ${BRIGHT_TEXT_COLOR}; }
QPushButton[accent="green"]:hover { background-color: ${BUTTON_GREEN_HOVER}; }
QPushButton[accent="red"] { background-color: ${BUTTON_RED}; color: ${BRIGHT_TEXT_COLOR}; }
QPushButton[accent="red"]:hover { background-color: ${BUTTON_RED_HOVER}; }
QPushButton[accent="green"]:disabled, QPushButton[accent="red"]:disabled {
    background-color: ${SURFACE_COLOR}; color: ${DISABLED_TEXT_COLOR};
}
QPushButton#btn_recover { padding: 11px 16px; }
QCheckBox, QCheckBox:hover {
    background-color: ${CARD_COLOR}; color: ${TEXT_COLOR}; font-family: "Segoe UI"; font-size: 9pt;
}
QComboBox { background-color: ${BUTTON_COLOR}; color: ${TEXT_COLOR}; border: none; padding: 4px 6px; }
QComboBox QAbstractItemView {
    background-color: ${BUTTON_COLOR}; color: ${TEXT_COLOR}; selection-background-color: ${HOVER_COLOR};
    selection-color: ${BRIGHT_TEXT_COLOR};
}
QAbstractItemView#tree {
    background-color: ${SURFACE_COLOR}; color: ${TEXT_COLOR}; border: 2px solid ${SURFACE_COLOR};
    font-family: "Segoe UI"; font-size: 9pt;
    selection-background-color: ${HOVER_COLOR}; selection-color: ${BRIGHT_TEXT_COLOR};
}
QAbstractItemView#thumbnail_grid {
    background-color: ${SURFACE_COLOR}; color: ${TEXT_COLOR}; border: 2px solid ${SURFACE_COLOR};
    font-family: "Segoe UI"; font-size: 9pt;
}
QAbstractItemView#thumbnail_grid:focus { border-color: ${ACCENT_BLUE}; }
QPushButton[view_toggle="true"] { font-size: 9pt; padding: 2px 10px; }
QPushButton[view_toggle="true"]:checked { background-color: ${HOVER_COLOR}; color: ${ACCENT_BLUE}; }
QPushButton[view_toggle="true"]:focus { padding: 0px 8px; }
QHeaderView::section {
    background-color: ${BUTTON_COLOR}; color: ${ACCENT_BLUE}; border: none; padding: 4px;
    font-family: "Segoe UI"; font-size: 10pt; font-weight: bold;
}
QProgressBar { background-color: ${SURFACE_COLOR}; border: none; }
QProgressBar::chunk { background-color: ${ACCENT_BLUE}; }
QLabel#lbl_title, QLabel#lbl_scan_status, QLabel#lbl_preview_status {
    background-color: ${CARD_COLOR}; color: ${ACCENT_BLUE};
}
QLabel#lbl_subtitle { background-color: ${CARD_COLOR}; color: ${SUBTLE_TEXT_COLOR}; }
QLabel#lbl_metric_found { color: ${ACCENT_GREEN}; }
QFrame#preview_canvas_frame { background-color: ${SURFACE_COLOR}; border: 1px solid ${BORDER_COLOR}; }
QLabel#lbl_preview_img { background-color: ${SURFACE_COLOR}; color: ${SUBTLE_TEXT_COLOR}; }
QMenuBar { background-color: ${CARD_COLOR}; color: ${TEXT_COLOR}; }
QMenuBar::item { background-color: ${CARD_COLOR}; color: ${TEXT_COLOR}; padding: 4px 10px; }
QMenuBar::item:selected, QMenuBar::item:pressed { background-color: ${BUTTON_COLOR}; color: ${ACCENT_BLUE}; }
QMenu { background-color: ${CARD_COLOR}; color: ${TEXT_COLOR}; border: 1px solid ${BORDER_COLOR}; }
QMenu::item { padding: 5px 24px 5px 12px; }
QMenu::item:selected { background-color: ${BUTTON_COLOR}; color: ${ACCENT_BLUE}; }
QMenu::separator { height: 1px; background-color: ${BORDER_COLOR}; margin: 4px 6px; }
QFrame#promo_banner { background-color: ${PROMO_BG_COLOR}; border: 1px solid ${ACCENT_BLUE}; }
QLabel#lbl_promo_main { background-color: ${PROMO_BG_COLOR}; color: ${PROMO_TITLE_COLOR}; }
QLabel#lbl_promo_sub { background-color: ${PROMO_BG_COLOR}; color: ${TEXT_COLOR}; }
QWidget#promo_text_box, QWidget#promo_button_box { background-color: ${PROMO_BG_COLOR}; }
QPushButton#btn_promo_free, QPushButton#btn_promo_buy {
    font-family: "Segoe UI"; font-size: 9pt; font-weight: bold; color: ${PROMO_BUTTON_TEXT_COLOR};
    border: none; padding: 5px 10px;
}
QPushButton#btn_promo_free { background-color: ${PROMO_FREE_COLOR}; }
QPushButton#btn_promo_free:hover, QPushButton#btn_promo_free:pressed { background-color: ${PROMO_FREE_HOVER}; }
QPushButton#btn_promo_buy { background-color: ${PROMO_BUY_COLOR}; }
QPushButton#btn_promo_buy:hover, QPushButton#btn_promo_buy:pressed { background-color: ${PROMO_BUY_HOVER}; }
QPushButton:focus { border: 2px solid ${ACCENT_BLUE}; padding: 4px; }
QPushButton#btn_recover:focus { padding: 9px 14px; }
QPushButton#btn_promo_free:focus, QPushButton#btn_promo_buy:focus {
    border: 2px solid ${ACCENT_BLUE}; padding: 3px 8px;
}
QCheckBox { padding: 1px; }
QCheckBox:focus { border: 1px solid ${ACCENT_BLUE}; padding: 0px; outline: none; }
QComboBox:focus { border: 2px solid ${ACCENT_BLUE}; padding: 2px 4px; }
QAbstractItemView#tree:focus { border-color: ${ACCENT_BLUE}; }
)css";

// Both members are plain pointers that own nothing, so an entry must point at text that outlives
// the table.
struct NamedColour {
    const char* name;
    const char* value;
};

// A colour can be used in a style only if it is listed here, under the exact, case-sensitive name
// written between the braces. Adding a constant to the theme alone is not enough: themed() throws
// for a name it does not find.
const NamedColour kNamedColours[] = {
    {"BG_COLOR", BG_COLOR},
    {"CARD_COLOR", CARD_COLOR},
    {"BORDER_COLOR", BORDER_COLOR},
    {"TEXT_COLOR", TEXT_COLOR},
    {"ACCENT_BLUE", ACCENT_BLUE},
    {"ACCENT_GREEN", ACCENT_GREEN},
    {"ACCENT_RED", ACCENT_RED},
    {"ACCENT_ORANGE", ACCENT_ORANGE},
    {"SURFACE_COLOR", SURFACE_COLOR},
    {"BUTTON_COLOR", BUTTON_COLOR},
    {"HOVER_COLOR", HOVER_COLOR},
    {"SUBTLE_TEXT_COLOR", SUBTLE_TEXT_COLOR},
    {"DISABLED_TEXT_COLOR", DISABLED_TEXT_COLOR},
    {"BRIGHT_TEXT_COLOR", BRIGHT_TEXT_COLOR},
    {"BUTTON_GREEN", BUTTON_GREEN},
    {"BUTTON_GREEN_HOVER", BUTTON_GREEN_HOVER},
    {"BUTTON_RED", BUTTON_RED},
    {"BUTTON_RED_HOVER", BUTTON_RED_HOVER},
    {"PROMO_BG_COLOR", PROMO_BG_COLOR},
    {"PROMO_TITLE_COLOR", PROMO_TITLE_COLOR},
    {"PROMO_BUTTON_TEXT_COLOR", PROMO_BUTTON_TEXT_COLOR},
    {"PROMO_FREE_COLOR", PROMO_FREE_COLOR},
    {"PROMO_FREE_HOVER", PROMO_FREE_HOVER},
    {"PROMO_BUY_COLOR", PROMO_BUY_COLOR},
    {"PROMO_BUY_HOVER", PROMO_BUY_HOVER},
    {"SUCCESS_BAND_COLOR", SUCCESS_BAND_COLOR},
    {"SUCCESS_REPORT_COLOR", SUCCESS_REPORT_COLOR},
};

} // namespace

// Copies the text in one pass from left to right, replacing placeholders as it meets them.
// Inserted values are not searched again, so a value cannot itself contain a placeholder. A
// malformed or unknown placeholder throws std::logic_error, and no partly filled sheet is
// returned.
QString themed(const char* style) {
    const std::string in(style);
    std::string out;
    out.reserve(in.size());
    // The first character not yet copied to the output; everything before it is done.
    std::size_t at = 0;
    for (std::size_t open; (open = in.find("${", at)) != std::string::npos;) {
        // The search starts at the placeholder, so closing braces of earlier rules are not taken
        // for its end.
        const std::size_t close = in.find('}', open);
        // Reached only when no closing brace follows at all. If a rule's own brace comes later,
        // the text up to it is taken as the name and fails in the lookup below.
        if (close == std::string::npos)
            throw std::logic_error("style sheet: an unclosed ${ at " + std::to_string(open));
        // For "color: ${TEXT_COLOR};" open is 7 and close is 19, so the name is the 10 characters
        // from position 9.
        const std::string name = in.substr(open + 2, close - open - 2);
        const NamedColour* found = nullptr;
        // The loop does not stop at a match, so of two entries with the same name the later one
        // would count.
        for (const NamedColour& colour : kNamedColours)
            if (name == colour.name)
                found = &colour;
        if (!found)
            throw std::logic_error("style sheet: no colour named " + name);
        // First the plain text between the previous placeholder and this one, then the colour; the
        // placeholder itself is skipped.
        out.append(in, at, open - at).append(found->value);
        at = close + 1;
    }
    // The rest after the last placeholder, or the whole text when there was none.
    out.append(in, at, std::string::npos);
    return QString::fromStdString(out);
}

QPalette dark_palette() {
    QPalette palette;
    // Without a colour group, setColor sets the role for the active, inactive and disabled states
    // alike.
    palette.setColor(QPalette::Window, QColor(BG_COLOR));
    palette.setColor(QPalette::WindowText, QColor(TEXT_COLOR));
    palette.setColor(QPalette::Base, QColor(SURFACE_COLOR));
    palette.setColor(QPalette::AlternateBase, QColor(CARD_COLOR));
    palette.setColor(QPalette::Text, QColor(TEXT_COLOR));
    palette.setColor(QPalette::Button, QColor(BUTTON_COLOR));
    palette.setColor(QPalette::ButtonText, QColor(TEXT_COLOR));
    palette.setColor(QPalette::Highlight, QColor(HOVER_COLOR));
    palette.setColor(QPalette::HighlightedText, QColor(BRIGHT_TEXT_COLOR));
    palette.setColor(QPalette::ToolTipBase, QColor(CARD_COLOR));
    palette.setColor(QPalette::ToolTipText, QColor(TEXT_COLOR));
    // These narrow the disabled state only and must follow the general calls above, which would
    // otherwise overwrite them.
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(DISABLED_TEXT_COLOR));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(DISABLED_TEXT_COLOR));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(DISABLED_TEXT_COLOR));
    return palette;
}

// The sheet is built anew on each call, and a misspelt colour name in it shows up here as an
// exception.
QString window_style_sheet() {
    return themed(kStyleSheet);
}

// Replaces the label's whole own style sheet, so earlier calls do not pile up. A widget's own
// sheet wins over the window's, which is how a status label leaves the blue its id rule gives it;
// its background still comes from the window's sheet. The colour is inserted as it stands, so it
// must be a value, not a ${NAME} placeholder.
void set_label_colour(QLabel* label, const char* colour) {
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(colour)));
}

} // namespace reelsift
