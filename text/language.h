#pragma once

#include <QString>
#include <QTranslator>

#include <memory>
#include <vector>

class QCoreApplication;

// The language of the user's texts. Czech is the language of the source
// texts and the default; another language is taken when the session's locale
// asks for it and Tiklo is translated to it (English is).

// The locale the session sets for messages, as the C library picks it:
// LC_ALL, else LC_MESSAGES, else LANG; when none is set, empty on Linux and
// the user's display language on Windows.
QString SessionLocaleName();

// The language (ISO 639 code) for a session whose locale is `localeName`
// ("en_GB.UTF-8", "cs_CZ", "C"), when translations exist for the languages
// `translated`: its own when translated; Czech ("cs") for Czech, Slovak, C,
// POSIX and an unset locale; English for any other language (Czech when no
// English translation is there).
QString UiLanguage(const QString& localeName, const QStringList& translated);

// For a session without a language (C, POSIX, nothing set): makes the
// system locale Czech for Qt, so that Qt's own dialogs show sizes and dates
// in the Czech formats, as the rest of the program does. Call before the
// application object exists; nothing for any other session.
void PreferCzechFormats(const QString& localeName = SessionLocaleName());

// Where the translations of a program in `programDir` lie: installed, and in
// the build tree alike, ../share/tiklo/translations from it on Linux, and
// translations beside it on Windows (with Qt's own).
QString TranslationsDir(const QString& programDir);

// The directory of the running program, also before an application object
// exists.
QString ProgramDir();

// Tiklo's and Qt's own translations for one language.
class CTranslations {
public:
    // Loads what the language of the session (or of `localeName`) needs:
    // tiklo_<language>.qm from `dir` and Qt's qtbase_<language>.qm (from `dir`
    // when it is there, else from Qt's own folder), which translates Qt's own
    // dialogs and menus (nothing for English, the language of Qt's own
    // texts). Returns the language chosen.
    QString Load(const QString& dir, const QString& localeName = SessionLocaleName());

    // Installs the loaded translations into the running application, and for
    // a locale without a language of its own (C, POSIX) makes Czech the
    // default locale, so that dates and times take the Czech formats.
    // Call once the application object exists; the object must outlive it.
    void Install() const;

    // `source` of `context` in the loaded language; for texts needed before
    // the application object exists (the command line's help).
    QString Translate(const char* context, const char* source) const;

    QString Language() const { return m_language; }

private:
    QString m_language;
    bool m_noLocale = false;  // C or POSIX: no language and no formats
    std::vector<std::unique_ptr<QTranslator>> m_translators;
};

// The program's own translations: those of the session's language from
// TranslationsDir(ProgramDir()), loaded on the first call, which may come
// before the application object exists; later calls give the same object.
// tiklo, tiklo-cli and tiklo-unit take their texts from here, and the first
// two install it (Install) once their application object exists.
const CTranslations& ProgramTranslations();
