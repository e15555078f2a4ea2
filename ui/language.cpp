/*
 * Chooses the language of the texts from a locale name and the tiklo_*.qm files found, then loads,
 * installs and queries the translators. Load fills the members that Install and Translate read, so
 * it comes first. Translate asks the loaded translators directly, so it works without Install.
 */
#include "language.h"
#include "language_system.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>

namespace {

const char* const kSourceLanguage = "cs";

// "en" of "en_GB.UTF-8@euro"; empty for C and POSIX.
QString LanguageOf(const QString& localeName)
{
    // Codeset and modifier are cut first, so "C.UTF-8" becomes "C" and counts as no language.
    QString name = localeName.section(u'.', 0, 0).section(u'@', 0, 0);
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX"))
        return {};
    // Both separators are handled: "cs_CZ" and "cs-CZ" each give "cs".
    return name.section(u'_', 0, 0).section(u'-', 0, 0).toLower();
}

}  // namespace

QString SessionLocaleName()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        // A variable set to an empty string counts as unset, and the next one is tried.
        if (!value.isEmpty())
            return value;
    }
    return SystemLocaleName();
}

QString UiLanguage(const QString& localeName, const QStringList& translated)
{
    const QString language = LanguageOf(localeName);
    return translated.contains(language) ? language : QString::fromLatin1(kSourceLanguage);
}

QString ProgramDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return RunningProgramDir();
}

QString CTranslations::Load(const QString& dir, const QString& localeName)
{
    // Destroying a QTranslator also removes it from the application, so a repeated Load needs
    // Install again.
    m_translators.clear();
    QStringList translated;
    // "tiklo_en.qm" loses its 6-character prefix and 3-character suffix, leaving "en".
    for (const QString& file : QDir(dir).entryList({QStringLiteral("tiklo_*.qm")}, QDir::Files))
        translated << file.mid(6).chopped(3);
    m_language = UiLanguage(localeName, translated);
    m_noLocale = LanguageOf(localeName).isEmpty();

    auto tiklo = std::make_unique<QTranslator>();
    // A file that fails to load is left out; its texts then stay in the source language.
    if (tiklo->load(QStringLiteral("tiklo_") + m_language, dir))
        m_translators.push_back(std::move(tiklo));
    if (m_language != QLatin1String("en")) {
        auto qt = std::make_unique<QTranslator>();
        // Beside Tiklo's own where a folder carries both (Windows), else Qt's.
        const QString qtName = QStringLiteral("qtbase_") + m_language;
        if (qt->load(qtName, dir) || qt->load(qtName, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            m_translators.push_back(std::move(qt));
    }
    return m_language;
}

void CTranslations::Install() const
{
    // Dates and numbers keep the session's formats; a locale without any
    // (C) takes the Czech ones, as it takes the Czech texts.
    if (m_noLocale)
        QLocale::setDefault(QLocale(QLocale::Czech, QLocale::Czechia));
    for (const auto& translator : m_translators)
        QCoreApplication::installTranslator(translator.get());
}

QString CTranslations::Translate(const char* context, const char* source) const
{
    // Last loaded is asked first, the order Qt itself uses for installed translators.
    for (auto it = m_translators.rbegin(); it != m_translators.rend(); ++it) {
        const QString text = (*it)->translate(context, source);
        if (!text.isEmpty())
            return text;
    }
    return QString::fromUtf8(source);
}
