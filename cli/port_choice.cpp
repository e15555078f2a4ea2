/*
 * Finds usable serial ports, turns typed text into a device path, remembers the last port and
 * explains a failed open in Czech. Listing tries each port by opening and locking it for a moment,
 * whereas ResolvePortText only works out a path, so a path it returns may still fail to open.
 * OpenFailureText then reads the reason from the link that failed.
 */
#include "port_choice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kByIdFolder = QStringLiteral("/dev/serial/by-id");

// Opens without setting anything up, takes the lock and lets go again.
bool CanOpenUntouched(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port
    // from becoming the program's controlling terminal.
    const CUniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid() || !::isatty(fd.Get()))
        return false;
    // LOCK_NB makes a port locked elsewhere fail at once instead of waiting. The lock is advisory,
    // so it reveals only programs that take it as well.
    return ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0;  // released with the descriptor
}

std::string StablePath(const std::string& path)
{
    // Links are resolved on both sides so that the real devices are compared. The result is empty
    // when the path does not exist, and the test in the loop keeps that from matching a broken
    // link.
    const QString device = QFileInfo(QString::fromStdString(path)).canonicalFilePath();
    const QDir byId(kByIdFolder);
    // QDir::System is needed because the links lead to device nodes, which are not regular files.
    // Sorting by name makes the choice repeatable when several links lead to one device.
    for (const QFileInfo& link : byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!device.isEmpty() && link.canonicalFilePath() == device)
            return link.absoluteFilePath().toStdString();
    }
    return {};
}

QString OwningGroup(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return {};
    struct group grp {};
    struct group* found = nullptr;
    std::vector<char> buffer(4096);
    // An entry too large for the buffer fails and is treated like an unknown group. The name found
    // points into the buffer, so it is copied into a QString before returning.
    if (::getgrgid_r(st.st_gid, &grp, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return QString::fromLocal8Bit(found->gr_name);
}

const QString kOrganisation = QStringLiteral("Tiklo");
const QString kApplication = QStringLiteral("tiklo");
const QString kLastPortKey = QStringLiteral("port/last");

}  // namespace

std::vector<CListedPort> ListUsablePorts()
{
    std::vector<CListedPort> usable;
    for (CPortEntry& entry : EnumerateSystemPorts()) {
        if (CanOpenUntouched(entry.path)) {
            // Worked out before the entry is moved from in the next line, since it needs
            // entry.path.
            std::string stable = StablePath(entry.path);
            usable.push_back({std::move(entry), std::move(stable)});
        }
    }
    return usable;
}

bool ResolvePortText(const QString& text, std::string& path, QString& error)
{
    const QString typed = text.trimmed();
    // Takes "3", "com3" and "COM3" as the number 3. The limit of nine digits keeps toInt within
    // range; a longer number is treated as a device name.
    static const QRegularExpression numbered(QStringLiteral("^(?:com)?([0-9]{1,9})$"),
                                             QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch m = numbered.match(typed); m.hasMatch()) {
        const int number = m.captured(1).toInt();
        for (const CPortEntry& entry : EnumerateSystemPorts()) {
            if (entry.number == number) {
                path = entry.path;
                return true;
            }
        }
        error = QStringLiteral("com%1: Takové zařízení neexistuje.").arg(number);
        return false;
    }
    if (typed.isEmpty()) {
        error = QStringLiteral("Port není zadán.");
        return false;
    }
    // A bare name is taken as a device: "ttyUSB0" becomes "/dev/ttyUSB0". Whether it exists is not
    // checked here.
    const QString full = typed.startsWith(u'/') ? typed : QStringLiteral("/dev/") + typed;
    path = QFile::encodeName(full).toStdString();
    return true;
}

std::optional<std::string> RememberedPort()
{
    const QSettings settings(kOrganisation, kApplication);
    const QString path = settings.value(kLastPortKey).toString();
    // A missing setting and an empty one both mean that no port is remembered.
    if (path.isEmpty())
        return std::nullopt;
    return QFile::encodeName(path).toStdString();
}

void RememberPort(const std::string& path)
{
    // Pseudo-terminals are not remembered, because their numbers are handed out anew and a later
    // one may belong to something else.
    if (path.starts_with("/dev/pts/"))
        return;
    QSettings settings(kOrganisation, kApplication);
    settings.setValue(kLastPortKey, QFile::decodeName(QByteArray::fromStdString(path)));
}

QString OpenFailureText(const CSerialLink& link, const std::string& path)
{
    switch (link.LastOpenError()) {
    case OpenError::None:
        break;
    case OpenError::AccessDenied: {
        QString group = OwningGroup(path);
        // When the group is unknown or is root, joining it is no useful advice, so the usual group
        // for serial ports is named instead.
        if (group.isEmpty() || group == QLatin1String("root"))
            group = QStringLiteral("dialout");
        return QStringLiteral("Přístup k portu byl odepřen: uživatel musí patřit do skupiny „%1“, "
                              "která zařízení vlastní, a znovu se přihlásit.")
            .arg(group);
    }
    case OpenError::InUse:
        return QStringLiteral("Port používá jiný program.");
    case OpenError::NoDevice:
        return QStringLiteral("Takové zařízení neexistuje.");
    case OpenError::NotTerminal:
        return QStringLiteral("Zařízení není sériový port.");
    case OpenError::Other:
        // The system's own reason is added only when an error number was kept; 0 would produce a
        // text that speaks of success.
        if (link.LastOpenErrno() != 0)
            return QStringLiteral("Port se nepodařilo otevřít (%1).")
                .arg(QString::fromLocal8Bit(std::strerror(link.LastOpenErrno())));
        return QStringLiteral("Port se nepodařilo otevřít.");
    }
    return {};
}
