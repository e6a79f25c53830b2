// The program's QApplication: an exception that escapes an event handler or a timer callback
// is written to standard error and the event loop goes on.
#pragma once

#include <QApplication>
#include <QStringList>

namespace reelsift {

class ReelsiftApplication : public QApplication {
public:
    ReelsiftApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Where Qt's own translations are looked for, in this order: the "translations" folder beside
// the program (where deployment puts them on Windows), the program's folder, and the folder of
// the Qt installation the program runs on.
QStringList qt_translation_dirs();
// Installs Qt's Spanish translations (the texts of standard buttons and dialogs: "Aceptar",
// "Cancelar", "Abrir") from the first of `dirs` that holds them. Returns whether they were
// found; without them Qt's texts stay English and the program goes on.
bool install_qt_translations(const QStringList& dirs);

// Writes "<prefix>: <type>: <message>" for the exception in flight to standard error.
void report_current_exception(const char* prefix);

} // namespace reelsift
