/*
 * Stands in for real message boxes, dialogs and browser requests: every call goes through one
 * private function that appends a record and then runs the test's callback, and only afterwards
 * does the call work out its answer. No window is opened, and the parent widget is ignored. The
 * query functions filter that same list and leave it unchanged.
 */
#include "recording_prompts.h"

namespace reelsift::test {

void RecordingPrompts::record(const char* kind, const QString& title, const QString& text) {
    records.push_back({QString::fromLatin1(kind), title, text});
    if (on_prompt)
        on_prompt(records.back());
}

void RecordingPrompts::information(QWidget*, const QString& title, const QString& text) {
    record("information", title, text);
}

void RecordingPrompts::warning(QWidget*, const QString& title, const QString& text) {
    record("warning", title, text);
}

void RecordingPrompts::error(QWidget*, const QString& title, const QString& text) {
    record("error", title, text);
}

QString RecordingPrompts::open_file(QWidget*, const QString& title, const QString& filter) {
    record("open_file", title, filter);
    // Checked after the record is made, so the callback can still queue the answer for this very
    // dialog.
    if (open_file_answers.empty())
        return QString();
    QString answer = open_file_answers.front();
    open_file_answers.pop_front();
    return answer;
}

QString RecordingPrompts::choose_folder(QWidget*, const QString& title) {
    record("choose_folder", title, QString());
    return folder;
}

void RecordingPrompts::open_url(const QString& url) {
    record("open_url", QString(), url);
}

std::vector<PromptRecord> RecordingPrompts::boxes() const {
    std::vector<PromptRecord> out;
    for (const PromptRecord& r : records)
        if (r.kind == "information" || r.kind == "warning" || r.kind == "error")
            out.push_back(r);
    return out;
}

std::vector<QString> RecordingPrompts::kinds() const {
    std::vector<QString> out;
    for (const PromptRecord& r : records)
        out.push_back(r.kind);
    return out;
}

QStringList RecordingPrompts::urls() const {
    QStringList out;
    for (const PromptRecord& r : records)
        if (r.kind == "open_url")
            out << r.text;
    return out;
}

// Counts records of every kind, dialogs as well as boxes; an empty title matches the open_url
// records.
int RecordingPrompts::count_titled(const QString& title) const {
    int n = 0;
    for (const PromptRecord& r : records)
        n += r.title == title ? 1 : 0;
    return n;
}

} // namespace reelsift::test
