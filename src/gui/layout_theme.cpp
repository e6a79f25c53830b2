// The main window's dark theme and every panel of the vertical stack.
#include <algorithm>
#include <optional>
#include <tuple>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>

#include "carver/formats/registry.h"
#include "item_table_model.h"
#include "main_window.h"
#include "results_table.h"
#include "theme.h"
#include "thumbnail_grid.h"
#include "ui_text.h"
#include "widgets.h"

namespace reelsift {

namespace {

QFrame* card(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setProperty("role", "card");
    return frame;
}

// A labelled frame; its caption sits on the top border and its padding starts below it.
QGroupBox* labelled_frame(const char* caption) {
    auto* box = new QGroupBox(QString::fromUtf8(caption));
    box->setContentsMargins(0, 6, 0, 0);
    return box;
}

template <class W> W* named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QLabel* label(const QString& text, const QFont& font, QWidget* parent = nullptr) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    return l;
}

} // namespace

void MainAppGUI::_setup_theme_styles() {
    if (qApp) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(dark_palette());
    }
    setFont(ui_font(10));
    setStyleSheet(window_style_sheet());
}

void MainAppGUI::_add_panel(QWidget* panel, int space_above, int space_below, int stretch) {
    if (space_above > 0)
        stack_->addSpacing(space_above);
    stack_->addWidget(panel, stretch);
    stack_->addSpacing(space_below);
    panels_.push_back(panel);
}

void MainAppGUI::_build_header_panel() {
    auto* header = named(card(nullptr), "header_panel");
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(15, 10, 15, 10);
    row->setSpacing(0);
    auto* title =
        named(label(QStringLiteral("🎬 REELSIFT PRO 2026"), ui_font(16, true)), "lbl_title");
    auto* subtitle =
        named(label(QStringLiteral("Motor Avanzado de Recuperación de Video de Bajo Nivel"),
                    ui_font(10, false, true)),
              "lbl_subtitle");
    row->addWidget(title);
    row->addSpacing(15);
    row->addWidget(subtitle);
    row->addSpacing(15);
    row->addStretch(1);

    _add_panel(header, 10, 5);
}

void MainAppGUI::_build_config_panel() {
    auto* panel =
        named(labelled_frame(" 1. Configuración de Escaneo y Filtros de Video "), "config_panel");
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(10, 10, 10, 10);
    rows->setSpacing(0);

    // Row 1: the source.
    auto* source_row = named(card(panel), "source_row");
    auto* r1 = new QHBoxLayout(source_row);
    r1->setContentsMargins(0, 0, 0, 0);
    r1->setSpacing(10);
    r1->addWidget(label(QStringLiteral("Unidad u Origen de Disco:"), ui_font(10, true)));
    combo_drives = named(new QComboBox(source_row), "combo_drives");
    combo_drives->setEditable(false);
    // Under a style sheet the window's font is not handed down: the base font, set here.
    combo_drives->setFont(ui_font(10));
    combo_drives->setMinimumContentsLength(35);
    combo_drives->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    r1->addWidget(combo_drives, 1); // 35 characters where the row has room, fewer where not
    btn_refresh = named(new QPushButton(QStringLiteral("🔄 Refrescar Unidades")), "btn_refresh");
    btn_load_image = named(new QPushButton(QString::fromUtf8(kLoadImageCaption)), "btn_load_image");
    r1->addWidget(btn_refresh);
    r1->addWidget(btn_load_image);
    r1->addStretch(1);
    connect(btn_refresh, &QPushButton::clicked, this, &MainAppGUI::_refresh_drive_list);
    connect(btn_load_image, &QPushButton::clicked, this, &MainAppGUI::_browse_image_file);

    // Row 2: the formats.
    auto* format_row = named(card(panel), "format_row");
    auto* r2 = new QHBoxLayout(format_row);
    r2->setContentsMargins(0, 0, 0, 0);
    r2->setSpacing(0);
    r2->addWidget(label(QStringLiteral("Formatos de Video a Buscar:"), ui_font(10, true)));
    r2->addSpacing(15);
    btn_select_all = named(new QPushButton(QStringLiteral("Seleccionar Todo")), "btn_select_all");
    btn_deselect_all =
        named(new QPushButton(QStringLiteral("Deseleccionar Todo")), "btn_deselect_all");
    r2->addWidget(btn_select_all);
    r2->addSpacing(5);
    r2->addWidget(btn_deselect_all);
    r2->addSpacing(15);
    connect(btn_select_all, &QPushButton::clicked, this, [this] { _set_all_exts(true); });
    connect(btn_deselect_all, &QPushButton::clicked, this, [this] { _set_all_exts(false); });

    // The boxes take the rest of the row, in as many rows of their own as its width needs.
    auto* flow = new FlowBox(12, 4, format_row);
    ext_checkboxes_frame = named(static_cast<QFrame*>(flow), "ext_checkboxes_frame");
    ext_checkboxes_frame->setProperty("role", "card");
    ext_checkboxes_frame->setContentsMargins(6, 0, 6, 0);
    for (const std::string& key : video_signatures().sorted_keys()) {
        auto* box = new QCheckBox(QString::fromStdString(key).toUpper(), ext_checkboxes_frame);
        box->setObjectName(QStringLiteral("chk_") + QString::fromStdString(key.substr(1)));
        box->setFont(ui_font(9));
        box->setChecked(true);
        flow->add(box);
        extension_vars.emplace(key, box);
    }
    r2->addWidget(ext_checkboxes_frame, 1);

    // Row 3: the scan buttons.
    auto* button_row = named(card(panel), "scan_button_row");
    auto* r3 = new QHBoxLayout(button_row);
    r3->setContentsMargins(0, 0, 0, 0);
    r3->setSpacing(10);
    btn_start = named(new DimmingButton(QStringLiteral("▶️ INICIAR ESCANEO")), "btn_start");
    btn_start->setProperty("accent", "green");
    btn_pause = named(new DimmingButton(QStringLiteral("⏸️ Pausar")), "btn_pause");
    btn_pause->setEnabled(false);
    btn_stop = named(new DimmingButton(QStringLiteral("⏹️ Detener")), "btn_stop");
    btn_stop->setProperty("accent", "red");
    btn_stop->setEnabled(false);
    r3->addWidget(btn_start);
    r3->addWidget(btn_pause);
    r3->addWidget(btn_stop);
    r3->addStretch(1);
    connect(btn_start, &QPushButton::clicked, this, &MainAppGUI::_start_scan);
    connect(btn_pause, &QPushButton::clicked, this, &MainAppGUI::_toggle_pause);
    connect(btn_stop, &QPushButton::clicked, this, &MainAppGUI::_stop_scan);

    rows->addWidget(source_row);
    rows->addSpacing(8 + 5);
    rows->addWidget(format_row);
    rows->addSpacing(5 + 8);
    rows->addWidget(button_row);

    _add_panel(panel, 5, 5);
}

void MainAppGUI::_fit_columns() {
    // Sizing a column can show or hide a scroll bar, which resizes the viewport and asks for
    // another fit: that one runs after this one, with the viewport's new width.
    if (fitting_columns_) {
        refit_columns_ = true;
        return;
    }
    for (int pass = 0; pass < 3; ++pass) {
        refit_columns_ = false;
        _fit_columns_once();
        if (!refit_columns_)
            break;
    }
}

void MainAppGUI::_fit_columns_once() {
    // What a column needs is its heading and its widest text in the fonts the table is drawn
    // with (the style sheet's, once polished). It wants its given width, or the user's, or its
    // need where that is more. Spare width goes to the last column, also when the user has
    // sized it. Where the wants do not fit the viewport, the columns give up width down to
    // their needs: the last column first, then the others in proportion to what each has
    // beyond its need. Only needs wider than the viewport leave a horizontal scrolling range.
    tree->ensurePolished();
    QHeaderView* header = tree->horizontalHeader();
    const QFontMetrics metrics(tree->font());
    const int margins =
        2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1) + 8;
    const CarvedItemStore::Extremes& widest = carved_items_data.extremes();
    auto need_of = [&](int column) {
        QStringList texts;
        switch (column) {
        case ItemTableModel::ID:
            texts << QString::number(std::max<std::int64_t>(widest.id, 99999));
            break;
        case ItemTableModel::EXTENSION:
            for (const SignatureTable::Slot& slot : video_signatures())
                texts << qs(slot.key).toUpper();
            for (const std::string& text : carved_items_data.ext_texts())
                texts << qs(text).toUpper();
            break;
        case ItemTableModel::OFFSET_HEX:
            texts << qs(format_offset_hex(widest.offset));
            break;
        case ItemTableModel::OFFSET_BYTES:
            texts << qs(format_thousands(widest.offset));
            break;
        case ItemTableModel::SIZE:
            texts << qs(format_size_str(std::max<std::uint64_t>(widest.size, 15728640)));
            break;
        case ItemTableModel::STATUS:
            texts << QStringLiteral("Detectado");
            for (const std::string& text : carved_items_data.status_texts())
                texts << qs(text);
            break;
        }
        int need = header->sectionSizeHint(column);
        for (const QString& text : texts)
            need = std::max(need, metrics.horizontalAdvance(text) + margins);
        return need;
    };
    constexpr int count = ItemTableModel::COLUMN_COUNT;
    std::array<int, count> need{}, width{};
    int wanted = 0;
    int slack = 0;
    for (int c = 0; c < count; ++c) {
        if (user_widths_[c] > 0) {
            need[c] = width[c] = user_widths_[c]; // the user's size, neither grown nor cut
        } else {
            need[c] = need_of(c);
            width[c] = std::max(need[c], ItemTableModel::column_width(c));
        }
        wanted += width[c];
        slack += width[c] - need[c];
    }
    const int viewport = tree->viewport()->width();
    const int last = count - 1;
    if (wanted <= viewport) {
        width[last] += viewport - wanted;
    } else if (slack > 0) {
        // The last column gives way first, as it is the one that takes spare width; then the
        // others in proportion to their slack, the rounding's remainder from the right.
        int excess = std::min(wanted - viewport, slack);
        const int from_last = std::min(excess, width[last] - need[last]);
        width[last] -= from_last;
        excess -= from_last;
        slack -= from_last;
        int taken = 0;
        for (int c = 0; c < last && slack > 0; ++c) {
            const int cut =
                static_cast<int>(static_cast<long long>(excess) * (width[c] - need[c]) / slack);
            width[c] -= cut;
            taken += cut;
        }
        for (int c = last - 1; c >= 0 && taken < excess; --c) {
            const int cut = std::min(excess - taken, width[c] - need[c]);
            width[c] -= cut;
            taken += cut;
        }
    }
    fitting_columns_ = true;
    for (int c = 0; c < count; ++c)
        if (header->sectionSize(c) != width[c])
            tree->setColumnWidth(c, width[c]);
    fitting_columns_ = false;
}

bool MainAppGUI::eventFilter(QObject* watched, QEvent* event) {
    if (tree && watched == tree->viewport() && event->type() == QEvent::Resize)
        _fit_columns();
    return QMainWindow::eventFilter(watched, event);
}

void MainAppGUI::_build_main_split_panel() {
    main_split = named(new WeightedSplitter(3, 2), "main_split");
    main_split->setChildrenCollapsible(false);

    // Left: the results table.
    auto* left = named(labelled_frame(" 2. Archivos de Video Detectados "), "results_panel");
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(8, 8, 8, 8);
    left_layout->setSpacing(4);
    // The results as a list (the table) or as thumbnails (the grid), over the same rows.
    auto* view_row = new QHBoxLayout;
    view_row->setSpacing(4);
    btn_view_list = named(new QPushButton(QStringLiteral("Lista")), "btn_view_list");
    btn_view_grid = named(new QPushButton(QStringLiteral("Miniaturas")), "btn_view_grid");
    auto* view_choice = new QButtonGroup(left);
    for (QPushButton* button : {btn_view_list, btn_view_grid}) {
        button->setCheckable(true);
        button->setProperty("view_toggle", true);
        view_choice->addButton(button);
        view_row->addWidget(button);
    }
    btn_view_list->setChecked(true);
    view_row->addStretch(1);
    left_layout->addLayout(view_row);
    results_stack = named(new QStackedWidget(left), "results_stack");
    tree = named(new ResultsTable(results_stack), "tree");
    tree_model = new ItemTableModel(carved_items_data, tree);
    tree->setModel(tree_model);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setTabKeyNavigation(false); // Tab leaves the table; the arrows move inside it
    tree->setFont(ui_font(9));
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree->setRowHeight(26);
    // The headings are never highlighted, so they follow a selection of their own that stays
    // empty: drawn against the table's selection, each heading would test every selected row.
    tree->horizontalHeader()->setSelectionModel(
        new QItemSelectionModel(tree_model, tree->horizontalHeader()));
    tree->horizontalHeader()->setFont(ui_font(10, true));
    tree->horizontalHeader()->setHighlightSections(false);
    tree->horizontalHeader()->setStretchLastSection(false);
    for (int c = 0; c < ItemTableModel::COLUMN_COUNT; ++c)
        tree->setColumnWidth(c, ItemTableModel::column_width(c));
    tree->viewport()->installEventFilter(this); // its width decides the columns'
    connect(tree->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int column, int, int size) {
                if (fitting_columns_ || column < 0 || column >= ItemTableModel::COLUMN_COUNT)
                    return;
                user_widths_[static_cast<std::size_t>(column)] = size;
                _fit_columns(); // the others, and the last column's spare width, follow
            });
    connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainAppGUI::_on_tree_select);
    thumbnail_grid =
        named(new ThumbnailGrid(
                  [this](int row) -> std::optional<ThumbnailRequest> {
                      if (row < 0 || static_cast<std::size_t>(row) >= carved_items_data.row_count())
                          return std::nullopt;
                      const CarvedItemRecord record =
                          carved_items_data.row_record(static_cast<std::size_t>(row));
                      return ThumbnailRequest{record.source, record.offset_dec, record.ext,
                                              scan_sizes,    record.id,         record.runs};
                  },
                  results_stack),
              "thumbnail_grid");
    thumbnail_grid->setFont(ui_font(9));
    thumbnail_grid->setModel(tree_model);
    thumbnail_grid->setSelectionModel(tree->selectionModel()); // one selection for both views
    thumbnail_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    thumbnail_grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    thumbnail_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    results_stack->addWidget(tree);
    results_stack->addWidget(thumbnail_grid);
    left_layout->addWidget(results_stack, 1);
    const auto show_view = [this](QAbstractItemView* view) {
        const bool had_focus = results_stack->currentWidget()->hasFocus();
        results_stack->setCurrentWidget(view);
        const QModelIndex current = tree->currentIndex();
        if (current.isValid())
            view->scrollTo(current); // the item the user was at stays in view
        if (had_focus)
            view->setFocus();
    };
    connect(btn_view_list, &QPushButton::toggled, this, [this, show_view](bool on) {
        if (on)
            show_view(tree);
    });
    connect(btn_view_grid, &QPushButton::toggled, this, [this, show_view](bool on) {
        if (on)
            show_view(thumbnail_grid);
    });

    // Right: the thumbnail with the preview status beside it, and the details below.
    auto* right =
        named(labelled_frame(" 3. Previsualización de Video por Miniaturas "), "preview_panel");
    preview_canvas_frame = named(new QFrame(right), "preview_canvas_frame");
    auto* canvas_layout = new QVBoxLayout(preview_canvas_frame);
    canvas_layout->setContentsMargins(2, 2, 2, 2);
    lbl_preview_img = named(new PreviewLabel(QStringLiteral("Selecciona un archivo de la lista\n"
                                                            "para ver su miniatura"),
                                             preview_canvas_frame),
                            "lbl_preview_img");
    lbl_preview_img->setFont(ui_font(10));
    lbl_preview_img->setAlignment(Qt::AlignCenter);
    canvas_layout->addWidget(lbl_preview_img);

    auto* status_box = named(card(right), "preview_status_box");
    auto* status_layout = new QVBoxLayout(status_box);
    status_layout->setContentsMargins(0, 0, 0, 0);
    lbl_preview_status = named(
        label(QStringLiteral("Estado: Esperando selección"), ui_font(9, false, true), status_box),
        "lbl_preview_status");
    lbl_preview_status->setWordWrap(true);
    lbl_preview_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    status_layout->addWidget(lbl_preview_status);
    status_layout->addStretch(1);

    // The details take the height the thumbnail leaves, and scroll where that is short.
    auto* details_scroll = named(new CompactScrollArea(30, right), "details_scroll");
    details_scroll->setFrameShape(QFrame::NoFrame);
    details_scroll->setWidgetResizable(true);
    details_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    details_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    details_scroll->setFocusPolicy(Qt::NoFocus);
    auto* details = named(card(nullptr), "details_box");
    auto* details_layout = new QVBoxLayout(details);
    details_layout->setContentsMargins(0, 0, 0, 0);
    details_layout->setSpacing(2);
    auto detail = [&](QLabel*& field, const char* name, const char* text, const QFont& font,
                      QWidget* parent) {
        field = named(label(QString::fromUtf8(text), font, parent), name);
        field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    };
    // The id and the format share a line where the width allows, and so does the number of
    // pieces of an item read in several, which is hidden, and takes no room, for the others:
    // at the default size the line has room for it, so the thumbnail keeps its full size.
    auto* id_format = named(new FlowBox(20, 2, details), "details_id_format");
    id_format->setProperty("role", "card");
    detail(lbl_det_id, "lbl_det_id", "ID Ítem: --", ui_font(9, true), id_format);
    detail(lbl_det_format, "lbl_det_format", "Formato / Extensión: --", ui_font(10), id_format);
    detail(lbl_det_fragments, "lbl_det_fragments", "Fragmentos: --", ui_font(10), id_format);
    id_format->add(lbl_det_id);
    id_format->add(lbl_det_format);
    id_format->add(lbl_det_fragments);
    lbl_det_fragments->setVisible(false);
    details_layout->addWidget(id_format);
    // The size before the offset: where the pane is short, the size is the line kept in view.
    for (auto [field, name, text] :
         {std::tuple{&lbl_det_size, "lbl_det_size", "Tamaño Reconstruido: --"},
          std::tuple{&lbl_det_offset, "lbl_det_offset", "Offset Sector: --"},
          std::tuple{&lbl_det_confidence, "lbl_det_confidence", "Estado de Integridad: --"}}) {
        detail(*field, name, text, ui_font(10), details);
        (*field)->setWordWrap(true); // a narrow pane wraps a long line rather than cutting it
        details_layout->addWidget(*field);
    }
    // The original name and time of an item found where a deleted file began; hidden, and
    // taking no room, for the others.
    detail(lbl_det_name, "lbl_det_name", "Nombre original: --", ui_font(10), details);
    lbl_det_name->setWordWrap(true);
    lbl_det_name->setVisible(false);
    details_layout->addWidget(lbl_det_name);
    details_layout->addStretch(1);
    details_scroll->setWidget(details);

    auto* pane =
        new PreviewPaneLayout(preview_canvas_frame, status_box, details_scroll, details, 6, right);
    pane->setContentsMargins(10, 6, 10, 6);
    // The column beside the thumbnail keeps room for the status's longest word.
    pane->set_side_minimum(
        std::max(100, QFontMetrics(lbl_preview_status->font())
                              .horizontalAdvance(QStringLiteral("Previsualización")) +
                          12));

    main_split->addWidget(left);
    main_split->addWidget(right);

    _add_panel(main_split, 5, 5, 1);
}

void MainAppGUI::_build_progress_panel() {
    auto* panel = named(card(nullptr), "progress_panel");
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(15, 8, 15, 8);
    layout->setSpacing(0);

    auto* status_row = named(card(panel), "status_row");
    auto* sr = new QHBoxLayout(status_row);
    sr->setContentsMargins(0, 0, 0, 0);
    lbl_scan_status = named(label(QStringLiteral("Estado: Listo para escanear"), ui_font(10, true)),
                            "lbl_scan_status");
    lbl_scan_pct = named(label(QStringLiteral("0.0%"), ui_font(10, true)), "lbl_scan_pct");
    sr->addWidget(lbl_scan_status);
    sr->addStretch(1);
    sr->addWidget(lbl_scan_pct);

    scan_progressbar = named(new QProgressBar(panel), "scan_progressbar");
    scan_progressbar->setRange(0, 100);
    scan_progressbar->setValue(0);
    scan_progressbar->setTextVisible(false);
    scan_progressbar->setFixedHeight(16);

    auto* metrics_row = named(card(panel), "metrics_row");
    auto* mr = new QHBoxLayout(metrics_row);
    mr->setContentsMargins(0, 0, 0, 0);
    mr->setSpacing(0);
    lbl_metric_offset = named(label(QStringLiteral("Offset Actual: 0x00000000 (0 MB)"), ui_font(9)),
                              "lbl_metric_offset");
    lbl_metric_speed =
        named(label(QStringLiteral("Velocidad: 0.00 MB/s"), ui_font(9)), "lbl_metric_speed");
    lbl_metric_found =
        named(label(QStringLiteral("Videos Encontrados: 0"), ui_font(9, true)), "lbl_metric_found");
    mr->addWidget(lbl_metric_offset);
    mr->addSpacing(20);
    lbl_metric_eta = named(label(QString(), ui_font(9)), "lbl_metric_eta");
    mr->addWidget(lbl_metric_speed);
    mr->addSpacing(20);
    mr->addWidget(lbl_metric_eta);
    lbl_metric_eta->hide(); // shown with the first estimate
    mr->addStretch(1);
    mr->addWidget(lbl_metric_found);

    layout->addWidget(status_row);
    layout->addSpacing(4 + 2);
    layout->addWidget(scan_progressbar);
    layout->addSpacing(2 + 4);
    layout->addWidget(metrics_row);

    _add_panel(panel, 5, 5);
}

void MainAppGUI::_build_bottom_status_panel() {
    auto* panel =
        named(labelled_frame(" 4. Recuperación de Archivos Seleccionados "), "bottom_panel");
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(10, 10, 10, 10);
    btn_recover =
        named(new QPushButton(QStringLiteral("💾 RECUPERAR ARCHIVOS SELECCIONADOS")), "btn_recover");
    btn_recover->setProperty("accent", "green");
    layout->addStretch(1);
    layout->addWidget(btn_recover);
    connect(btn_recover, &QPushButton::clicked, this, &MainAppGUI::_recover_selected_files);

    _add_panel(panel, 5, 10);
}

} // namespace reelsift
