#include "recovery.h"
#include "ui_text.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

#include "carver/platform/files.h"
#include "carver/recovery/recovery_copy.h"
#include "promotion_urls.h"
#include "prompts.h"
#include "theme.h"

namespace reelsift {

namespace {

QString mb_text(std::uint64_t bytes) {
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 2);
}

} // namespace

// The small window shown while the items are copied, and the hold it keeps on the event loop.
//
// The copy runs on the interface thread, so the window would not repaint at all. After each
// block the progress window is updated and the pending events are processed, which lets it
// (and the rest of the window) repaint and its "Cancelar" button be pressed; being modal, it
// keeps the user's input away from every other window. While that happens no timer
// event reaches any object outside the progress window: the message pump is a timer, and it
// must not apply messages before the action has returned. A timer whose event is held back
// stays armed and fires again after its interval, so nothing is lost; the pump simply runs
// again once the copy is over.
class RecoveryProgressWindow : public QDialog {
public:
    RecoveryProgressWindow(QWidget* owner, std::uint64_t total_asked)
        : QDialog(owner), total_asked_(total_asked) {
        setObjectName(QStringLiteral("recovery_progress"));
        setWindowTitle(QStringLiteral("Recuperando archivos"));
        setWindowModality(Qt::ApplicationModal);
        setWindowFlag(Qt::WindowContextHelpButtonHint, false);
        setFixedSize(460, 170);
        setStyleSheet(themed("QDialog#recovery_progress { background-color: ${BG_COLOR}; }"
                             "QLabel { color: ${TEXT_COLOR}; background-color: ${BG_COLOR}; }"));

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(20, 15, 20, 15);
        lbl_file_ = new QLabel(this);
        lbl_file_->setObjectName(QStringLiteral("lbl_recovery_file"));
        lbl_file_->setFont(ui_font(10));
        bar_ = new QProgressBar(this);
        bar_->setObjectName(QStringLiteral("bar_recovery"));
        bar_->setRange(0, kBarSteps);
        bar_->setTextVisible(false);
        lbl_bytes_ = new QLabel(this);
        lbl_bytes_->setObjectName(QStringLiteral("lbl_recovery_bytes"));
        lbl_bytes_->setFont(ui_font(10));
        layout->addWidget(lbl_file_);
        layout->addWidget(bar_);
        layout->addWidget(lbl_bytes_);
        auto* cancel = new QPushButton(QStringLiteral("Cancelar"), this);
        cancel->setObjectName(QStringLiteral("btn_recovery_cancel"));
        cancel->setFont(ui_font(10, true));
        connect(cancel, &QPushButton::clicked, this, [this] { cancelled_ = true; });
        layout->addWidget(cancel, 0, Qt::AlignRight);

        QCoreApplication::instance()->installEventFilter(this);
        show();
    }

    ~RecoveryProgressWindow() override { QCoreApplication::instance()->removeEventFilter(this); }

    // Shows the file being written and the bytes copied so far over the whole action; called
    // after every block. Updating and painting the window cost about as much as copying a block
    // from the page cache, so it is brought up to date at most every kRepaintInterval (and for
    // each new file); the other pending events are processed every time.
    void show_position(const QString& file_name, std::uint64_t copied, bool force = false) {
        const auto now = std::chrono::steady_clock::now();
        if (force || now - last_repaint_ >= kRepaintInterval) {
            last_repaint_ = now;
            set_position(file_name, copied);
            repaint();
        }
        QCoreApplication::processEvents();
    }

    // Whether the user has asked to stop: "Cancelar", the close button or Escape.
    bool cancelled() const { return cancelled_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Timer && !owns(watched))
            return true;
        return QDialog::eventFilter(watched, event);
    }

    // Closing it asks the copy to stop; it goes away with the copy.
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        cancelled_ = true;
    }
    void reject() override { cancelled_ = true; }

private:
    void set_position(const QString& file_name, std::uint64_t copied) {
        lbl_file_->setText(QStringLiteral("Copiando %1").arg(file_name));
        lbl_bytes_->setText(
            QStringLiteral("%1 MB de %2 MB").arg(mb_text(copied), mb_text(total_asked_)));
        const double fraction = total_asked_ == 0
                                    ? 1.0
                                    : static_cast<double>(std::min(copied, total_asked_)) /
                                          static_cast<double>(total_asked_);
        bar_->setValue(static_cast<int>(fraction * kBarSteps));
    }

    static constexpr int kBarSteps = 10000;
    static constexpr std::chrono::milliseconds kRepaintInterval{50};

    bool owns(QObject* object) const {
        for (QObject* o = object; o != nullptr; o = o->parent())
            if (o == this)
                return true;
        return false;
    }

    std::uint64_t total_asked_;
    bool cancelled_ = false;
    std::chrono::steady_clock::time_point last_repaint_{};
    QLabel* lbl_file_ = nullptr;
    QLabel* lbl_bytes_ = nullptr;
    QProgressBar* bar_ = nullptr;
};

void recover_items(QWidget* window, Prompts& prompts,
                   const std::vector<CarvedItemRecord>& work_list) {
    std::uint64_t total_asked = 0;
    for (const CarvedItemRecord& record : work_list)
        total_asked += record.size_bytes;
    recover_items(
        window, prompts, work_list.size(), [&](std::size_t i) { return work_list[i]; },
        total_asked);
}

void recover_items(QWidget* window, Prompts& prompts, std::size_t count,
                   const std::function<CarvedItemRecord(std::size_t)>& record_at,
                   std::uint64_t total_asked) {
    const QString dest_dir = prompts.choose_folder(
        window, QStringLiteral("Seleccionar Carpeta de Destino para Guardar Videos Recuperados"));
    if (dest_dir.isEmpty())
        return;

    std::uint64_t recovered_count = 0;
    std::uint64_t written_bytes = 0;
    struct Cancelled {};
    QStringList incomplete; // files with unreadable sectors, written as zeros

    try {
        RecoveryProgressWindow progress(window, total_asked);
        const std::filesystem::path dir = platform::fs_path(dest_dir.toStdString());
        for (std::size_t i = 0; i < count; ++i) {
            const CarvedItemRecord record = record_at(i);
            const std::string name = recovered_file_name(record);
            const QString shown_name = QString::fromStdString(name);
            const std::filesystem::path out = dir / platform::fs_path(name);
            const std::uint64_t before = written_bytes;
            progress.show_position(shown_name, before, true);
            if (progress.cancelled())
                throw Cancelled{};
            std::uint64_t unreadable = 0;
            try {
                // A cancel stops the copy after the block just written.
                const std::uint64_t item_written = copy_item_to_file(
                    record, out,
                    [&](std::uint64_t so_far) {
                        progress.show_position(shown_name, before + so_far);
                    },
                    [&] { return progress.cancelled(); }, nullptr, &unreadable);
                written_bytes = before + item_written;
            } catch (const PartialCopyError& stopped) {
                if (!stopped.stopped())
                    throw;
                std::error_code ignored; // the file is incomplete: it goes
                std::filesystem::remove(stopped.partial_path(), ignored);
                throw Cancelled{};
            }
            ++recovered_count;
            if (unreadable > 0)
                incomplete << shown_name;
        }
    } catch (const Cancelled&) {
        prompts.information(window, QStringLiteral("Recuperación Cancelada"),
                            QStringLiteral("La recuperación fue cancelada. El archivo que se "
                                           "estaba copiando fue eliminado.\n"
                                           "Se guardaron %1 archivo(s) (%2 MB) en:\n%3")
                                .arg(recovered_count)
                                .arg(mb_text(written_bytes), dest_dir));
        return;
    } catch (const std::exception& e) {
        QString text =
            QStringLiteral("Ocurrió una falla al escribir en disco: %1").arg(error_text(e.what()));
        // The file being written keeps its bytes under its ".part" name: say which one.
        if (const auto* partial = dynamic_cast<const PartialCopyError*>(&e))
            text += QStringLiteral("\nEl archivo incompleto se conservó como: %1")
                        .arg(QString::fromStdString(platform::utf8_of(partial->partial_path())));
        prompts.error(window, QStringLiteral("Error durante la recuperación"), text);
        return;
    }

    prompts.open_url(QString::fromUtf8(URL_BUY_QUENROVA));
    show_success_conversion_popup(window, prompts, recovered_count, written_bytes, dest_dir,
                                  incomplete);
}

QDialog* show_success_conversion_popup(QWidget* window, Prompts& prompts,
                                       std::uint64_t recovered_count, std::uint64_t written_bytes,
                                       const QString& dest_dir, const QStringList& incomplete) {
    auto* dialog = new QDialog(window);
    dialog->setObjectName(QStringLiteral("success_popup"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("¡Video reparado con éxito! 🚀"));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setFixedSize(680, 480);
    dialog->setStyleSheet(themed(
        "QDialog#success_popup { background-color: ${BG_COLOR}; }"
        "QFrame#popup_header, QFrame#popup_header QLabel"
        " { background-color: ${SUCCESS_BAND_COLOR}; }"
        "QFrame#popup_body { background-color: ${BG_COLOR}; }"
        "QFrame#popup_card { background-color: ${CARD_COLOR}; border: 1px solid ${ACCENT_BLUE}; }"
        "QFrame#popup_card QLabel, QFrame#popup_card QWidget#popup_buttons"
        " { background-color: ${CARD_COLOR}; border: none; }"));

    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header band: the title and the report.
    auto* header = new QFrame(dialog);
    header->setObjectName(QStringLiteral("popup_header"));
    auto* header_layout = new QVBoxLayout(header);
    header_layout->setContentsMargins(20, 15, 20, 15);
    header_layout->setSpacing(5);
    auto* title = new QLabel(QStringLiteral("¡Video reparado con éxito! 🚀"), header);
    title->setObjectName(QStringLiteral("lbl_popup_title"));
    title->setFont(ui_font(16, true));
    set_label_colour(title, ACCENT_GREEN);
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QString report_text =
        QStringLiteral("Se guardaron correctamente %1 archivo(s) (%2 MB) en:\n%3")
            .arg(QString::number(recovered_count), mb_text(written_bytes), dest_dir);
    // Files whose source had unreadable sectors hold zeros there: named, so none is taken
    // for whole.
    if (!incomplete.isEmpty())
        report_text += QStringLiteral("\nIncompletos (sectores ilegibles escritos como ceros): %1")
                           .arg(incomplete.join(QStringLiteral(", ")));
    auto* report = new QLabel(report_text, header);
    report->setObjectName(QStringLiteral("lbl_popup_report"));
    report->setFont(ui_font(10));
    set_label_colour(report, SUCCESS_REPORT_COLOR);
    report->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    report->setTextFormat(Qt::PlainText);
    header_layout->addWidget(title);
    header_layout->addWidget(report);
    outer->addWidget(header);

    // Body with the promotional card.
    auto* body = new QFrame(dialog);
    body->setObjectName(QStringLiteral("popup_body"));
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(20, 15, 20, 15);
    auto* card = new QFrame(body);
    card->setObjectName(QStringLiteral("popup_card"));
    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(20, 15, 20, 15);
    card_layout->setSpacing(0);
    auto* promo = new QLabel(
        QStringLiteral("Si también perdiste fotos, documentos, carpetas o archivos formateados en "
                       "tu computadora o pendrive, podés recuperarlos fácil y rápido.\n\n"
                       "Conocé Quenrova, nuestra solución integral de recuperación de datos."),
        card);
    promo->setObjectName(QStringLiteral("lbl_popup_promo"));
    promo->setFont(ui_font(11));
    set_label_colour(promo, TEXT_COLOR);
    promo->setTextFormat(Qt::PlainText);
    promo->setWordWrap(true);
    promo->setMaximumWidth(580);
    promo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    card_layout->addWidget(promo, 0, Qt::AlignLeft);
    card_layout->addSpacing(15 + 5);

    auto* buttons = new QWidget(card);
    buttons->setObjectName(QStringLiteral("popup_buttons"));
    auto* buttons_layout = new QHBoxLayout(buttons);
    buttons_layout->setContentsMargins(0, 0, 0, 0);
    buttons_layout->setSpacing(0);
    const auto card_button = [&](const QString& name, const QString& text, const char* background,
                                 const char* active, const char* url) {
        auto* button = new QPushButton(text, buttons);
        button->setObjectName(name);
        button->setFont(ui_font(10, true));
        button->setCursor(Qt::PointingHandCursor);
        button->setFlat(true);
        button->setAutoDefault(false);
        button->setStyleSheet(
            themed("QPushButton { background-color: %1; color: ${PROMO_BUTTON_TEXT_COLOR};"
                   " border: none; padding: 8px 15px; }"
                   "QPushButton:hover, QPushButton:pressed { background-color: %2;"
                   " color: ${PROMO_BUTTON_TEXT_COLOR}; }")
                .arg(QLatin1String(background), QLatin1String(active)));
        const QString address = QString::fromUtf8(url);
        QObject::connect(button, &QPushButton::clicked, dialog,
                         [&prompts, address] { prompts.open_url(address); });
        return button;
    };
    buttons_layout->addWidget(card_button(QStringLiteral("btn_popup_buy"),
                                          QStringLiteral("🛒 Descargar / Comprar Quenrova"),
                                          PROMO_BUY_COLOR, PROMO_BUY_HOVER, URL_BUY_QUENROVA));
    buttons_layout->addSpacing(10);
    buttons_layout->addWidget(card_button(QStringLiteral("btn_popup_free"),
                                          QStringLiteral("⚡ Probar / Descargar Gratis"),
                                          PROMO_FREE_COLOR, PROMO_FREE_HOVER, URL_FREE_QUENROVA));
    buttons_layout->addStretch(1);
    card_layout->addWidget(buttons);
    card_layout->addStretch(1);
    body_layout->addWidget(card);
    outer->addWidget(body, 1);

    // The themed close button.
    outer->addSpacing(12);
    auto* close = new QPushButton(QStringLiteral("Cerrar"), dialog);
    close->setObjectName(QStringLiteral("btn_popup_close"));
    close->setFont(ui_font(10, true));
    close->setAutoDefault(false);
    close->setStyleSheet(
        themed("QPushButton { background-color: ${BUTTON_COLOR}; color: ${TEXT_COLOR}; border: 0px;"
               " padding: 6px; }"
               "QPushButton:hover { background-color: ${HOVER_COLOR}; }"
               "QPushButton:disabled { background-color: ${SURFACE_COLOR}; }"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    outer->addWidget(close, 0, Qt::AlignHCenter);
    outer->addSpacing(12);

    dialog->show();
    return dialog;
}

} // namespace reelsift
