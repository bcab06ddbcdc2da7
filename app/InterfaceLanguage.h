#pragma once

#include <QString>

#include <memory>

class QTranslator;

// The language the interface speaks in this run: the program's translation
// for a locale name, when one is compiled in, and beside it the toolkit's own
// translation for the same language, so that file dialogs and standard
// buttons match. Both stay installed on the application while the object lives.
class InterfaceLanguage {
public:
    explicit InterfaceLanguage(const QString& localeName);
    ~InterfaceLanguage();
    InterfaceLanguage(const InterfaceLanguage&) = delete;
    InterfaceLanguage& operator=(const InterfaceLanguage&) = delete;

    // The files loaded, empty when none was found.
    QString programFile() const;
    QString toolkitFile() const;

private:
    std::unique_ptr<QTranslator> program;
    std::unique_ptr<QTranslator> toolkit;
};
