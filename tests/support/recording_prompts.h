// The Prompts of tests and tools: records every box, dialog and browser request in order,
// answers the dialogs from what the test set, and never blocks.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include <QString>
#include <QStringList>

#include "prompts.h"

namespace reelsift::test {

struct PromptRecord {
    // "information", "warning", "error" (the boxes), "open_file", "choose_folder", "open_url"
    QString kind;
    QString title; // empty for "open_url"
    QString text;  // the box's text, the open-file dialog's filter, or the address
};

class RecordingPrompts : public Prompts {
public:
    std::vector<PromptRecord> records;
    // One answer for each open-file dialog, in order; when none is left the dialog is
    // cancelled (an empty answer).
    std::deque<QString> open_file_answers;
    // The answer of every folder dialog; empty: cancelled.
    QString folder;
    // Runs at each prompt, after it is recorded and before the call returns: while a box is
    // "open", it holds its caller.
    std::function<void(const PromptRecord&)> on_prompt;

    void information(QWidget*, const QString& title, const QString& text) override;
    void warning(QWidget*, const QString& title, const QString& text) override;
    void error(QWidget*, const QString& title, const QString& text) override;
    QString open_file(QWidget*, const QString& title, const QString& filter) override;
    QString choose_folder(QWidget*, const QString& title) override;
    void open_url(const QString& url) override;

    // The boxes only, in order.
    std::vector<PromptRecord> boxes() const;
    // The kinds of all records, in order.
    std::vector<QString> kinds() const;
    // The addresses opened, in order.
    QStringList urls() const;
    int count_titled(const QString& title) const;

private:
    void record(const char* kind, const QString& title, const QString& text);
};

} // namespace reelsift::test
