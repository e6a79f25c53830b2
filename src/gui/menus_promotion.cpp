// The menu bar, the usage guide, the about box and the promotional banner.
#include <initializer_list>

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "main_window.h"
#include "promotion_urls.h"
#include "prompts.h"
#include "theme.h"
#include "ui_text.h"
#include "widgets.h"

namespace reelsift {

namespace {

// Header bytes shown as characters: each byte becomes the character of the same code point.
QString byte_chars(std::initializer_list<unsigned char> bytes) {
    QString text;
    // The unsigned type keeps bytes above 0x7F from going negative, so 0xDF becomes U+00DF and not
    // a sign-extended value. A zero byte becomes U+0000 and stays in the text, since QString
    // stores its length. For example, {0x46, 0x4C, 0x56, 0x01} gives "FLV" followed by U+0001.
    for (unsigned char b : bytes)
        text.append(QChar(static_cast<char16_t>(b)));
    return text;
}

} // namespace

// Assembles the guide as a list of lines and joins them into one plain text, which
// _show_help_guide() puts in its text view. The layout relies on leading spaces and padded
// columns, so it needs a fixed-width font to line up.
QString guide_text() {
    const QString rule_eq(80, QLatin1Char('='));
    const QString rule_dash(80, QLatin1Char('-'));
    // One entry is one line of the page. Longer sentences are split over two entries by hand, with
    // the indent repeated on the second, so a rewording may need the split moved. An empty
    // QString() gives a blank line.
    const QStringList lines = {
        rule_eq,
        QStringLiteral("           MANUAL DE USUARIO - RECUPERADOR DE VIDEO REELSIFT PRO 2026"),
        rule_eq,
        QString(),
        QString(),
        QString(),
        rule_dash,
        QStringLiteral("1. PASO A PASO PARA RECUPERAR TUS VIDEOS"),
        rule_dash,
        QStringLiteral("   Paso 1: SELECCIONAR ORIGEN DE DISCO O IMAGEN"),
        QStringLiteral("   • Selecciona la unidad lógica (ej. C:, D:) desde el menú desplegable."),
        QStringLiteral("   • Si deseas analizar una imagen binaria de disco, haz clic en "),
        QStringLiteral("     '📁 Cargar Imagen (.img / .raw)' o en el menú 'Archivo -> Cargar "
                       "Imagen'."),
        QString(),
        QStringLiteral("   Paso 2: CONFIGURAR FILTROS DE EXTENSIÓN"),
        QStringLiteral("   • Marca o desmarca las extensiones de video que deseas buscar:"),
        QStringLiteral("     - .MP4 / .M4V : Cabecera ftyp / moov / mdat"),
        QStringLiteral("     - .AVI         : Cabecera RIFF ... AVI "),
        QStringLiteral("     - .MKV / .WEBM : Cabecera EBML (") +
            byte_chars({0x1A, 0x45, 0xDF, 0xA3}) + QStringLiteral(")"),
        QStringLiteral("     - .MOV         : Cabecera QuickTime ftypqt / moov"),
        QStringLiteral("     - .WMV         : Cabecera ASF (") +
            byte_chars({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11}) + QStringLiteral(")"),
        QStringLiteral("     - .FLV         : Cabecera Flash Video ") +
            byte_chars({0x46, 0x4C, 0x56, 0x01}),
        QStringLiteral("     - .3GP         : Cabecera 3GPP ftyp3gp"),
        QStringLiteral("     - .MPG / .MPEG : Cabecera MPEG Pack (") +
            byte_chars({0x00, 0x00, 0x01, 0xBA}) + QStringLiteral(")"),
        QStringLiteral("     - .TS          : Paquetes MPEG Transport Stream (sync 0x47)"),
        QString(),
        QStringLiteral("   Paso 3: INICIAR Y GESTIONAR EL ESCANEO"),
        QStringLiteral(
            "   • Presiona '▶️ INICIAR ESCANEO'. El proceso leerá bloques de 2 MB en "
            "segundo "),
        QStringLiteral("     plano sin congelar la interfaz."),
        QStringLiteral("   • Puedes pausar o reanudar el análisis en cualquier momento con "
                       "'⏸️ Pausar'."),
        QStringLiteral("   • Los resultados aparecerán en tiempo real en la tabla central."),
        QString(),
        QStringLiteral("   Paso 4: PREVISUALIZAR MINIATURAS"),
        QStringLiteral("   • Haz clic en cualquier fila de la tabla de resultados."),
        QStringLiteral(
            "   • El sistema generará automáticamente una miniatura estática del video "),
        QStringLiteral("     mediante OpenCV y Qt."),
        QStringLiteral(
            "   • Si el archivo está fragmentado o la cabecera está corrupta, verás un "),
        QStringLiteral("     marcador gráfico de aviso."),
        QString(),
        QStringLiteral("   Paso 5: RECUPERAR ARCHIVOS"),
        QStringLiteral("   • Selecciona uno o más elementos de la tabla."),
        QStringLiteral("   • Haz clic en '💾 RECUPERAR ARCHIVOS SELECCIONADOS' y escoge la "
                       "carpeta "),
        QStringLiteral("     donde deseas guardar los videos recuperados."),
        QString(),
        rule_eq,
    };
    // The separator goes between entries, so the text ends with the closing rule and no trailing
    // newline.
    return lines.join(QLatin1Char('\n'));
}

// Returns plain text whose line breaks are newline characters; it has to be shown as plain text,
// because rich text would fold them into spaces.
QString about_text() {
    return QStringLiteral("🎬 REELSIFT PRO 2026\n"
                          "Software Profesional de Recuperación de Video de Bajo Nivel\n"
                          "\n"
                          "Versión: 2026 Pro\n"
                          "Motor de Escaneo: Byte Pattern Search Engine v2.4\n"
                          "Previsualización: OpenCV 4.x + Qt\n"
                          "\n"
                          "Desarrollado para la detección y restauración de videos borrados "
                          "mediante análisis directo a nivel de sectores.");
}

// Builds the three menus with two local helpers: one adds a menu to the bar, the other adds an
// entry and connects it to a member function. The two checkable scan options are made by hand,
// because they hold a state and run nothing when chosen.
void MainAppGUI::_build_menu_bar() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("menu_bar"));
    // Titles contain accents or emoji in places and are decoded as UTF-8 throughout; object names
    // are plain ASCII, for which Latin-1 is enough. The capture by reference is fine because the
    // helper is used only while this function runs.
    auto add_menu = [&](const char* title, const char* name) {
        QMenu* menu = bar->addMenu(QString::fromUtf8(title));
        menu->setObjectName(QString::fromLatin1(name));
        menu->setTearOffEnabled(false);
        return menu;
    };
    // The slot parameter is auto because each lambda passed in has a type of its own.
    auto add_entry = [this](QMenu* menu, const char* text, const char* name, auto slot) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        action->setObjectName(QString::fromLatin1(name));
        // triggered carries a checked flag, but Qt lets a functor take fewer arguments than the
        // signal, so the lambdas need no parameter. Naming this as the context ends the connection
        // when the window is destroyed.
        connect(action, &QAction::triggered, this, slot);
        return action;
    };

    QMenu* file = add_menu("Archivo", "menu_file");
    add_entry(file, "📁 Cargar Imagen de Disco (.img)", "act_load_image",
              [this] { _browse_image_file(); });
    file->addSeparator();
    add_entry(file, "❌ Salir", "act_quit", [this] { _quit(); });

    QMenu* scan = add_menu("Escaneo", "menu_scan");
    add_entry(scan, "▶️ Iniciar Escaneo", "act_start", [this] { _start_scan(); });
    add_entry(scan, "⏸️ Pausar / Reanudar Escaneo", "act_pause", [this] { _toggle_pause(); });
    add_entry(scan, "⏹️ Detener Escaneo", "act_stop", [this] { _stop_scan(); });
    scan->addSeparator();
    add_entry(scan, "🔄 Refrescar Unidades de Disco", "act_refresh",
              [this] { _refresh_drive_list(); });
    // Applies from the next scan; cannot change while one runs.
    scan->addSeparator();
    // Added without add_entry because no slot is connected here: the check mark itself is the
    // setting. The pointer is kept in a member so that the state can be reached after this
    // function returns.
    act_exact_sizes = scan->addAction(QString::fromUtf8("Tamaños exactos (estructura completa)"));
    act_exact_sizes->setObjectName(QStringLiteral("act_exact_sizes"));
    // A checkable action starts unchecked and flips each time the user chooses it, so both options
    // are off until someone turns them on.
    act_exact_sizes->setCheckable(true);
    act_free_space = scan->addAction(QString::fromUtf8("Solo espacio libre (sistema de archivos)"));
    act_free_space->setObjectName(QStringLiteral("act_free_space"));
    act_free_space->setCheckable(true);

    QMenu* help = add_menu("Ayuda", "menu_help");
    add_entry(help, "📖 Guía de Uso e Instrucciones", "act_guide", [this] { _show_help_guide(); });
    help->addSeparator();
    add_entry(help, "ℹ️ Acerca de Reelsift Pro 2026", "act_about",
              [this] { _show_about_dialog(); });
}

// The exit call returns to its caller: it asks the event loop to stop, and exec() hands back 0
// once control is in the loop again. Code after it in the same handler would still run.
void MainAppGUI::_quit() {
    // Leaves the event loop directly; QCoreApplication::quit() would close the windows first.
    QCoreApplication::exit(0);
}

// Builds a row with the text on the left and two link buttons on the right, then hands the
// finished frame to _add_panel. The frame is created without a parent, while the boxes inside
// belong to it and are destroyed with it.
void MainAppGUI::_build_promotional_banner() {
    auto* banner = new QFrame;
    banner->setObjectName(QStringLiteral("promo_banner"));
    auto* layout = new QHBoxLayout(banner);
    layout->setContentsMargins(15, 8, 15, 8);
    // Zero spacing leaves the explicit 10 pixels added after the text box as the whole gap between
    // text and buttons.
    layout->setSpacing(0);

    auto* text_box = new QWidget(banner);
    text_box->setObjectName(QStringLiteral("promo_text_box"));
    // Has the style sheet's background drawn for this plain QWidget, so a rule for its object name
    // covers the whole box.
    text_box->setAttribute(Qt::WA_StyledBackground);
    auto* text_layout = new QVBoxLayout(text_box);
    text_layout->setContentsMargins(0, 0, 0, 0);
    text_layout->setSpacing(2);
    // Both lines wrap where the window is too narrow for them (with the buttons beside).
    auto* main_line =
        new WrapLabel(QStringLiteral("¿Perdiste otros archivos, fotos o documentos borrados?"));
    main_line->setObjectName(QStringLiteral("lbl_promo_main"));
    main_line->setFont(ui_font(11, true));
    auto* sub_line =
        new WrapLabel(QStringLiteral("Escaneá tu disco duro, pendrive o tarjeta de "
                                     "memoria y recuperalos al instante con Quenrova."));
    sub_line->setObjectName(QStringLiteral("lbl_promo_sub"));
    sub_line->setFont(ui_font(10));
    // The labels were created without a parent; adding them to the layout installed on text_box
    // makes that box their owner.
    text_layout->addWidget(main_line);
    text_layout->addWidget(sub_line);
    // The stretch factor gives spare width to the text, while the buttons, added without one, stay
    // near their preferred size.
    layout->addWidget(text_box, 1);
    layout->addSpacing(10);

    auto* button_box = new QWidget(banner);
    button_box->setObjectName(QStringLiteral("promo_button_box"));
    button_box->setAttribute(Qt::WA_StyledBackground);
    auto* button_layout = new QHBoxLayout(button_box);
    button_layout->setContentsMargins(0, 0, 0, 0);
    button_layout->setSpacing(8);
    btn_promo_free = new QPushButton(QStringLiteral("⚡ Probar Quenrova Gratis"), button_box);
    btn_promo_free->setObjectName(QStringLiteral("btn_promo_free"));
    btn_promo_buy = new QPushButton(QStringLiteral("🛒 Comprar Quenrova"), button_box);
    btn_promo_buy->setObjectName(QStringLiteral("btn_promo_buy"));
    // The order of this list is the order on screen: the free button stands left of the buy
    // button.
    for (QPushButton* button : {btn_promo_free, btn_promo_buy}) {
        button->setCursor(Qt::PointingHandCursor);
        button->setFlat(true);
        button_layout->addWidget(button);
    }
    // Goes through the prompts interface and not straight to the desktop, so a test can record the
    // address without starting a browser.
    connect(btn_promo_free, &QPushButton::clicked, this,
            [this] { prompts.open_url(QString::fromUtf8(URL_FREE_QUENROVA)); });
    connect(btn_promo_buy, &QPushButton::clicked, this,
            [this] { prompts.open_url(QString::fromUtf8(URL_BUY_QUENROVA)); });
    layout->addWidget(button_box);

    _add_panel(banner, 0, 5);
}

// Builds the guide as a header, a scrolling text and a close button, then shows it without
// waiting. Each call makes a new dialog on the heap, since it has to outlive this function.
void MainAppGUI::_show_help_guide() {
    auto* guide = new QDialog(this);
    guide->setObjectName(QStringLiteral("help_window"));
    // Closing the dialog destroys it together with its child widgets, so nothing here deletes it
    // by hand.
    guide->setAttribute(Qt::WA_DeleteOnClose);
    guide->setWindowTitle(QStringLiteral("📖 Guía de Uso - Reelsift Pro 2026"));
    guide->resize(780, 620);
    // The selectors match object names set in this function. Renaming a widget without changing
    // its rule here makes it lose its colours without an error.
    guide->setStyleSheet(themed(
        "QDialog#help_window { background-color: ${BG_COLOR}; }"
        "QFrame#guide_header { background-color: ${CARD_COLOR}; border: none; }"
        "QLabel#lbl_guide_title { background-color: ${CARD_COLOR}; color: ${ACCENT_BLUE}; }"
        "QLabel#lbl_guide_subtitle"
        " { background-color: ${CARD_COLOR}; color: ${SUBTLE_TEXT_COLOR}; }"
        "QWidget#guide_text_frame { background-color: ${BG_COLOR}; }"
        "QPlainTextEdit#guide_text { background-color: ${SURFACE_COLOR}; color: ${TEXT_COLOR};"
        " selection-background-color: ${HOVER_COLOR}; border: 1px solid ${BORDER_COLOR};"
        " padding: 10px; }"));
    // Modality has to be set before show(); changing it on a visible window takes effect only
    // after the window is hidden and shown again.
    guide->setWindowModality(Qt::ApplicationModal);

    auto* layout = new QVBoxLayout(guide);
    layout->setContentsMargins(0, 0, 0, 0);
    // Without outer margins or spacing the header's background reaches the dialog's edges. The
    // gaps come from the inner layouts and from the spacers around the close button.
    layout->setSpacing(0);

    auto* header = new QFrame(guide);
    header->setObjectName(QStringLiteral("guide_header"));
    auto* header_layout = new QVBoxLayout(header);
    header_layout->setContentsMargins(15, 15, 15, 15);
    header_layout->setSpacing(0);
    auto* title =
        new QLabel(QStringLiteral("🎬 Guía de Uso e Instrucciones de Recuperación"), header);
    title->setObjectName(QStringLiteral("lbl_guide_title"));
    title->setFont(ui_font(14, true));
    auto* subtitle = new QLabel(QStringLiteral("Aprende a realizar búsquedas de bajo nivel en "
                                               "sectores y a recuperar tus archivos de video."),
                                header);
    subtitle->setObjectName(QStringLiteral("lbl_guide_subtitle"));
    subtitle->setFont(ui_font(9));
    header_layout->addWidget(title, 0, Qt::AlignLeft);
    header_layout->addWidget(subtitle, 0, Qt::AlignLeft);
    layout->addWidget(header);

    auto* text_frame = new QWidget(guide);
    text_frame->setObjectName(QStringLiteral("guide_text_frame"));
    text_frame->setAttribute(Qt::WA_StyledBackground);
    auto* text_layout = new QVBoxLayout(text_frame);
    text_layout->setContentsMargins(15, 15, 15, 15);
    auto* text = new QPlainTextEdit(text_frame);
    text->setObjectName(QStringLiteral("guide_text"));
    QFont mono(QStringLiteral("Consolas"), 10);
    // If Consolas is not installed, the hint steers Qt to another fixed-width font, which keeps
    // the padded list of extensions aligned.
    mono.setStyleHint(QFont::Monospace);
    text->setFont(mono);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Wrapping happens at the edge of the view, and this limits the breaks to word boundaries, so
    // no word is cut in the middle.
    text->setWordWrapMode(QTextOption::WordWrap);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setPlainText(guide_text());
    text->setReadOnly(true);
    // Must follow setReadOnly(), which replaces the interaction flags with its own. In the reverse
    // order the keyboard selection asked for here would be lost.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Done after the text is in place, so the guide opens at its title with the cursor there too.
    text->moveCursor(QTextCursor::Start);
    text->verticalScrollBar()->setValue(0);
    text_layout->addWidget(text);
    // The stretch gives extra height to the text when the dialog is enlarged; the header and the
    // button keep theirs.
    layout->addWidget(text_frame, 1);

    auto* close = new QPushButton(QStringLiteral("Entendido / Cerrar"), guide);
    close->setObjectName(QStringLiteral("btn_guide_close"));
    layout->addSpacing(10);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    connect(close, &QPushButton::clicked, guide, &QDialog::close);

    // Refers to the dialog of the latest call, since each call builds a new one.
    help_window = guide;
    // Returns at once, unlike exec(). The dialog then lives on the application's event loop, and
    // its modality keeps input from the other windows until it is closed.
    guide->show();
}

// Unlike the guide, this uses the shared prompt, which returns only when the user has closed the
// box.
void MainAppGUI::_show_about_dialog() {
    prompts.information(this, QStringLiteral("Acerca de Reelsift Pro 2026"), about_text());
}

} // namespace reelsift
