// Qt's own texts in Spanish: the message boxes' button and the file dialogs that the program
// shows through its real prompts; and a program without the translations still runs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "application.h"
#include "gui_test_support.h"
#include "qt_prompts.h"

namespace reelsift::test {
namespace {

// Runs `show` (which blocks in a modal dialog) and, once the dialog is up, reads it with
// `inspect` and closes it.
void with_modal(const std::function<void()>& show, const std::function<void(QWidget*)>& inspect) {
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || seen)
            return;
        seen = true;
        inspect(modal);
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
    });
    poll.start(20);
    show();
    EXPECT_TRUE(seen);
}

QStringList button_texts(QWidget* dialog) {
    QStringList texts;
    for (auto* box : dialog->findChildren<QDialogButtonBox*>())
        for (QAbstractButton* button : box->buttons())
            texts << button->text().remove(QLatin1Char('&'));
    return texts;
}

TEST(Spanish, MessageBoxesAndFileDialogsSpeakSpanish) {
    QtPrompts prompts;
    for (auto show : {&QtPrompts::information, &QtPrompts::warning, &QtPrompts::error}) {
        with_modal([&] { (prompts.*show)(nullptr, "Título", "Texto"); },
                   [](QWidget* box) {
                       ASSERT_TRUE(qobject_cast<QMessageBox*>(box));
                       EXPECT_EQ(button_texts(box), QStringList{"Aceptar"});
                   });
    }
    with_modal(
        [&] {
            prompts.open_file(nullptr, "Seleccionar Imagen de Disco para Análisis",
                              "Imágenes de Disco Binarias (*.img *.raw *.bin *.iso)");
        },
        [](QWidget* dialog) {
            ASSERT_TRUE(qobject_cast<QFileDialog*>(dialog));
            const QStringList buttons = button_texts(dialog);
            EXPECT_TRUE(buttons.contains("Abrir")) << buttons.join('|').toStdString();
            EXPECT_TRUE(buttons.contains("Cancelar")) << buttons.join('|').toStdString();
            QStringList labels;
            for (QLabel* label : dialog->findChildren<QLabel*>())
                labels << label->text().remove(QLatin1Char('&'));
            EXPECT_FALSE(labels.contains("Look in:")) << labels.join('|').toStdString();
            EXPECT_FALSE(labels.contains("File name:")) << labels.join('|').toStdString();
        });
    with_modal([&] { prompts.choose_folder(nullptr, "Seleccionar Carpeta"); },
               [](QWidget* dialog) { EXPECT_TRUE(button_texts(dialog).contains("Cancelar")); });
}

TEST(Spanish, WithoutTheTranslationsNothingIsInstalledAndTheWindowStillComesUp) {
    QTemporaryDir empty;
    EXPECT_FALSE(install_qt_translations({empty.path(), empty.path() + "/no-existe"}));
    EXPECT_FALSE(install_qt_translations({}));
    WindowFixture f; // the window is built as always
    EXPECT_TRUE(f.window->isVisible());
}

} // namespace
} // namespace reelsift::test
