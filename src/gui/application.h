// The program's QApplication: an exception that escapes an event handler or a timer callback
// is written to standard error and the event loop goes on.
#pragma once

#include <QApplication>

namespace reelsift {

class ReelsiftApplication : public QApplication {
public:
    ReelsiftApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Writes "<prefix>: <type>: <message>" for the exception in flight to standard error.
void report_current_exception(const char* prefix);

} // namespace reelsift
