#include "theme.h"

#include <QColor>
#include <QLabel>

namespace reelsift {

namespace {

const char* const kStyleSheet = R"css(
QMainWindow#root, QWidget#central { background-color: #1E1E2E; }
QWidget { color: #CDD6F4; }
QLabel { background-color: #1E1E2E; color: #CDD6F4; }
QFrame[role="card"] { background-color: #25263A; border: none; }
QGroupBox {
    background-color: #25263A; border: 1px solid #313244; margin-top: 10px;
    font-family: "Segoe UI"; font-size: 10pt; font-weight: bold;
}
QGroupBox::title {
    subcontrol-origin: margin; subcontrol-position: top left; left: 8px; padding: 0px 2px;
    color: #89B4FA; background-color: #25263A;
}
QPushButton {
    font-family: "Segoe UI"; font-size: 10pt; font-weight: bold; padding: 6px;
    background-color: #313244; color: #CDD6F4; border: none;
}
QPushButton:hover { background-color: #45475A; }
QPushButton:disabled { background-color: #181825; color: #6C7086; }
QPushButton[accent="green"] { background-color: #2e7d32; color: #ffffff; }
QPushButton[accent="green"]:hover { background-color: #388e3c; }
QPushButton[accent="red"] { background-color: #c62828; color: #ffffff; }
QPushButton[accent="red"]:hover { background-color: #d32f2f; }
QPushButton[accent="green"]:disabled, QPushButton[accent="red"]:disabled {
    background-color: #181825; color: #6C7086;
}
QPushButton#btn_recover { padding: 11px 16px; }
QCheckBox, QCheckBox:hover {
    background-color: #25263A; color: #CDD6F4; font-family: "Segoe UI"; font-size: 9pt;
}
QComboBox { background-color: #313244; color: #CDD6F4; border: none; padding: 4px 6px; }
QComboBox QAbstractItemView {
    background-color: #313244; color: #CDD6F4; selection-background-color: #45475A;
    selection-color: #ffffff;
}
QTableView {
    background-color: #181825; color: #CDD6F4; border: none;
    font-family: "Segoe UI"; font-size: 9pt;
    selection-background-color: #45475A; selection-color: #ffffff;
}
QHeaderView::section {
    background-color: #313244; color: #89B4FA; border: none; padding: 4px;
    font-family: "Segoe UI"; font-size: 10pt; font-weight: bold;
}
QTableCornerButton::section { background-color: #313244; border: none; }
QProgressBar { background-color: #181825; border: none; }
QProgressBar::chunk { background-color: #89B4FA; }
QLabel#lbl_title, QLabel#lbl_scan_status, QLabel#lbl_preview_status {
    background-color: #25263A; color: #89B4FA;
}
QLabel#lbl_subtitle { background-color: #25263A; color: #A6ADC8; }
QLabel#lbl_metric_found { color: #A6E3A1; }
QFrame#preview_canvas_frame { background-color: #181825; border: 1px solid #313244; }
QLabel#lbl_preview_img { background-color: #181825; color: #A6ADC8; }
QMenuBar { background-color: #25263A; color: #CDD6F4; }
QMenuBar::item { background-color: #25263A; color: #CDD6F4; padding: 4px 10px; }
QMenuBar::item:selected, QMenuBar::item:pressed { background-color: #313244; color: #89B4FA; }
QMenu { background-color: #25263A; color: #CDD6F4; border: 1px solid #313244; }
QMenu::item { padding: 5px 24px 5px 12px; }
QMenu::item:selected { background-color: #313244; color: #89B4FA; }
QMenu::separator { height: 1px; background-color: #313244; margin: 4px 6px; }
QFrame#promo_banner { background-color: #2B284A; border: 1px solid #89B4FA; }
QLabel#lbl_promo_main { background-color: #2B284A; color: #F5E0DC; }
QLabel#lbl_promo_sub { background-color: #2B284A; color: #CDD6F4; }
QWidget#promo_text_box, QWidget#promo_button_box { background-color: #2B284A; }
QPushButton#btn_promo_free, QPushButton#btn_promo_buy {
    font-family: "Segoe UI"; font-size: 9pt; font-weight: bold; color: #FFFFFF;
    border: none; padding: 5px 10px;
}
QPushButton#btn_promo_free { background-color: #1565C0; }
QPushButton#btn_promo_free:hover, QPushButton#btn_promo_free:pressed { background-color: #1976D2; }
QPushButton#btn_promo_buy { background-color: #2E7D32; }
QPushButton#btn_promo_buy:hover, QPushButton#btn_promo_buy:pressed { background-color: #388E3C; }
)css";

} // namespace

QPalette dark_palette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(BG_COLOR));
    palette.setColor(QPalette::WindowText, QColor(TEXT_COLOR));
    palette.setColor(QPalette::Base, QColor("#181825"));
    palette.setColor(QPalette::AlternateBase, QColor(CARD_COLOR));
    palette.setColor(QPalette::Text, QColor(TEXT_COLOR));
    palette.setColor(QPalette::Button, QColor(BORDER_COLOR));
    palette.setColor(QPalette::ButtonText, QColor(TEXT_COLOR));
    palette.setColor(QPalette::Highlight, QColor("#45475A"));
    palette.setColor(QPalette::HighlightedText, QColor("#ffffff"));
    palette.setColor(QPalette::ToolTipBase, QColor(CARD_COLOR));
    palette.setColor(QPalette::ToolTipText, QColor(TEXT_COLOR));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor("#6C7086"));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor("#6C7086"));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor("#6C7086"));
    return palette;
}

QString window_style_sheet() {
    return QString::fromUtf8(kStyleSheet);
}

void set_label_colour(QLabel* label, const char* colour) {
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(colour)));
}

} // namespace reelsift
