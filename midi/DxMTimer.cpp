/*
 * Runs one periodic multimedia timer and keeps the system timer resolution raised from a
 * successful Start until Stop. Ticks go to the caller's callback or, without one, through
 * TimerCallback to the object's virtual OnTick. A nonzero m_timerId means that both the timer and
 * the raised resolution are still to be released.
 */
#include "midi/DxMTimer.h"

void CALLBACK TimerCallback(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  reinterpret_cast<CDxMTimer*>(user)->OnTick();
}

CDxMTimer::CDxMTimer() : m_timerId(0), m_caps{} {
  if (timeGetDevCaps(&m_caps, sizeof m_caps) != TIMERR_NOERROR) {
    // Without the platform's figures, 1 ms is the period every multimedia timer offers.
    m_caps.wPeriodMin = 1;
    m_caps.wPeriodMax = 1000000;
  }
}

CDxMTimer::~CDxMTimer() { Stop(); }

UINT CDxMTimer::Start(UINT period, LPTIMECALLBACK callback, DWORD_PTR context) {
  Stop();
  timeBeginPeriod(m_caps.wPeriodMin);
  const UINT flags = TIME_PERIODIC | TIME_KILL_SYNCHRONOUS;
  if (callback != nullptr) {
    m_timerId = timeSetEvent(period, m_caps.wPeriodMin, callback, context, flags);
  } else {
    m_timerId = timeSetEvent(period, m_caps.wPeriodMin, &TimerCallback,
                             reinterpret_cast<DWORD_PTR>(this), flags);
  }
  // Stop does nothing for an id of 0, so a failed start has to take back its own timeBeginPeriod
  // here, with the same period.
  if (m_timerId == 0) timeEndPeriod(m_caps.wPeriodMin);
  return m_timerId;
}

int CDxMTimer::Stop() {
  if (m_timerId != 0) {
    timeKillEvent(m_timerId);
    timeEndPeriod(m_caps.wPeriodMin);
  }
  m_timerId = 0;
  return 1;
}

void CDxMTimer::OnTick() {}
