// The details pane of the selected item, its thumbnail, and the recover button's action.
#include <optional>

#include <QItemSelectionModel>
#include <QLabel>

#include "item_table_model.h"
#include "main_window.h"
#include "previewer/preview_record.h"
#include "prompts.h"
#include "recovery.h"
#include "results_table.h"
#include "theme.h"
#include "ui_text.h"
#include "video_previewer.h"
#include "widgets.h"

namespace reelsift {

void MainAppGUI::_on_tree_select() {
    // Only the topmost selected row is shown; it is found from the selection's ranges, so a
    // selection of millions of rows costs no more than one of a few.
    const SelectedRows rows(tree->selectionModel()->selection());
    if (rows.empty())
        return;
    const std::optional<CarvedItemRecord> found =
        carved_items_data.find(tree_model->id_at(rows.first()));
    if (!found)
        return;
    const CarvedItemRecord& record = *found;

    lbl_det_id->setText(QStringLiteral("ID Ítem: #%1").arg(record.id));
    lbl_det_format->setText(QStringLiteral("Formato / Extensión: ") + qs(record.ext).toUpper());
    lbl_det_offset->setText(
        QStringLiteral("Offset Sector: %1 (%2 bytes)")
            .arg(qs(record.offset_hex), qs(format_thousands(record.offset_dec))));
    lbl_det_size->setText(QStringLiteral("Tamaño Reconstruido: ") + qs(record.size_str));
    lbl_det_fragments->setVisible(record.runs.size() > 1);
    if (record.runs.size() > 1)
        lbl_det_fragments->setText(QStringLiteral("Fragmentos: %1").arg(record.runs.size()));
    lbl_det_confidence->setText(
        QStringLiteral("Estado de Integridad: Alta (Cabecera y Formato Válidos)"));

    lbl_det_name->setVisible(!record.name.empty());
    if (!record.name.empty())
        lbl_det_name->setText(
            QStringLiteral("Nombre original: ") + qs(record.name) +
            (record.modified.empty()
                 ? QString()
                 : QStringLiteral(" (modificado el %1)").arg(qs(record.modified))));

    lbl_preview_status->setText(QStringLiteral("Cargando previsualización por miniaturas..."));
    set_label_colour(lbl_preview_status, ACCENT_ORANGE);

    previewer->generate_preview_async(record.source, record.offset_dec, record.ext, record.id,
                                      scan_sizes, record.runs);
}

void MainAppGUI::_show_preview(const PreviewRecord& record) {
    current_preview_img = QPixmap::fromImage(to_qimage(record.image)); // null for no image
    lbl_preview_img->set_picture(current_preview_img);                 // also clears the hint text
    lbl_preview_status->setText(QStringLiteral("Estado: ") + qs(record.message));
    set_label_colour(lbl_preview_status, record.success ? ACCENT_GREEN : ACCENT_RED);
}

void MainAppGUI::_recover_selected_files() {
    const SelectedRows rows(tree->selectionModel()->selection());
    if (rows.empty()) {
        prompts.warning(this, QStringLiteral("Selección Requerida"),
                        QStringLiteral("Por favor selecciona uno o más archivos de video de la "
                                       "lista para recuperar."));
        return;
    }
    // The work list is the selected rows in table order; each record is made when its turn
    // comes, so a large selection costs no more memory than a small one. Every row of the
    // table has its record in carved_items_data.
    std::uint64_t total_asked = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
        total_asked += carved_items_data.row_size_bytes(static_cast<std::size_t>(rows.at(i)));
    recover_items(
        this, prompts, rows.size(),
        [&](std::size_t i) {
            return carved_items_data.row_record(static_cast<std::size_t>(rows.at(i)));
        },
        total_asked);
}

} // namespace reelsift
