/*
 * Wraps event delivery so that an exception from a handler is printed to stderr and the event loop
 * goes on. On construction it also looks for Qt's Spanish texts in several directories. The
 * printed line names the exception's type, demangled where the C++ ABI header exists.
 */
#include "application.h"

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define REELSIFT_HAS_CXXABI 1
#endif

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <typeinfo>

#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace reelsift {

namespace {

std::string current_exception_type() {
#ifdef REELSIFT_HAS_CXXABI
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
        int status = 0;
        // The demangler allocates with malloc, hence std::free; if it fails, the mangled name is
        // returned.
        std::unique_ptr<char, void (*)(void*)> name(
            abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
        return status == 0 && name ? name.get() : type->name();
    }
#endif
    return "unknown exception";
}

} // namespace

// Call it only while an exception is being handled: with none, the bare throw calls
// std::terminate.
void report_current_exception(const char* prefix) {
    const std::string type = current_exception_type();
    try {
        throw;
    } catch (const std::exception& failure) {
        std::cerr << prefix << ": " << type << ": " << failure.what() << std::endl;
    } catch (...) {
        std::cerr << prefix << ": " << type << std::endl;
    }
}

QStringList qt_translation_dirs() {
    const QString program_dir = QCoreApplication::applicationDirPath();
    return {QDir(program_dir).filePath(QStringLiteral("translations")), program_dir,
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

// The first directory that loads wins; false leaves Qt's texts as they were.
bool install_qt_translations(const QStringList& dirs) {
    for (const QString& dir : dirs) {
        auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
        if (translator->load(QStringLiteral("qtbase_es"), dir)) {
            // The application is the parent and deletes it later; a translator that fails to load
            // dies with its unique_ptr.
            QCoreApplication::installTranslator(translator.release());
            return true;
        }
    }
    return false;
}

ReelsiftApplication::ReelsiftApplication(int& argc, char** argv) : QApplication(argc, argv) {
    install_qt_translations(qt_translation_dirs());
}

bool ReelsiftApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        report_current_exception("reelsift: error in an event handler");
        return false;
    }
}

} // namespace reelsift
