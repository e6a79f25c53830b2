// The details pane of the selected item, its thumbnail, and the recover button's action.
#include <algorithm>

#include <QItemSelectionModel>
#include <QLabel>
#include <QTableView>

#include "item_table_model.h"
#include "main_window.h"
#include "prompts.h"
#include "recovery.h"
#include "theme.h"
#include "ui_text.h"
#include "video_previewer.h"
#include "widgets.h"

namespace reelsift {

namespace {

// The selected rows, top to bottom.
std::vector<int> selected_rows(const QTableView* tree) {
    std::vector<int> rows;
    for (const QModelIndex& index : tree->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace

void MainAppGUI::_on_tree_select() {
    const std::vector<int> rows = selected_rows(tree);
    if (rows.empty())
        return;
    const std::int64_t id = tree_model->id_at(rows.front());
    const auto found = carved_items_data.find(id);
    if (found == carved_items_data.end())
        return;
    const CarvedItemRecord& record = found->second;

    lbl_det_id->setText(QStringLiteral("ID Ítem: #%1").arg(record.id));
    lbl_det_format->setText(QStringLiteral("Formato / Extensión: ") + qs(record.ext).toUpper());
    lbl_det_offset->setText(
        QStringLiteral("Offset Sector: %1 (%2 bytes)")
            .arg(qs(record.offset_hex), qs(format_thousands(record.offset_dec))));
    lbl_det_size->setText(QStringLiteral("Tamaño Reconstruido: ") + qs(record.size_str));
    lbl_det_confidence->setText(
        QStringLiteral("Estado de Integridad: Alta (Cabecera y Formato Válidos)"));

    lbl_preview_status->setText(QStringLiteral("Cargando previsualización por miniaturas..."));
    set_label_colour(lbl_preview_status, ACCENT_ORANGE);

    previewer->generate_preview_async(record.source, record.offset_dec, record.ext, record.id);
}

void MainAppGUI::_show_preview(const PreviewRecord& record) {
    current_preview_img = QPixmap::fromImage(to_qimage(record.image)); // null for no image
    lbl_preview_img->set_picture(current_preview_img);                 // also clears the hint text
    lbl_preview_status->setText(QStringLiteral("Estado: ") + qs(record.message));
    set_label_colour(lbl_preview_status, record.success ? ACCENT_GREEN : ACCENT_RED);
}

void MainAppGUI::_recover_selected_files() {
    const std::vector<int> rows = selected_rows(tree);
    if (rows.empty()) {
        prompts.warning(this, QStringLiteral("Selección Requerida"),
                        QStringLiteral("Por favor selecciona uno o más archivos de video de la "
                                       "lista para recuperar."));
        return;
    }
    std::vector<CarvedItemRecord> work_list;
    work_list.reserve(rows.size());
    for (int row : rows) {
        const auto found = carved_items_data.find(tree_model->id_at(row));
        if (found != carved_items_data.end())
            work_list.push_back(found->second);
    }
    recover_items(this, prompts, work_list);
}

} // namespace reelsift
