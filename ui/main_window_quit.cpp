// The main window's end: the questions before unsent edits are discarded or a
// write is cut short, the program's own end, and the end on a signal.

#include "main_window.h"

#include "message_box.h"

#include <QApplication>

namespace {

const char* const kQuitQuestion =
    QT_TRANSLATE_NOOP("CStartTimerDlg", "Změny v řádcích %1 nebyly zapsány do jednotky.\nUkončit program a změny zahodit?");
const char* const kWriteRunningQuestion =
    QT_TRANSLATE_NOOP("CStartTimerDlg", "Zápis do jednotky ještě probíhá. Ukončit a nechat jednotku zapsanou jen zčásti?");

}  // namespace

void CStartTimerDlg::done(int r)
{
    if (!m_ending) {
        if (m_job == CUnitWorker::Job::Write) {
            // Cut short, a write leaves the unit half-written: ask, and on
            // "Ne" let it finish and end then.
            if (m_quitAfterWrite)
                return;  // asked already; the write is finishing
            const bool quitNow = AskYesNo(this, tr(kWriteRunningQuestion));
            if (m_ending)
                return;  // the write failed meanwhile and ended the window
            if (!quitNow && Locked()) {
                m_quitAfterWrite = true;
                return;
            }
        } else if ((!Locked() || m_job == CUnitWorker::Job::Recheck) && !ConfirmDiscard(kQuitQuestion)) {
            // During a read nothing is unsent yet: the user stops it. A
            // recheck of a unit back on the cable reads with edits unsent.
            return;
        }
        m_ending = true;
    }
    StopClockRow();
    EndJob();
    QDialog::done(r);
    m_worker.Shutdown();
}

void CStartTimerDlg::EndWindow(int r)
{
    m_ending = true;
    done(r);
}

void CStartTimerDlg::OnTerminationSignal(int)
{
    if (m_ending)
        return;
    m_ending = true;
    // Whatever is open over the window (a menu, a message, the port dialog)
    // goes first; each nested loop then returns to code that sees m_ending.
    for (int guard = 0; guard < 16; ++guard) {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
            continue;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == this)
            break;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->done(QDialog::Rejected);
        else
            modal->close();
    }
    done(QDialog::Rejected);
}

bool CStartTimerDlg::ConfirmDiscard(const char* question)
{
    return AskAboutEdits(question).value_or(true);
}

std::optional<bool> CStartTimerDlg::AskAboutEdits(const char* question)
{
    const QStringList rows = RowNames(&WindowRow::Edited);
    if (rows.isEmpty())
        return std::nullopt;
    return AskYesNo(this, tr(question).arg(rows.join(QStringLiteral(", "))));
}
