/*
 * Leaves m_notifier null, so Active() is false and nothing is emitted.
 */
#include "signal_watch.h"

CSignalWatch::CSignalWatch(QObject* parent) : QObject(parent) {}

CSignalWatch::~CSignalWatch() = default;

void CSignalWatch::Drain() {}
