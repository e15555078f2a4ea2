/*
 * Turns a recorded cause, a port's status or a schedule file's error, into one line for the user.
 * PortCauseText switches on the open error and hands denied access to CauseText::AccessDenied.
 * ScheduleErrorText has CauseText::Schedule phrase the error kind, then puts the file's name in
 * front. An empty result means there is nothing to report. No state is kept between calls, and the
 * strings go through CauseText's tr, so a translation is looked up at each call.
 */
#include "cause_text.h"

#include "system_text.h"

#include <QCoreApplication>

namespace {

// The name given to the macro is the context under which tr looks strings up, so changing it would
// cut them off from existing translations. The macro leaves the access private after it, hence the
// public label that follows.
class CauseText {
    Q_DECLARE_TR_FUNCTIONS(CauseText)

public:
    static QString AccessDenied(const CDeviceAccess& access);
    static QString Quoted(const QString& text) { return tr("„%1“").arg(text); }
    // Text is quoted and other values stay bare, so a version written as text shows as „1“ and the
    // number 1 as plain 1.
    static QString Value(const CScheduleError& error) { return error.valueIsText ? Quoted(error.value) : error.value; }
    static QString Schedule(const CScheduleError& error);
    // Why a schedule file failed: in our words where the cause is known.
    static QString Why(const CScheduleError& error)
    {
        // An empty string means that there are no words for this cause; the system's own message
        // is then shown instead.
        const QString words = SystemCauseText(error.cause);
        return words.isEmpty() ? error.system : words;
    }
};

QString CauseText::AccessDenied(const CDeviceAccess& access)
{
    const QString name = QString::fromStdString(access.name);
    switch (access.kind) {
    case CDeviceAccess::Kind::Group:
        return tr("Přístup k portu byl odepřen: uživatel musí patřit do skupiny „%1“, která zařízení vlastní, "
                  "a znovu se přihlásit.")
            .arg(name);
    case CDeviceAccess::Kind::Owner:
        return tr("Přístup k portu byl odepřen: zařízení smí používat jen jeho vlastník (%1); změnit to může "
                  "pravidlo udev nebo správce systému.")
            .arg(name);
    // No name is used for these two kinds: both get the general sentence below the switch.
    case CDeviceAccess::Kind::Unknown:
    case CDeviceAccess::Kind::Everyone:
        break;
    }
    return tr("Přístup k portu byl odepřen.");
}

QString CauseText::Schedule(const CScheduleError& error)
{
    using Kind = CScheduleError::Kind;
    const QString isoFormat = tr("RRRR-MM-DDTHH:MM:SS");
    switch (error.kind) {
    case Kind::None:
        return {};
    case Kind::CannotOpen:
        return tr("soubor nelze otevřít (%1)").arg(Why(error));
    case Kind::CannotRead:
        return tr("soubor nelze přečíst (%1)").arg(Why(error));
    case Kind::CannotSave:
        return tr("rozvrh nelze uložit (%1)").arg(Why(error));
    case Kind::TooLarge:
        return tr("soubor je větší než %1 KiB").arg(kMaxScheduleFileSize / 1024);
    case Kind::NotJson:
        return tr("není platný JSON (řádek %1, sloupec %2)").arg(error.line).arg(error.column);
    case Kind::NotObject:
        return tr("není rozvrh (očekáván objekt JSON)");
    case Kind::MissingKey:
        return tr("chybí klíč %1").arg(Quoted(error.key));
    case Kind::DuplicateKey:
        return tr("klíč %1 je uveden dvakrát (řádek %2, sloupec %3)").arg(Quoted(error.key)).arg(error.line).arg(error.column);
    case Kind::WrongFormat:
        return tr("„format“ je %1, má být %2").arg(Value(error), Quoted(QLatin1String(kScheduleFormat)));
    case Kind::WrongVersion:
        return tr("nepodporovaná verze („version“ je %1, známa je jen %2)").arg(Value(error)).arg(kScheduleVersion);
    case Kind::PortNotText:
        return tr("„port“ je %1, má být text").arg(Value(error));
    case Kind::BadClock:
        return tr("„clock“ je %1, není platné datum a čas (%2)").arg(Value(error), isoFormat);
    case Kind::StartsNotArray:
        return tr("„starts“ je %1, má být pole sedmi časů").arg(Value(error));
    case Kind::StartsCount:
        return tr("počet časů v „starts“ je %1, má být %2").arg(error.count).arg(kSlotCount);
    // Here count is the zero-based index of the bad entry, while for StartsCount it is the number
    // of entries found. A count of 2 reads as starts[2] (Start 3).
    case Kind::BadStart:
        return tr("starts[%1] (Start %2) je %3, není platné datum a čas (%4)")
            .arg(error.count)
            .arg(error.count + 1)
            .arg(Value(error), isoFormat);
    }
    // A kind without a case of its own would end here, and ScheduleErrorText would pass the empty
    // text on as if there were no error.
    return {};
}

}  // namespace

QString HeldBackText()
{
#ifdef _WIN32
    return CauseText::tr("Převodník USB zdržuje odpovědi jednotky (časovač latence), a tak nastavení trvá déle. "
                         "Zkraťte jej ve Správci zařízení: port, Vlastnosti, Nastavení portu, Upřesnit, "
                         "Časovač latence 1 ms.");
#else
    return CauseText::tr("Převodník USB zdržuje odpovědi jednotky (časovač latence), a tak nastavení trvá déle. "
                         "Ovladač nedovolil jej zkrátit; zkraťte jej v nastavení ovladače (např. latency_timer "
                         "v /sys/bus/usb-serial/devices/) na 1 ms.");
#endif
}

QString PortRefusedText()
{
    return CauseText::tr("Tento port nelze použít!");
}

QString PortCauseText(const CPortStatus& status)
{
    // Silence counts only once the port has opened; with an open error, that error is the cause
    // told.
    if (status.unitSilent && status.error == OpenError::None)
        return CauseText::tr("Jednotka na portu neodpověděla.");
    switch (status.error) {
    case OpenError::None:
        break;
    case OpenError::AccessDenied:
        return CauseText::AccessDenied(status.access);
    case OpenError::InUse:
        // The holder is optional: without it the sentence names no program.
        if (status.holder)
            return CauseText::tr("Port používá jiný program (%1, PID %2).")
                .arg(QString::fromStdString(status.holder->name))
                .arg(status.holder->pid);
        return CauseText::tr("Port používá jiný program.");
    case OpenError::NoDevice:
        return CauseText::tr("Takové zařízení neexistuje.");
    case OpenError::NotTerminal:
        return CauseText::tr("Zařízení není sériový port.");
    case OpenError::Other:
        // Zero means that no system error was recorded, so there is nothing to put in the
        // brackets.
        if (status.err != 0)
            return CauseText::tr("Port se nepodařilo otevřít (%1).").arg(SystemErrorWords(status.err));
        return CauseText::tr("Port se nepodařilo otevřít.");
    }
    return {};
}

QString ScheduleErrorText(const CScheduleError& error)
{
    const QString text = CauseText::Schedule(error);
    // Without this test an error of kind None that carries a file name would come out as the name
    // and a bare colon.
    if (error.file.isEmpty() || text.isEmpty())
        return text;
    const QString name = error.file == QLatin1String("-") ? CauseText::tr("standardní vstup") : error.file;
    // Both values go into one arg call, which fills the markers in a single pass, so a "%2" within
    // a file name stays as it is.
    return CauseText::tr("%1: %2").arg(name, text);
}
