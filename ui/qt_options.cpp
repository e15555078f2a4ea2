#include "qt_options.h"

#include <iterator>

namespace {

// Qt's options that take a value, as QGuiApplication and QApplication read
// them (with one dash or two, the value after a space or '=').
const char* const kWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "qwindowscreen", "style", "stylesheet", "session", "display", "geometry", "title",
    "name",
};
// Qt's options that take none.
const char* const kFlags[] = {"reverse", "nograb", "dograb", "testability", "widgetcount"};

// "style" of "-style", "--style" or "-style=Fusion"; empty for no option.
QString OptionName(const QString& argument, bool& hasValue)
{
    if (!argument.startsWith(u'-') || argument.size() < 2)
        return {};
    QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    const qsizetype equals = name.indexOf(u'=');
    hasValue = equals >= 0;
    return hasValue ? name.left(equals) : name;
}

bool Listed(const QString& name, const char* const* begin, const char* const* end)
{
    for (auto it = begin; it != end; ++it) {
        if (name == QLatin1String(*it))
            return true;
    }
    return false;
}

}  // namespace

QStringList WithoutQtOptions(const QStringList& arguments)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (i == 0 || argument == QLatin1String("--")) {
            // The program's name; after "--" nothing is an option.
            if (i > 0) {
                kept << arguments.mid(i);
                break;
            }
            kept << argument;
            continue;
        }
        bool hasValue = false;
        const QString name = OptionName(argument, hasValue);
        if (Listed(name, std::begin(kWithValue), std::end(kWithValue))) {
            if (!hasValue)
                ++i;  // the value follows
            continue;
        }
        // -qmljsdebugger takes its value after '=' only.
        if ((name == QLatin1String("qmljsdebugger") && hasValue) ||
            (!hasValue && Listed(name, std::begin(kFlags), std::end(kFlags))))
            continue;
        kept << argument;
    }
    return kept;
}
