#include "qt/translations.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>
#include <memory>

#include "platform/user_text.hpp"

namespace vantorel {

namespace {

std::unique_ptr<QTranslator>& installed() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

// Qt's own catalogue: the names of keys in shortcuts, and the texts of Qt's standard dialogs.
std::unique_ptr<QTranslator>& installedQt() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

void installQtCatalogue(const QString& language) {
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(QLocale(language), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator.get()))
        installedQt() = std::move(translator);
}

// QCoreApplication::translate is safe from any thread, so the server's queue may ask too.
std::string translateWithQt(const char* context, const char* source) {
    return QCoreApplication::translate(context, source).toStdString();
}

bool installTranslator(std::unique_ptr<QTranslator> translator) {
    Translations::uninstall();
    if (!QCoreApplication::installTranslator(translator.get())) return false;
    installed() = std::move(translator);
    UserText::install(translateWithQt);
    return true;
}

}  // namespace

QString Translations::install() {
    for (QString language : QLocale::system().uiLanguages()) {
        language.replace(QLatin1Char('-'), QLatin1Char('_'));
        // "de_AT" finds vantorel_de; the C and POSIX locales are English.
        const QString base = language.section(QLatin1Char('_'), 0, 0);
        if (base == QLatin1String("en") || base == QLatin1String("C") || base.isEmpty()) return {};
        for (const QString& candidate : {language, base}) {
            auto translator = std::make_unique<QTranslator>();
            if (translator->load(QStringLiteral(":/i18n/vantorel_") + candidate) &&
                installTranslator(std::move(translator))) {
                installQtCatalogue(candidate);
                return candidate;
            }
        }
    }
    return {};
}

bool Translations::installFileForTesting(const QString& path) {
    auto translator = std::make_unique<QTranslator>();
    return translator->load(path) && installTranslator(std::move(translator));
}

void Translations::uninstall() {
    UserText::install(nullptr);
    for (auto* translator : {&installed(), &installedQt()}) {
        if (*translator) {
            QCoreApplication::removeTranslator(translator->get());
            translator->reset();
        }
    }
}

bool Translations::keyNamesInLanguage() {
    return !installed() || installedQt();
}

}  // namespace vantorel
