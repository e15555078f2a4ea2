#pragma once

#include "unit_session.h"

#include <QAbstractTableModel>

#include <array>
#include <functional>
#include <optional>
#include <vector>

// The units view's table: a row per unit (CUnitSession), in the order they
// were connected, and the columns of Column. Each row follows its session's
// Changed. What "Rozvrh" compares with is the schedule the window shows,
// asked for through `schedule` whenever a cell needs it.
class CUnitsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { kPort, kOffsetAtConnect, kDrift, kSchedule, kState, kColumnCount };
    // The seven start times the window shows; nullopt for a row that holds
    // no valid value.
    using Schedule = std::array<std::optional<DeviceTimestamp>, kSlotCount>;

    explicit CUnitsModel(std::function<Schedule()> schedule, QObject* parent = nullptr);

    // Adds a row for `session` (not owned; must outlive the model or be
    // removed first).
    void Add(CUnitSession* session);
    const std::vector<CUnitSession*>& Sessions() const { return m_sessions; }
    // The schedule shown changed: "Rozvrh" is compared again.
    void ScheduleChanged();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // A cell's text as the view shows it.
    QString Text(int row, Column column) const;

private:
    QString StateText(const CUnitSession& session) const;
    QString ScheduleText(const CUnitSession& session) const;

    std::function<Schedule()> m_schedule;
    std::vector<CUnitSession*> m_sessions;
};

// How closely a set left the unit's clock, as far as reading it back tells:
// the deviation read back plus its uncertainty.
std::chrono::microseconds SetPrecision(const ClockSetCheck& check);
