// The source list, the format filter, the scan buttons and the 100 ms message pump.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "application.h"
#include "carver/io/drives.h"
#include "carver/io/sector_reader.h"
#include "carver/platform/files.h"
#include "carver/platform/process.h"
#include "carver/scan/engine.h"
#include "demo_generator.h"
#include "item_table_model.h"
#include "main_window.h"
#include "prompts.h"
#include "theme.h"
#include "ui_text.h"

namespace reelsift {

namespace {

// "Offset Actual: {offset:010X} ({mb:.1f} MB)"
QString offset_metric_text(std::uint64_t offset) {
    const double mb = static_cast<double>(offset) / 1048576.0;
    return QStringLiteral("Offset Actual: %1 (%2 MB)")
        .arg(qs(format_offset_hex(offset).substr(2)), qs(format_fixed(mb, 1)));
}

} // namespace

QString admin_warning_text(const QString& drive) {
    return QStringLiteral("Para escanear directamente los sectores de una unidad de disco (%1), "
                          "Windows requiere permisos de Administrador.\n"
                          "\n"
                          "💡 ¿Cómo proceder?\n"
                          "1. Cierra el programa, haz clic derecho en la consola/acceso directo y "
                          "elige 'Ejecutar como administrador'.\n"
                          "2. O selecciona un archivo binario/imagen de disco (.img, .raw, .bin) "
                          "con '%2'.")
        .arg(drive, QString::fromUtf8(kLoadImageCaption));
}

void MainAppGUI::_refresh_drive_list() {
    const DriveList drives = list_system_drives();
    combo_drives->clear();
    for (const auto& [letter, label] : drives)
        combo_drives->addItem(qs(letter) + QStringLiteral(" - ") + qs(label));
    if (combo_drives->count() > 0)
        combo_drives->setCurrentIndex(0);
}

void MainAppGUI::_browse_image_file() {
    // Evidence images: the first segment of an EWF image (where this build reads them) or the
    // first part of a split raw image.
    const QString evidence = ewf_supported()
                                 ? QStringLiteral("Imágenes de Evidencia (*.E01 *.e01 *.001);;")
                                 : QStringLiteral("Imágenes de Evidencia (*.001);;");
    const QString path = prompts.open_file(
        this, QStringLiteral("Seleccionar Imagen de Disco para Análisis"),
        platform::kIsWindows
            ? QStringLiteral("Imágenes de Disco Binarias (*.img *.raw *.bin *.iso);;") + evidence +
                  QStringLiteral("Todos los archivos (*.*)")
            // Elsewhere "*.*" hides names without a dot, such as disk dumps.
            : QStringLiteral("Imágenes de Disco Binarias (*.img *.raw *.bin *.iso);;") + evidence +
                  QStringLiteral("Todos los archivos (*.* *)"));
    if (path.isEmpty())
        return;
    _select_image_option(path);
}

void MainAppGUI::_select_image_option(const QString& path) {
    const QString option = QString::fromLatin1(kImageOptionPrefix) + path;
    int index = combo_drives->findText(option, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        combo_drives->addItem(option);
        index = combo_drives->count() - 1;
    }
    combo_drives->setCurrentIndex(index);
}

void MainAppGUI::_set_all_exts(bool state) {
    for (auto& [key, box] : extension_vars)
        box->setChecked(state);
}

std::vector<std::string> MainAppGUI::_get_selected_extensions() const {
    std::vector<std::string> selected;
    for (const auto& [key, box] : extension_vars)
        if (box->isChecked())
            selected.push_back(key);
    return selected;
}

void MainAppGUI::_start_scan() {
    const QString text = combo_drives->currentText().trimmed();
    if (text.isEmpty()) {
        prompts.warning(this, QStringLiteral("Origen Requerido"),
                        QStringLiteral("Por favor selecciona una unidad o archivo binario para "
                                       "escanear."));
        return;
    }

    const QString prefix = QString::fromLatin1(kImageOptionPrefix);
    const QString source =
        text.startsWith(prefix) ? text.mid(prefix.size()) : text.section(QLatin1Char(' '), 0, 0);

    const std::string source_utf8 = source.toStdString();
    if (is_drive_path(source_utf8) && has_admin_rights) {
        bool admin = true;
        try {
            admin = has_admin_rights();
        } catch (...) {
            admin = true; // the question could not be asked: let the worker find out
        }
        if (!admin) {
            prompts.warning(this, QStringLiteral("Permisos de Administrador Requeridos"),
                            admin_warning_text(qs(clean_source_path(source_utf8))));
            return;
        }
    }

    const std::vector<std::string> extensions = _get_selected_extensions();
    if (extensions.empty()) {
        prompts.warning(this, QStringLiteral("Filtros Vacíos"),
                        QStringLiteral("Debes seleccionar al menos una extensión de video para "
                                       "buscar."));
        return;
    }

    tree_model->clear(); // the rows and carved_items_data
    fitted_extremes_ = {};

    lbl_scan_status->setText(QStringLiteral("Estado: Escaneando %1...").arg(source));
    set_label_colour(lbl_scan_status, ACCENT_BLUE);
    btn_start->setEnabled(false);
    btn_pause->setEnabled(true);
    btn_pause->setText(QStringLiteral("⏸️ Pausar"));
    btn_stop->setEnabled(true);

    time_left_.reset(); // blank until the new scan's first estimate
    lbl_metric_eta->clear();
    lbl_metric_eta->hide();
    scan_sizes = act_exact_sizes->isChecked() ? SizeMode::exact : SizeMode::header;
    act_exact_sizes->setEnabled(false);
    act_free_space->setEnabled(false);
    ScanOptions options;
    options.sizes = scan_sizes;
    options.space = act_free_space->isChecked() ? SpaceMode::free : SpaceMode::all;
    carver_engine->start_scan(source_utf8, extensions, options);
    scan_in_progress_ = true;
}

void MainAppGUI::_toggle_pause() {
    if (carver_engine->is_paused()) {
        carver_engine->resume_scan();
        btn_pause->setText(QStringLiteral("⏸️ Pausar"));
        lbl_scan_status->setText(QStringLiteral("Estado: Escaneando..."));
        set_label_colour(lbl_scan_status, ACCENT_BLUE);
    } else {
        carver_engine->pause_scan();
        btn_pause->setText(QStringLiteral("▶️ Reanudar"));
        lbl_scan_status->setText(QStringLiteral("Estado: Escaneo PAUSADO"));
        set_label_colour(lbl_scan_status, ACCENT_ORANGE);
    }
}

void MainAppGUI::_stop_scan() {
    carver_engine->stop_scan();
    lbl_scan_status->setText(QStringLiteral("Estado: Deteniendo escaneo..."));
    set_label_colour(lbl_scan_status, ACCENT_RED);
    btn_pause->setEnabled(false);
    btn_stop->setEnabled(false);
}

void MainAppGUI::_set_idle_buttons() {
    btn_start->setEnabled(true);
    act_exact_sizes->setEnabled(true);
    act_free_space->setEnabled(true);
    btn_pause->setEnabled(false);
    btn_stop->setEnabled(false);
}

bool MainAppGUI::_rows_due() const {
    return carved_items_data.row_count() > static_cast<std::size_t>(tree_model->rowCount()) &&
           std::chrono::steady_clock::now() - rows_shown_at_ >=
               std::chrono::milliseconds(kPollIntervalMs);
}

void MainAppGUI::_flush_rows() {
    const bool adding =
        carved_items_data.row_count() > static_cast<std::size_t>(tree_model->rowCount());
    const CarvedItemStore::Extremes before = fitted_extremes_;
    tree_model->show_new_rows();
    // The interval counts from the end of the insertion, so the loop is free for at least
    // that long between two of them however long one takes.
    if (adding)
        rows_shown_at_ = std::chrono::steady_clock::now();
    fitted_extremes_ = carved_items_data.extremes();
    // Longer numbers than any before them: their columns may have to grow.
    if (fitted_extremes_.id > before.id || fitted_extremes_.offset > before.offset ||
        fitted_extremes_.size > before.size)
        _fit_columns();
}

void MainAppGUI::_on_queue_wake() {
    // Only while a scan is under way: otherwise the pump keeps its interval. Never inside a
    // run (a box it opened runs the event loop); that run schedules the next itself.
    if (!scan_in_progress_ || pump_running_)
        return;
    poll_timer->stop();
    _poll_queue();
}

void MainAppGUI::_poll_queue() {
    // A run takes the queued messages in batches (one lock and one wake-up of the waiting scan
    // each) and applies them in order; found items are stored as they come. It ends when the
    // queue is empty, after kPumpRunMessages messages, or at a message whose handling fails.
    // Messages taken but not yet applied wait in pump_batch_ for the next run, ahead of the
    // queue. The next run is scheduled at once when the run stopped at its limit (a scan is
    // posting faster than one run takes), else after the interval; the failure itself goes on
    // to the event loop's report.
    //
    // At the run's end the rows gathered since the last showing are added to the table in one
    // insertion. Each insertion lays out and repaints the whole table, so while a scan is under
    // way or inside a flood (runs that stop at their limit) that happens at most once per
    // interval: rows wait until a run ends kPollIntervalMs or more after the last insertion,
    // or until FINISHED or ERROR, which show every row before their box. While a scan is under
    // way, a run that empties the queue schedules the next after kScanPollIntervalMs.
    pump_running_ = true;
    struct RunEnd {
        MainAppGUI& window;
        int next_run_ms = kPollIntervalMs;
        ~RunEnd() {
            window.pump_running_ = false;
            const bool flood = next_run_ms == 0;
            if (!flood && window.scan_in_progress_)
                next_run_ms = kScanPollIntervalMs;
            if ((!flood && !window.scan_in_progress_) || window._rows_due()) {
                try {
                    window._flush_rows();
                } catch (...) {
                    report_current_exception("reelsift: rows could not be added to the table");
                }
            }
            window.poll_timer->start(next_run_ms);
        }
    } run_end{*this};

    std::size_t applied = 0;
    while (applied < kPumpRunMessages) {
        if (pump_next_ == pump_batch_.size()) {
            // The queue hands over a whole posted batch (a scan posts one per chunk it reads).
            pump_next_ = 0;
            if (!msg_queue->take_batch(pump_batch_))
                return;
        }
        // A scan's found items, the bulk of a flood, are stored straight from the batch; each
        // counts as applied before it is stored, so one whose storing fails is not stored again.
        const std::size_t end =
            std::min(pump_batch_.size(), pump_next_ + (kPumpRunMessages - applied));
        while (pump_next_ < end && pump_batch_[pump_next_].kind == MessageKind::CARVED_ITEM) {
            const CompactItem* compact = pump_batch_[pump_next_].compact_item();
            if (!compact)
                break;
            ++pump_next_;
            ++applied;
            carved_items_data.insert_or_assign(*compact);
        }
        if (pump_next_ == end)
            continue;
        // Taken out before it is applied: a message whose handling fails is not applied again,
        // and a box opened by one (which runs the event loop) leaves the batch consistent.
        WorkerMessage message = std::move(pump_batch_[pump_next_++]);
        ++applied;
        _apply_message(message);
    }
    run_end.next_run_ms = 0;
}

void MainAppGUI::_apply_message(WorkerMessage& message) {
    switch (message.kind) {
    case MessageKind::CARVED_ITEM:
        if (const CompactItem* compact = message.compact_item())
            carved_items_data.insert_or_assign(*compact);
        else
            carved_items_data.insert_or_assign(message.item());
        break;
    case MessageKind::PROGRESS: {
        const ProgressRecord& progress = message.progress_record();
        scan_progressbar->setValue(static_cast<int>(progress.percentage));
        lbl_scan_pct->setText(qs(format_fixed(progress.percentage, 1)) + QStringLiteral("%"));
        lbl_metric_offset->setText(offset_metric_text(progress.current_offset));
        lbl_metric_speed->setText(
            QStringLiteral("Velocidad: %1 MB/s").arg(qs(format_fixed(progress.speed_mbps, 2))));
        lbl_metric_found->setText(QStringLiteral("Videos Encontrados: %1").arg(progress.count));
        time_left_.add(progress.speed_mbps, progress.total_bytes > progress.current_offset
                                                ? progress.total_bytes - progress.current_offset
                                                : 0);
        if (const std::optional<double> seconds = time_left_.seconds_left()) {
            lbl_metric_eta->setText(time_left_text(*seconds));
            lbl_metric_eta->show();
        }
        break;
    }
    case MessageKind::STATUS:
        lbl_scan_status->setText(QStringLiteral("Estado: ") + qs(message.text()));
        break;
    case MessageKind::FINISHED: {
        const FinishRecord& finish = message.finish_record();
        scan_in_progress_ = false;
        _flush_rows(); // the box stands over the complete table
        time_left_.reset();
        lbl_metric_eta->clear();
        lbl_metric_eta->hide();
        lbl_scan_status->setText(
            QStringLiteral("Estado: Escaneo finalizado (%1 videos encontrados)").arg(finish.count));
        set_label_colour(lbl_scan_status, ACCENT_GREEN);
        scan_progressbar->setValue(100);
        lbl_scan_pct->setText(QStringLiteral("100.0%"));
        // A scan's last PROGRESS can come before its last items (or none comes at all), so
        // the counter and the offset are brought to the scan's end here; the speed keeps the
        // last measured value.
        lbl_metric_offset->setText(offset_metric_text(finish.scanned_bytes));
        lbl_metric_found->setText(QStringLiteral("Videos Encontrados: %1").arg(finish.count));
        _set_idle_buttons();
        if (finish.unreadable_bytes == 0) {
            prompts.information(
                this, QStringLiteral("Escaneo Completado"),
                QStringLiteral("El análisis de disco finalizó exitosamente.\n"
                               "Se encontraron %1 fragmentos de video en %2 segundos.")
                    .arg(QString::number(finish.count), qs(format_fixed(finish.elapsed, 1))));
        } else {
            // A failing disk: the scan went on past its unreadable sectors, but says so.
            prompts.warning(this, QStringLiteral("Escaneo Completado"),
                            QStringLiteral("El análisis de disco finalizó con sectores ilegibles.\n"
                                           "Se encontraron %1 fragmentos de video en %2 segundos.\n"
                                           "No se pudieron leer %3 B; se tomaron como ceros.")
                                .arg(QString::number(finish.count),
                                     qs(format_fixed(finish.elapsed, 1)),
                                     qs(format_thousands(finish.unreadable_bytes))));
        }
        break;
    }
    case MessageKind::ERROR: {
        scan_in_progress_ = false;
        _flush_rows();
        time_left_.reset();
        lbl_metric_eta->clear();
        lbl_metric_eta->hide();
        const QString text = qs(message.text());
        lbl_scan_status->setText(QStringLiteral("Estado: Error (%1)").arg(text));
        set_label_colour(lbl_scan_status, ACCENT_RED);
        _set_idle_buttons();
        prompts.error(this, QStringLiteral("Error de Escaneo"), text);
        break;
    }
    case MessageKind::PREVIEW_READY:
        _show_preview(message.preview_record());
        break;
    }
}

void MainAppGUI::_create_demo_disk() {
    try {
        const std::string path =
            platform::utf8_of(std::filesystem::current_path() / "demo_disk_test.img");
        DemoDiskGenerator::create_sample_disk_image(path, 15);
        prompts.information(this, QStringLiteral("Disco Demo Creado"),
                            QStringLiteral("Se ha creado el archivo de disco de prueba:\n%1\n\n"
                                           "Se ha seleccionado automáticamente para escaneo.")
                                .arg(qs(path)));
        _select_image_option(qs(path));
    } catch (const std::exception& failure) {
        prompts.error(this, QStringLiteral("Error"),
                      QStringLiteral("No se pudo crear el disco demo: ") +
                          error_text(failure.what()));
    }
}

} // namespace reelsift
