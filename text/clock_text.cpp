/*
 * Phrases the computer clock's status, an error bound and a count of units. ComputerClockLine
 * builds on ComputerClockNote and adds a sentence where the note is empty; both word their bounds
 * through ErrorBoundText.
 */
#include "clock_text.h"

#include <QCoreApplication>

#include <cmath>

namespace {

class ClockText {
    Q_DECLARE_TR_FUNCTIONS(ClockText)
};

}  // namespace

QString ErrorBoundText(std::chrono::microseconds bound)
{
    // Each step rounds up at the precision it shows: 15200 ms gives "16 s", 1234 ms "1.3 s", 349.2
    // ms "350 ms" and 0.75 ms "0.8 ms".
    const double ms = static_cast<double>(bound.count()) / 1000.0;
    if (ms >= 10000.0)
        return ClockText::tr("%1 s").arg(std::ceil(ms / 1000.0), 0, 'f', 0);
    if (ms >= 1000.0)
        return ClockText::tr("%1 s").arg(std::ceil(ms / 100.0) / 10.0, 0, 'f', 1);
    if (ms >= 1.0)
        return ClockText::tr("%1 ms").arg(std::ceil(ms), 0, 'f', 0);
    return ClockText::tr("%1 ms").arg(std::ceil(ms * 10.0) / 10.0, 0, 'f', 1);
}

QString ComputerClockNote(const ComputerClockStatus& status)
{
    using Sync = ComputerClockStatus::Sync;
    switch (status.sync) {
    case Sync::Unsynchronized:
        if (status.maxError)
            return ClockText::tr("Hodiny počítače nejsou synchronizované (chyba až %1).")
                .arg(ErrorBoundText(*status.maxError));
        return ClockText::tr("Hodiny počítače se nesynchronizují s časovým serverem.");
    case Sync::Synchronized:
        // maxError is read here without a test of its own, so ComputerClockDoubtful may be true
        // only when it is set.
        if (ComputerClockDoubtful(status))
            return ClockText::tr("Hodiny počítače mohou být až o %1 mimo.").arg(ErrorBoundText(*status.maxError));
        return {};
    case Sync::Unknown:
        break;
    }
    if (!status.source.empty())
        return ClockText::tr("Synchronizaci hodin počítače nelze ověřit (časový server %1).")
            .arg(QString::fromStdString(status.source));
    return ClockText::tr("Synchronizaci hodin počítače nelze ověřit.");
}

QString ComputerClockLine(const ComputerClockStatus& status)
{
    // An empty note stands for a synchronised clock that is not doubtful, which the sentences
    // below rely on.
    if (const QString note = ComputerClockNote(status); !note.isEmpty())
        return note;
    if (status.maxError)
        return ClockText::tr("Hodiny počítače jsou synchronizované (chyba až %1).")
            .arg(ErrorBoundText(*status.maxError));
    return ClockText::tr("Hodiny počítače jsou synchronizované.");
}

QString UnitCountText(int n)
{
    if (n == 1)
        return ClockText::tr("1 jednotka");
    // Czech has a separate form for 2 to 4; zero and numbers such as 22 take the last one.
    if (n >= 2 && n <= 4)
        return ClockText::tr("%1 jednotky").arg(n);
    return ClockText::tr("%1 jednotek").arg(n);
}
