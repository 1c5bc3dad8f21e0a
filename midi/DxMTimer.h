// The polling timer: one periodic multimedia timer, with the system timer resolution raised to
// the finest period while it runs.
#pragma once

#include <windows.h>

#include <mmsystem.h>

class CDxMTimer {
 public:
  CDxMTimer();
  virtual ~CDxMTimer();
  CDxMTimer(const CDxMTimer&) = delete;
  CDxMTimer& operator=(const CDxMTimer&) = delete;

  // Without a callback, OnTick of this object is called on every tick.
  UINT Start(UINT period, LPTIMECALLBACK callback, DWORD_PTR context);
  int Stop();
  virtual void OnTick();

  UINT m_timerId;
  TIMECAPS m_caps;
};

void CALLBACK TimerCallback(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR dw1,
                            DWORD_PTR dw2);
