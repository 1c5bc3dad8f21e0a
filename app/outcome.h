// How a step of the window ended, as one value: what happened, the text of its box or status
// line, and where it applies. The window shows it as it always has (a failure's error box, a
// completed update's status line); a front end reads it instead of the window's controls.
#pragma once

#include <afxwin.h>

#include <cstdint>
#include <optional>

struct Outcome {
  enum class Ended {
    Completed,
    Failed,
    Aborted,  // the window closed while the step ran: no box, nothing more is sent
  };
  // Why a step failed, where its caller words the failure or acts on it.
  enum class Cause {
    None,
    NoAnswer,       // the device never answered, however often the request went out
    BadAnswer,      // it answered with a refusal, or with data that failed its count or CRC
    Differs,        // what the flash holds differs from the image at `address`
    ReadsTooShort,  // it does not serve reads of the shortest size that read-back asks for
  };

  // Nothing counts as done until a step says so.
  Ended ended = Ended::Failed;
  Cause cause = Cause::None;
  // The string-table entry of its text; 0 for a text made at run time, or none.
  UINT stringId = 0;
  // What its box or status line says; for a failure that shows no box, why it failed.
  CString text;
  // The window showed `text` in an error box.
  bool boxShown = false;
  // Where it applies: the read that failed, the first byte that differs; and the region.
  std::optional<DWORD> address;
  const char* region = "";
  // A completed update: the status of the device's answer to End Update. Any status counts as
  // done, but one other than 0 is worth a word.
  std::int32_t endUpdateStatus = 0;

  static Outcome Completed(UINT stringId = 0);
  static Outcome Failed(UINT stringId, Cause cause = Cause::None);
  static Outcome Failed(const CString& text, Cause cause = Cause::None);
  static Outcome Aborted();

  bool IsCompleted() const { return ended == Ended::Completed; }
  bool IsAborted() const { return ended == Ended::Aborted; }
};
