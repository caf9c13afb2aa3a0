#include "qt/translations.hpp"

#include <QCoreApplication>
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
                installTranslator(std::move(translator)))
                return candidate;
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
    if (auto& translator = installed()) {
        QCoreApplication::removeTranslator(translator.get());
        translator.reset();
    }
}

}  // namespace vantorel
