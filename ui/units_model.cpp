/*
 * Presents the connected units as a read-only Qt table whose cell texts are worked out from the
 * sessions each time a view asks, with none of them cached here. A session's change signal
 * repaints its whole row, while a change of the window's schedule repaints one column. Requests
 * come in through data(), which checks the row and hands over to Text(), and that picks a
 * formatter by column. The formatters share the millisecond helpers at the top, so times are kept
 * in microseconds until they become text.
 */
#include "units_model.h"

#include "cause_text.h"
#include "locale_text.h"

#include <QBrush>
#include <QPalette>

#include <cmath>

using namespace std::chrono;

namespace {

// Milliseconds to a tenth, in the interface language's convention.
double Ms(microseconds us)
{
    // The cast comes before the division so the fraction survives: 1234 µs gives 1.234, where
    // integer division would give 1.
    return static_cast<double>(us.count()) / 1000.0;
}
QString MsText(microseconds us)
{
    return DecimalText(Ms(us), 1);
}
QString SignedMsText(microseconds us)
{
    return SignedText(Ms(us), 1);
}

// The unit's clock as the start-up found it before setting it.
QString ConnectOffsetText(const CUnitSession& session)
{
    // A dash means nothing is known yet, which is different from a known but invalid clock,
    // reported further down.
    if (!session.OffsetAtConnectKnown())
        return QStringLiteral("—");
    // A successful measurement wins and is shown in milliseconds; otherwise the coarser offset in
    // whole seconds is used.
    const std::optional<ClockOffsetMeasurement>& measured = session.MeasuredAtConnect();
    if (measured && measured->status == ClockOffsetMeasurement::Status::Measured)
        return CUnitsModel::tr("%1 ms (±%2 ms)")
            .arg(SignedText(Ms(measured->offset), 0), DecimalText(Ms(ceil<milliseconds>(measured->uncertainty)), 0));
    // The offset is known at this point, so an empty value means the clock held no valid time.
    const std::optional<seconds> offset = session.OffsetAtConnect();
    if (!offset)
        return CUnitsModel::tr("neplatný čas");
    return CUnitsModel::tr("%1 s").arg(SignedText(static_cast<double>(offset->count()), 0));
}

// The drift since the unit's last set, as the history tells it.
QString DriftCellText(const CUnitSession& session)
{
    const std::optional<ClockDrift>& drift = session.Drift();
    if (!drift)
        return QStringLiteral("—");
    // All four values go into one arg() call, which substitutes them in a single pass, so the
    // order here must match %1 to %4.
    return CUnitsModel::tr("%1 ± %2 ppm (%3 ± %4 ms)")
        .arg(SignedText(drift->ppm, 1), DecimalText(drift->ppmBound, 1), SignedMsText(drift->gained),
             MsText(drift->gainedBound));
}

}  // namespace

microseconds SetPrecision(const ClockSetCheck& check)
{
    // The sign is dropped before adding, so a deviation of -300 µs with an uncertainty of 200 µs
    // gives 500 µs.
    return abs(check.deviation) + check.after.uncertainty;
}

CUnitsModel::CUnitsModel(std::function<Schedule()> schedule, QObject* parent)
    : QAbstractTableModel(parent), m_schedule(std::move(schedule))
{
}

void CUnitsModel::Add(CUnitSession* session)
{
    // The new row's index is the size before the push, and beginInsertRows() must be told of it
    // before the vector grows.
    const int row = static_cast<int>(m_sessions.size());
    beginInsertRows({}, row, row);
    m_sessions.push_back(session);
    endInsertRows();
    connect(session, &CUnitSession::Changed, this, [this, session] {
        // The row is looked up by pointer at each signal rather than captured, so it stays right
        // if rows ever shift; a session no longer listed is ignored.
        const auto found = std::find(m_sessions.begin(), m_sessions.end(), session);
        if (found == m_sessions.end())
            return;
        const int at = static_cast<int>(found - m_sessions.begin());
        emit dataChanged(index(at, 0), index(at, kColumnCount - 1));
    });
}

void CUnitsModel::ScheduleChanged()
{
    // With no rows the last index would be row -1, which is not a valid cell.
    if (!m_sessions.empty())
        emit dataChanged(index(0, kSchedule), index(rowCount() - 1, kSchedule));
}

int CUnitsModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: only the invisible root has rows, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_sessions.size());
}

int CUnitsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant CUnitsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    if (orientation == Qt::Vertical)
        return QString::number(section + 1);
    switch (section) {
    case kPort:
        return tr("Port");
    case kOffsetAtConnect:
        return tr("Odchylka při připojení");
    case kDrift:
        return tr("Drift od nastavení");
    case kSchedule:
        return tr("Rozvrh");
    case kState:
        return tr("Stav");
    default:
        return {};
    }
}

QVariant CUnitsModel::data(const QModelIndex& index, int role) const
{
    // This check guards the vector access in Text() and in the colour branch; an unknown column is
    // left to the default case of Text().
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Column column = static_cast<Column>(index.column());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        return Text(index.row(), column);
    case Qt::ForegroundRole: {
        // A unit that needs the user's eye: its state in the error colour.
        const CUnitSession::State state = m_sessions[static_cast<std::size_t>(index.row())]->CurrentState();
        const bool bad = state == CUnitSession::State::Failed || state == CUnitSession::State::Refused ||
                         state == CUnitSession::State::Gone;
        if (column == kState && bad)
            return QBrush(Qt::red);
        return {};
    }
    default:
        return {};
    }
}

QString CUnitsModel::Text(int row, Column column) const
{
    // The row is not checked here, so a direct caller must pass one below rowCount().
    const CUnitSession& session = *m_sessions[static_cast<std::size_t>(row)];
    switch (column) {
    case kPort:
        return session.PortName();
    case kOffsetAtConnect:
        return ConnectOffsetText(session);
    case kDrift:
        return DriftCellText(session);
    case kSchedule:
        return ScheduleText(session);
    case kState:
        return StateText(session);
    default:
        return {};
    }
}

QString CUnitsModel::ScheduleText(const CUnitSession& session) const
{
    // Until the unit has been read once there are no held values worth comparing.
    if (!session.ReadOnce())
        return QStringLiteral("—");
    // Fetched once per cell, so all slots are compared with the same schedule. Without a callback
    // each wanted value is empty and every slot counts as differing.
    const Schedule shown = m_schedule ? m_schedule() : Schedule{};
    QStringList differ;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const auto& held = session.Values().starts[static_cast<std::size_t>(slot)];
        const auto& wanted = shown[static_cast<std::size_t>(slot)];
        // A slot matches only when both sides hold a value and the values are equal; two empty
        // sides still differ. Mismatches in slots 0 and 2 are listed as "Start 1, Start 3".
        if (!held || !wanted || *held != *wanted)
            differ << tr("Start %1").arg(slot + 1);
    }
    if (differ.isEmpty())
        return tr("souhlasí");
    return tr("liší se: %1").arg(differ.join(QStringLiteral(", ")));
}

QString CUnitsModel::StateText(const CUnitSession& session) const
{
    using State = CUnitSession::State;
    using Outcome = CUnitSession::Outcome;
    // Ready alone breaks out of this switch, so the last outcome is worded only for a unit that is
    // ready; the other states listed return their own text.
    switch (session.CurrentState()) {
    case State::Connecting:
        return tr("připojuji…");
    case State::Refused:
        if (session.Refusal().unitSilent)
            return tr("jednotka neodpovídá");
        return tr("port nelze použít: %1").arg(PortCauseText(session.Refusal()));
    case State::Working:
        return tr("pracuji…");
    case State::Failed:
        return tr("chyba při komunikaci");
    case State::Gone:
        return tr("odpojena");
    case State::Ready:
        break;
    }
    // Shared ending for each outcome that set the clock; the lead says what happened and the check
    // decides the rest.
    const auto set = [&session](const QString& lead) {
        const std::optional<ClockSetCheck>& check = session.LastCheck();
        // Tested first, because the deviation means something only if the clock was read back
        // successfully.
        if (!check || check->after.status != ClockOffsetMeasurement::Status::Measured)
            return tr("%1, hodiny po nastavení nehlásí platný čas").arg(lead);
        if (!check->agrees)
            return tr("%1, ale hodiny jsou o %2 ms mimo").arg(lead, SignedMsText(check->deviation));
        // Only an agreeing check gets the plain ± form, with deviation and uncertainty merged into
        // one bound.
        return tr("%1 ±%2 ms").arg(lead, MsText(SetPrecision(*check)));
    };
    switch (session.LastOutcome()) {
    case Outcome::StartedUp:
    case Outcome::Set:
        return set(tr("nastaveno"));
    case Outcome::Other:
        return set(tr("jiná jednotka, nastaveno"));
    case Outcome::Measured: {
        // The outcome alone does not prove success; the measurement must be present and have the
        // Measured status before its numbers are shown.
        const std::optional<ClockOffsetMeasurement>& m = session.LastMeasurement();
        if (!m || m->status != ClockOffsetMeasurement::Status::Measured)
            return tr("odchylku se nepodařilo změřit");
        return tr("změřeno %1 ms (±%2 ms)").arg(SignedMsText(m->offset), MsText(m->uncertainty));
    }
    case Outcome::Back:
        return tr("znovu připojena");
    case Outcome::None:
        break;
    }
    return tr("připojena");
}
