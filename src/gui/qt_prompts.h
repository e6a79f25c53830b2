// The product's prompts: Qt's message boxes and file dialogs, and the desktop's browser.
#pragma once

#include "prompts.h"

namespace reelsift {

class QtPrompts : public Prompts {
public:
    void information(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void error(QWidget* parent, const QString& title, const QString& text) override;
    QString open_file(QWidget* parent, const QString& title, const QString& filter) override;
    QString choose_folder(QWidget* parent, const QString& title) override;
    void open_url(const QString& url) override;
};

} // namespace reelsift
