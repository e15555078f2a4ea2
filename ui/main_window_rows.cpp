// The main window's rows: what the pickers take into the row model, the
// values the unit reported, the clock row's ticks, and how each row shows its
// state (bold label, tooltips, the invalid value's mark and colours, and the
// same for assistive technology).

#include "main_window.h"

#include "clock_sync.h"

#include <QDateEdit>
#include <QLabel>
#include <QStyle>
#include <QTimeEdit>

#include <utility>

namespace {

const char* const kInvalidPickerTip = QT_TRANSLATE_NOOP("CStartTimerDlg", "Jednotka poslala neplatnou hodnotu „%1“. Nastavte ji.");
const char* const kImpossibleDateTip = QT_TRANSLATE_NOOP("CStartTimerDlg", "Datum „%1“ neexistuje. Nastavte platné datum.");

// Parts of a description as sentences: each ends with a full stop (or the
// mark it has), so that a screen reader pauses between them.
QString JoinSentences(QStringList parts)
{
    parts.removeAll(QString());
    for (QString& part : parts) {
        part = part.trimmed();
        if (!part.isEmpty() && !QStringLiteral(".!?…").contains(part.back()))
            part += u'.';
    }
    return parts.join(u' ');
}

}  // namespace

QString CStartTimerDlg::RowName(int row)
{
    if (row == ROW_CLOCK)
        return tr("Aktuální čas");
    return tr("Start %1").arg(row + 1);
}

void CStartTimerDlg::BuildRowAccess()
{
    // Every picker is named by its row and kind; the row's label is the date
    // picker's buddy. An invalid value is also marked by an icon beside the
    // row, not by colour alone; the icon is looked up when a row first needs
    // it (ShowRowState), as finding it in the icon theme holds up the start.
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    for (int row = 0; row < kRowCount; ++row) {
        const auto i = static_cast<size_t>(row);
        QLabel* label = m_rowLabel[i];
        label->setBuddy(m_dateCtrl[i]);
        const QString name = label->text().endsWith(u':') ? label->text().chopped(1) : label->text();
        m_dateCtrl[i]->setAccessibleName(tr("%1 – datum").arg(name));
        m_timeCtrl[i]->setAccessibleName(tr("%1 – čas").arg(name));
        auto* mark = new QLabel(this);
        mark->setObjectName(QStringLiteral("rowMark%1").arg(row));
        mark->setAccessibleName(tr("Neplatná hodnota"));
        const QRect time = m_timeCtrl[i]->geometry();
        mark->setGeometry(time.right() + 3, time.top() + (time.height() - iconSize) / 2, iconSize, iconSize);
        mark->setVisible(false);
        m_rowMark[i] = mark;
    }
}

DeviceTimestamp CStartTimerDlg::RowValue(int row) const
{
    return m_rows.Value(row);
}

void CStartTimerDlg::ShowRowValue(int row, const DeviceTimestamp& ts, const QString& text)
{
    // A value that is no valid date or time leaves its picker as it was, and
    // the row is marked until the user sets that part.
    m_rows.Reply(row, ts, text);
    const WindowRow& state = m_rows.Row(row);
    m_settingRows = true;
    if (!state.date.invalid)
        DateCtrl(row)->setDate(QDate(ts.year, ts.month, ts.day));
    if (!state.time.invalid)
        TimeCtrl(row)->setTime(QTime(ts.hour, ts.minute, ts.second));
    m_settingRows = false;
    UpdateRowMarks(row);
    if (row != ROW_CLOCK)
        return;
    if (RowInvalid(ROW_CLOCK))
        StopClockRow();  // no time to keep
    else
        m_clockRow->Start();
}

void CStartTimerDlg::OnPickerEdited(int row, bool date)
{
    // Every value a picker takes goes to the row model; while the program
    // itself writes the pickers that is all.
    if (date)
        m_rows.TakeDate(row, DateCtrl(row)->date(), !m_settingRows);
    else
        m_rows.TakeTime(row, TimeCtrl(row)->time(), !m_settingRows);
    if (m_settingRows)
        return;
    UpdateRowMarks(row);
    if (row == ROW_CLOCK)
        m_clockRow->SetEdited(RowEdited(ROW_CLOCK));
}

void CStartTimerDlg::OnImpossibleDateTyped(int row, const QString& text)
{
    m_rows.TypedImpossibleDate(row, text);
    UpdateRowMarks(row);
    if (row == ROW_CLOCK)
        m_clockRow->SetEdited(true);  // the clock row no longer keeps time on its own
}

void CStartTimerDlg::OnClockTick(const DeviceTimestamp& value)
{
    const QDate date(value.year, value.month, value.day);
    const QTime time(value.hour, value.minute, value.second);
    m_rows.Put(ROW_CLOCK, date, time);
    m_settingRows = true;
    // A picker given a value repaints whole even when the value is the same:
    // the date, which changes once a day, is left alone until it does.
    if (DateCtrl(ROW_CLOCK)->date() != date)
        DateCtrl(ROW_CLOCK)->setDate(date);
    TimeCtrl(ROW_CLOCK)->setTime(time);
    m_settingRows = false;
}

void CStartTimerDlg::UpdateRowMarks(int row)
{
    // Only what changes is touched: a new style sheet re-polishes the widget.
    const WindowRow& state = m_rows.Row(row);
    QLabel* label = m_rowLabel[static_cast<size_t>(row)];
    const bool edited = state.Edited();
    if (label && label->font().bold() != edited) {
        QFont font = label->font();
        font.setBold(edited);
        label->setFont(font);
        label->setToolTip(edited ? tr("Změněno, dosud nezapsáno do jednotky") : QString());
    }
    const std::array<std::pair<QDateTimeEdit*, bool>, 2> pickers{
        {{DateCtrl(row), state.date.invalid}, {TimeCtrl(row), state.time.invalid}}};
    for (const auto& [picker, bad] : pickers) {
        const bool typed = picker == DateCtrl(row) && !state.typedDate.isEmpty();
        const QString tip = !bad   ? QString()
                            : typed ? tr(kImpossibleDateTip).arg(state.typedDate)
                                    : tr(kInvalidPickerTip).arg(state.replyText);
        if (picker->toolTip() != tip)
            picker->setToolTip(tip);
    }
    ShowRowState(row);
}

void CStartTimerDlg::ShowRowState(int row)
{
    const WindowRow& state = m_rows.Row(row);
    const QString edited = state.Edited() ? tr("Změněno, dosud nezapsáno do jednotky") : QString();
    QStringList rowState{edited};
    for (QDateTimeEdit* picker : {static_cast<QDateTimeEdit*>(DateCtrl(row)), static_cast<QDateTimeEdit*>(TimeCtrl(row))}) {
        // Whatever the picker's tooltip says of an invalid value, it also says
        // to a screen reader; the field turns light red with dark red text.
        const bool bad = picker == DateCtrl(row) ? state.date.invalid : state.time.invalid;
        QStringList pickerState{edited};
        if (bad) {
            pickerState << picker->toolTip();
            rowState << picker->toolTip();
        }
        picker->setAccessibleDescription(JoinSentences(pickerState));
        if (bad != picker->testAttribute(Qt::WA_SetPalette)) {
            QPalette marked;
            if (bad) {
                marked = picker->palette();
                marked.setColor(QPalette::Base, QColor(0xff, 0xe0, 0xe0));
                marked.setColor(QPalette::Text, QColor(0x8b, 0x00, 0x00));
            }
            picker->setPalette(marked);
        }
    }
    m_rowLabel[static_cast<size_t>(row)]->setAccessibleDescription(JoinSentences(rowState));
    rowState.removeAll(QString());
    QLabel* mark = m_rowMark[static_cast<size_t>(row)];
    const bool invalid = state.Invalid();
    mark->setToolTip(invalid ? QStringList(rowState.mid(edited.isEmpty() ? 0 : 1)).join(u' ') : QString());
    mark->setAccessibleDescription(mark->toolTip());
    if (invalid && mark->pixmap().isNull()) {
        const QIcon warning = style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this);
        mark->setPixmap(warning.pixmap(mark->size()));
    }
    mark->setVisible(invalid);
}

void CStartTimerDlg::ClearEdits()
{
    // The rows now show what the unit holds.
    for (int row = 0; row < kRowCount; ++row) {
        if (m_rows.Settle(row))
            UpdateRowMarks(row);
    }
}

void CStartTimerDlg::RestoreEdits(const CRowModel::Edits& edits)
{
    for (int row = 0; row < kRowCount; ++row) {
        const CRowModel::RowEdit& edit = edits[static_cast<size_t>(row)];
        if (!edit.date && !edit.time)
            continue;
        // Taken as the user's even where the picker already holds the value
        // (a part the unit reported invalid kept it).
        m_settingRows = true;
        if (edit.date)
            DateCtrl(row)->setDate(*edit.date);
        if (edit.time)
            TimeCtrl(row)->setTime(*edit.time);
        m_settingRows = false;
        if (edit.date)
            m_rows.TakeDate(row, *edit.date, true);
        if (edit.time)
            m_rows.TakeTime(row, *edit.time, true);
        UpdateRowMarks(row);
        if (row == ROW_CLOCK)
            m_clockRow->SetEdited(RowEdited(ROW_CLOCK));
    }
}

QStringList CStartTimerDlg::RowNames(CRowModel::Predicate which, bool withClock) const
{
    QStringList names;
    for (int row : m_rows.Rows(which, withClock))
        names << RowName(row);
    return names;
}

QString CStartTimerDlg::TimeOfDayNow() const
{
    const DeviceTimestamp now = ToDeviceTimestamp(floor<std::chrono::seconds>(m_clock.LocalAt(m_clock.Now())));
    // In the form the time pickers show a time: the locale's, with seconds.
    const QTimeEdit* picker = m_timeCtrl[ROW_CLOCK];
    return picker->locale().toString(QTime(now.hour, now.minute, now.second), picker->displayFormat());
}
