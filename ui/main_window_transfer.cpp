// Start-up sequence and schedule transfer (being written).
#include "main_window.h"
#include "device_protocol.h"

void CStartTimerDlg::OnTimer(int) {}
void CStartTimerDlg::OnLoad() {}
void CStartTimerDlg::OnSet() {}
bool CStartTimerDlg::SyncClock() { return false; }
bool CStartTimerDlg::ReadSchedule() { return false; }
void CStartTimerDlg::ReportCommFailure() {}
DeviceTimestamp CStartTimerDlg::RowValue(int) const { return {}; }
void CStartTimerDlg::ShowRowValue(int, const DeviceTimestamp&) {}
void CStartTimerDlg::StartClockRow() {}
void CStartTimerDlg::StopClockRow() {}
void CStartTimerDlg::OnClockTick() {}
void CStartTimerDlg::OnClockRowEdited() {}
