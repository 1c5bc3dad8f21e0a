// Default selection of the port lists, as a table of device names and instance slots.
#include <vmidi.h>

#include <vector>

#include "res/resource.h"
#include "window_fixture.h"

namespace {

// Written as escapes so that the source file's encoding cannot change the bytes. In code page 932
// each of these characters takes two bytes, and the second can be an ASCII letter: 0x83 0x66 ends
// in 'f'.
const char kShiftJis[] =
    "USB \x83\x49\x81\x5B\x83\x66\x83\x42\x83\x49 \x83\x66\x83\x6F\x83\x43\x83\x58";
const char kUtf8[] =
    "USB \xE3\x82\xAA\xE3\x83\xBC\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xAA";  // "USB オーディオ"

struct Row {
  const char* name;
  int slot;
  std::vector<std::string> devices;  // attached in this order
  const char* selected;              // the name expected selected, or nullptr for none
};

class Selection : public WindowTest {};

TEST_F(Selection, DefaultPortsAsATable) {
  const Row rows[] = {
      {"first copy, the device's own name", 1, {"KORU Q8"}, "KORU Q8"},
      {"last match wins whatever name it matches",
       1,
       {"KORU Q8", "Synth", "USB Audio Device"},
       "USB Audio Device"},
      {"last match wins the other way round", 1, {"USB Audio Device", "KORU Q8"}, "KORU Q8"},
      {"a second device of the same name carries (2)",
       1,
       {"USB Audio Device", "USB Audio Device"},
       "USB Audio Device"},
      {"which slot 2 wants", 2, {"USB Audio Device", "USB Audio Device"}, "USB Audio Device (2)"},
      {"exact bytes only: case", 1, {"koru q8", "Koru Q8"}, nullptr},
      {"exact bytes only: longer", 1, {"KORU Q8X", "USB Audio Device 2"}, nullptr},
      {"slot 3 needs its suffix", 3, {"KORU Q8"}, nullptr},
      {"slot 3 with its suffix", 3, {"KORU Q8 (3)", "KORU Q8"}, "KORU Q8 (3)"},
      {"slot 2 name in slot 3", 3, {"KORU Q8 (2)"}, nullptr},
      {"code page 932 bytes match entry 0", 1, {"Synth", kShiftJis}, kShiftJis},
      {"the same name in UTF-8 never does", 1, {kUtf8}, nullptr},
      {"nothing attached", 1, {}, nullptr},
  };
  Open("", 1, "Unrelated port");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Scoped to one row: the pointers are held past the rescan and the checks, then released
    // before the next row attaches its devices.
    std::vector<std::shared_ptr<plat::vmidi::Device>> attached;
    for (const std::string& name : row.devices)
      attached.push_back(plat::vmidi::Attach(name, [](const std::uint8_t*, std::size_t) {}));
    // One window serves all the rows, so the slot and devices must be in place before the rescan,
    // and Flush must come before the state is read.
    instanceSlot.Set(row.slot);
    plat::screen::PostClick(hwnd, IDC_RESCAN);
    Flush();
    const WindowState s = State();
    for (int id : {IDC_MIDI_IN, IDC_MIDI_OUT}) {
      const auto* list = s.Control(id);
      // Stays CB_ERR for a row with no expected name, which then requires an empty selection.
      // Whole strings are compared, so "KORU Q8" does not find "KORU Q8 (3)".
      int expected = CB_ERR;
      for (std::size_t i = 0; row.selected && i < list->items.size(); ++i)
        if (list->items[i] == row.selected) expected = static_cast<int>(i);
      if (row.selected) {
        // Without this stop, a missing name would leave CB_ERR and pass against a list with
        // nothing selected.
        ASSERT_NE(expected, CB_ERR) << "not listed: " << row.selected;
      }
      EXPECT_EQ(list->selection, expected) << "list " << id;
    }
  }
}

}  // namespace
