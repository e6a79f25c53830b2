// A Prompts for tests: records every box, dialog and browser request, answers the file and
// folder dialogs from queues (an empty answer = cancelled), and never blocks.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include <QString>
#include <QStringList>

#include "prompts.h"

namespace reelsift::test {

struct PromptRecord {
    QString kind; // "information", "warning", "error", "open_file", "choose_folder"
    QString title;
    QString text; // the box's text, or the open-file dialog's filter
};

class RecordingPrompts : public Prompts {
public:
    std::vector<PromptRecord> records;
    std::deque<QString> open_file_answers;
    std::deque<QString> folder_answers;
    QStringList urls;
    // Runs while a box is "open", before the call returns (the box holds its caller).
    std::function<void(const PromptRecord&)> on_box;

    void information(QWidget*, const QString& title, const QString& text) override {
        box("information", title, text);
    }
    void warning(QWidget*, const QString& title, const QString& text) override {
        box("warning", title, text);
    }
    void error(QWidget*, const QString& title, const QString& text) override {
        box("error", title, text);
    }
    QString open_file(QWidget*, const QString& title, const QString& filter) override {
        records.push_back({QStringLiteral("open_file"), title, filter});
        return next(open_file_answers);
    }
    QString choose_folder(QWidget*, const QString& title) override {
        records.push_back({QStringLiteral("choose_folder"), title, QString()});
        return next(folder_answers);
    }
    void open_url(const QString& url) override { urls.push_back(url); }

    // The boxes only (no dialogs), in order.
    std::vector<PromptRecord> boxes() const {
        std::vector<PromptRecord> out;
        for (const PromptRecord& r : records)
            if (r.kind == "information" || r.kind == "warning" || r.kind == "error")
                out.push_back(r);
        return out;
    }
    int count_titled(const QString& title) const {
        int n = 0;
        for (const PromptRecord& r : records)
            n += r.title == title ? 1 : 0;
        return n;
    }

private:
    void box(const char* kind, const QString& title, const QString& text) {
        records.push_back({QString::fromLatin1(kind), title, text});
        if (on_box)
            on_box(records.back());
    }
    static QString next(std::deque<QString>& answers) {
        if (answers.empty())
            return QString();
        QString answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

} // namespace reelsift::test
