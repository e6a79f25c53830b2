/*
 * Carries out the window's prompts with Qt: the three kinds of message differ only in the icon
 * they pass to one blocking helper, paths come from QFileDialog's static functions, and addresses
 * go to the desktop's handler.
 */
#include "qt_prompts.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace reelsift {

namespace {

void show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // Without this Qt guesses the format, and a message or path that looks like markup would be
    // rendered instead of shown as written.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

void QtPrompts::information(QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Information, title, text);
}

void QtPrompts::warning(QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Warning, title, text);
}

void QtPrompts::error(QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Critical, title, text);
}

QString QtPrompts::open_file(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

QString QtPrompts::choose_folder(QWidget* parent, const QString& title) {
    return QFileDialog::getExistingDirectory(parent, title);
}

void QtPrompts::open_url(const QString& url) {
    QDesktopServices::openUrl(QUrl(url));
}

} // namespace reelsift
