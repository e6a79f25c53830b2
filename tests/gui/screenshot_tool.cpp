// Takes screenshots of the window as a user sees it: at start, during a scan of a large demo
// image, after it with the completion box, with a row selected and its thumbnail, and the guide.
// Run under a real (virtual) display: scripts/screenshots does that with xvfb-run.
//   reelsift_screenshots OUT_DIR IMAGE
#include <cstdio>
#include <functional>
#include <memory>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "demo_generator.h"
#include "item_table_model.h"
#include "main_window.h"
#include "qt_prompts.h"
#include "results_table.h"
#include "startup.h"

namespace {

using namespace reelsift;

QString out_dir;

// The screen, or the part of it where `window` stands.
void shoot(const char* name, QWidget* window = nullptr) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QString path = QDir(out_dir).filePath(QString::fromLatin1(name));
    const QRect area = window ? window->frameGeometry() : QRect(0, 0, -1, -1);
    const bool ok =
        screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(path);
    std::fprintf(stderr, "%s %s\n", ok ? "saved" : "could not save", qPrintable(path));
}

// Prompts that answer the file dialog with the demo image and let the boxes be real ones.
class ShotPrompts : public QtPrompts {
public:
    explicit ShotPrompts(QString image) : image_(std::move(image)) {}
    QString open_file(QWidget*, const QString&, const QString&) override { return image_; }

private:
    QString image_;
};

// Calls `step` every `ms` until it returns true.
void poll(int ms, std::function<bool()> step) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        if (step()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(ms);
}

// The window at its smallest and at its default size, as a list and as thumbnails; then the
// guide.
void at_sizes(QWidget& window) {
    auto* grid_button = window.findChild<QPushButton*>("btn_view_grid");
    auto* list_button = window.findChild<QPushButton*>("btn_view_list");
    window.resize(1024, 700);
    QTimer::singleShot(800, &window, [&window, grid_button, list_button] {
        shoot("6-selected-row-1024x700.png", &window);
        window.resize(1280, 800);
        grid_button->click();
        QTimer::singleShot(4000, &window, [&window, list_button] {
            shoot("7-thumbnails-1280x800.png", &window);
            window.resize(1024, 700);
            QTimer::singleShot(3000, &window, [&window, list_button] {
                shoot("8-thumbnails-1024x700.png", &window);
                list_button->click();
                window.resize(1280, 800);
                dynamic_cast<MainAppGUI&>(window)._show_help_guide();
                QTimer::singleShot(800, [] {
                    shoot("9-guide.png");
                    QCoreApplication::exit(0);
                });
            });
        });
    });
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: reelsift_screenshots OUT_DIR IMAGE\n");
        return 2;
    }
    out_dir = QString::fromLocal8Bit(argv[1]);
    const QString image = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(out_dir);

    StartupHooks hooks;
    hooks.make_prompts = [image] { return std::make_unique<ShotPrompts>(image); };
    hooks.window_ready = [](MainAppGUI& window) {
        QTimer::singleShot(1500, &window, [&window] {
            shoot("1-start-1280x800.png", &window);
            window._browse_image_file();
            window.findChild<QPushButton*>("btn_start")->click();
            QTimer::singleShot(250, &window, [&window] {
                shoot("2-during-scan.png");
                poll(100, [&window] {
                    QWidget* box = QApplication::activeModalWidget();
                    if (!box)
                        return false;
                    QTimer::singleShot(500, box, [box, &window] {
                        shoot("3-finished-box.png");
                        box->close();
                        QTimer::singleShot(300, &window, [&window] {
                            shoot("4-after-scan.png", &window);
                            dynamic_cast<ResultsTable*>(
                                window.findChild<QAbstractItemView*>("tree"))
                                ->selectRow(0);
                            QTimer::singleShot(2500, &window, [&window] {
                                shoot("5-selected-row-1280x800.png", &window);
                                at_sizes(window);
                            });
                        });
                    });
                    return true;
                });
            });
        });
    };
    run_reelsift(argc, argv, hooks);
}
