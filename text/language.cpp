#include "language.h"
#include "language_system.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>

namespace {

const char* const kSourceLanguage = "cs";
// For the languages Tiklo is not translated to.
const char* const kFallbackLanguage = "en";

// "en" of "en_GB.UTF-8@euro"; empty for C and POSIX.
QString LanguageOf(const QString& localeName)
{
    QString name = localeName.section(u'.', 0, 0).section(u'@', 0, 0);
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX"))
        return {};
    return name.section(u'_', 0, 0).section(u'-', 0, 0).toLower();
}

}  // namespace

QString SessionLocaleName()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return value;
    }
    return SystemLocaleName();
}

QString UiLanguage(const QString& localeName, const QStringList& translated)
{
    const QString language = LanguageOf(localeName);
    if (translated.contains(language))
        return language;
    // Czech is the source; Slovak readers read it as easily as their own,
    // and a session without a language has always had it. Everyone else
    // reads English more likely than Czech.
    if (language.isEmpty() || language == QLatin1String(kSourceLanguage) || language == QLatin1String("sk") ||
        !translated.contains(QLatin1String(kFallbackLanguage)))
        return QString::fromLatin1(kSourceLanguage);
    return QString::fromLatin1(kFallbackLanguage);
}

void PreferCzechFormats(const QString& localeName)
{
    // Qt's own dialogs (the file dialog's sizes and dates) take the formats
    // of the system locale, which Qt reads from these variables.
    if (LanguageOf(localeName).isEmpty())
        qputenv("LC_ALL", "cs_CZ.UTF-8");
}

QString ProgramDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return RunningProgramDir();
}

QString CTranslations::Load(const QString& dir, const QString& localeName)
{
    m_translators.clear();
    QStringList translated;
    for (const QString& file : QDir(dir).entryList({QStringLiteral("tiklo_*.qm")}, QDir::Files))
        translated << file.mid(6).chopped(3);
    m_language = UiLanguage(localeName, translated);
    m_noLocale = LanguageOf(localeName).isEmpty();

    auto tiklo = std::make_unique<QTranslator>();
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
    for (auto it = m_translators.rbegin(); it != m_translators.rend(); ++it) {
        const QString text = (*it)->translate(context, source);
        if (!text.isEmpty())
            return text;
    }
    return QString::fromUtf8(source);
}

const CTranslations& ProgramTranslations()
{
    static const CTranslations translations = [] {
        CTranslations loaded;
        loaded.Load(TranslationsDir(ProgramDir()));
        return loaded;
    }();
    return translations;
}
