// Every message box, file or folder dialog and browser request of the window goes through
// this interface: the Qt implementation in the product, a recording fake in tests.
#pragma once

#include <QString>

class QWidget;

namespace reelsift {

class Prompts {
public:
    virtual ~Prompts() = default;

    // Modal boxes with one button; each returns when the user has closed it.
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;

    // The chosen path, or an empty string when the user cancelled.
    virtual QString open_file(QWidget* parent, const QString& title, const QString& filter) = 0;
    virtual QString choose_folder(QWidget* parent, const QString& title) = 0;

    // Opens the address in the default browser; returns at once, outcome not examined.
    virtual void open_url(const QString& url) = 0;
};

} // namespace reelsift
