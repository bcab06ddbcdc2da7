#include "app/InterfaceLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

// The language of the built-in interface texts.
const QString builtInTextsLocale = QStringLiteral("zh_CN");

// Loads `name` from `folder`, shortening a locale name such as en_US to en,
// and installs it; gives nothing back when no file fits.
std::unique_ptr<QTranslator> installed(const QString& name, const QString& folder)
{
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(name, folder))
        return nullptr;
    QCoreApplication::installTranslator(translator.get());
    return translator;
}

} // namespace

InterfaceLanguage::InterfaceLanguage(const QString& localeName)
    : program(installed(QStringLiteral("tandrel_") + localeName, QStringLiteral(":/translations")))
{
    // Without a translation the built-in Chinese texts show, and the toolkit's
    // dialogs should speak Chinese with them rather than fall back to English.
    const QString toolkitLocale = program ? localeName : builtInTextsLocale;
    toolkit = installed(QStringLiteral("qtbase_") + toolkitLocale,
                        QLibraryInfo::location(QLibraryInfo::TranslationsPath));
}

// The translators take themselves off the application when destroyed.
InterfaceLanguage::~InterfaceLanguage() = default;

QString InterfaceLanguage::programFile() const
{
    return program ? program->filePath() : QString();
}

QString InterfaceLanguage::toolkitFile() const
{
    return toolkit ? toolkit->filePath() : QString();
}
