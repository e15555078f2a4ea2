// The main window's schedule files: the rows saved to a file, and a file
// loaded into the seven start rows as unsent edits (written by "Nastav" like
// any edit), both from the context menu. Also where the wire trace is handed
// on to the port dialog's probe and the worker.

#include "main_window.h"

#include "cause_text.h"
#include "message_box.h"
#include "port_map.h"
#include "schedule_file.h"

#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QTimeEdit>

namespace {

const char* const kSaveEntryText = QT_TRANSLATE_NOOP("CStartTimerDlg", "&Uložit rozvrh…");
const char* const kOpenEntryText = QT_TRANSLATE_NOOP("CStartTimerDlg", "&Načíst rozvrh…");
const char* const kSaveCaption = QT_TRANSLATE_NOOP("CStartTimerDlg", "Uložit rozvrh");
const char* const kOpenCaption = QT_TRANSLATE_NOOP("CStartTimerDlg", "Načíst rozvrh");
const char* const kFileFilter = QT_TRANSLATE_NOOP("CStartTimerDlg", "Rozvrh Tiklo (*.json)");
const char* const kAnyFileFilter = QT_TRANSLATE_NOOP("CStartTimerDlg", "Všechny soubory (*)");
const char* const kDefaultFileName = QT_TRANSLATE_NOOP("CStartTimerDlg", "rozvrh.json");
const char* const kInvalidStartsText =
    QT_TRANSLATE_NOOP("CStartTimerDlg", "Tyto řádky nemají platnou hodnotu, protože jednotka poslala neplatné datum nebo čas: %1.\n"
    "Nastavte je a uložte rozvrh znovu. Nic nebylo uloženo.");
const char* const kSaveFailedText = QT_TRANSLATE_NOOP("CStartTimerDlg", "Rozvrh nebyl uložen.\n%1");
const char* const kOpenFailedText = QT_TRANSLATE_NOOP("CStartTimerDlg", "Rozvrh nebyl načten, řádky zůstaly beze změny.\n%1");
const char* const kReplaceQuestion =
    QT_TRANSLATE_NOOP("CStartTimerDlg", "Změny v řádcích %1 nebyly zapsány do jednotky.\nNahradit je rozvrhem ze souboru?");

}  // namespace

void CStartTimerDlg::SetWireTrace(CWireTrace* trace)
{
    m_worker.SetWireTrace(trace);
}

void CStartTimerDlg::AddScheduleMenuEntries()
{
    if (!m_sysMenu)
        m_sysMenu = new QMenu(this);
    QAction* first = m_sysMenu->actions().value(0);
    QAction* save = new QAction(tr(kSaveEntryText), m_sysMenu);
    QAction* open = new QAction(tr(kOpenEntryText), m_sysMenu);
    m_sysMenu->insertActions(first, {save, open});
    if (first)
        m_sysMenu->insertSeparator(first);
    connect(save, &QAction::triggered, this, &CStartTimerDlg::OnSaveScheduleFile);
    connect(open, &QAction::triggered, this, &CStartTimerDlg::OnOpenScheduleFile);
    connect(m_sysMenu, &QMenu::aboutToShow, this, [this, save, open] {
        const bool allowed = ScheduleFilesAllowed();
        save->setEnabled(allowed);
        open->setEnabled(allowed);
    });
}

bool CStartTimerDlg::ScheduleFilesAllowed() const
{
    return m_readOnce && !Locked() && !m_ending;
}

QString CStartTimerDlg::ChooseScheduleFile(ScheduleFileAction action)
{
    const QString suggestion =
        m_lastScheduleFile.isEmpty() ? QDir::home().filePath(tr(kDefaultFileName)) : m_lastScheduleFile;
    if (m_chooseScheduleFile)
        return m_chooseScheduleFile(action, suggestion);

    const bool save = action == ScheduleFileAction::Save;
    QFileDialog dialog(this, tr(save ? kSaveCaption : kOpenCaption));
    dialog.setNameFilters({tr(kFileFilter), tr(kAnyFileFilter)});
    if (save) {
        // The dialog asks before it replaces an existing file.
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("json"));
        dialog.selectFile(suggestion);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setDirectory(QFileInfo(suggestion).absolutePath());
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles().value(0);
}

void CStartTimerDlg::OnSaveScheduleFile()
{
    if (!ScheduleFilesAllowed())
        return;
    // A start row that keeps the picker's old value in place of what the unit
    // sent has no time to save. The clock row is only a record: an invalid
    // one is left out of the file.
    const QStringList invalid = RowNames(&WindowRow::Invalid, false);
    if (!invalid.isEmpty()) {
        ShowMessage(this, tr(kInvalidStartsText).arg(invalid.join(QStringLiteral(", "))),
                    MsgIcon::Warning);
        return;
    }
    const QString path = ChooseScheduleFile(ScheduleFileAction::Save);
    if (path.isEmpty() || m_ending)
        return;

    std::array<DeviceTimestamp, kRowCount> rows;
    for (int row = 0; row < kRowCount; ++row)
        rows[static_cast<size_t>(row)] = RowValue(row);
    CSchedule schedule = ScheduleFromRows(rows, m_portPath);
    if (RowInvalid(ROW_CLOCK))
        schedule.clock.reset();
    CScheduleError error;
    if (!SaveScheduleFile(path, schedule, error)) {
        ShowMessage(this, tr(kSaveFailedText).arg(ScheduleErrorText(error)), MsgIcon::Warning);
        return;
    }
    m_lastScheduleFile = path;
    SetStatusText(StatusField::Activity,
                  tr("Uloženo do %1 %2").arg(QFileInfo(path).fileName(), TimeOfDayNow()));
}

void CStartTimerDlg::OnOpenScheduleFile()
{
    if (!ScheduleFilesAllowed())
        return;
    const QString path = ChooseScheduleFile(ScheduleFileAction::Open);
    if (path.isEmpty() || m_ending)
        return;
    CSchedule schedule;
    CScheduleError error;
    if (!LoadScheduleFile(path, schedule, error)) {
        ShowMessage(this, tr(kOpenFailedText).arg(ScheduleErrorText(error)), MsgIcon::Warning);
        return;
    }
    // The file replaces the start rows: edits not yet written would be lost.
    // Only the start rows: the clock row is no part of what a file loads.
    const QStringList edited = RowNames(&WindowRow::Edited, false);
    if (!edited.isEmpty() &&
        !AskYesNo(this, tr(kReplaceQuestion).arg(edited.join(QStringLiteral(", ")))))
        return;
    if (m_ending)
        return;

    // Every loaded row counts as the user's edit, also where it equals what
    // the unit holds: none of them has been written yet.
    m_settingRows = true;
    for (int row = 0; row < kSlotCount; ++row) {
        const DeviceTimestamp& ts = schedule.starts[static_cast<size_t>(row)];
        DateCtrl(row)->setDate(QDate(ts.year, ts.month, ts.day));
        TimeCtrl(row)->setTime(QTime(ts.hour, ts.minute, ts.second));
    }
    m_settingRows = false;
    for (int row = 0; row < kSlotCount; ++row) {
        m_rows.Fill(row);
        UpdateRowMarks(row);
    }
    m_lastScheduleFile = path;
    SetStatusText(StatusField::Activity, tr("Načteno z %1 %2, nezapsáno")
                                             .arg(QFileInfo(path).fileName(), TimeOfDayNow()));
}
