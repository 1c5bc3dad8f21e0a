// The MIDI ports a command uses, as the platform lists them: for a command that waits until its
// device is plugged in, and a station that waits until each unit has gone again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// The platform's port names of each direction, in its order, as the window lists them.
struct PortLists {
  std::vector<std::string> in, out;
};
PortLists ListPorts();

// The position in `items` of the port that `wanted` names: its exact name first, else its index;
// -1 with *error saying why when there is none.
int FindPort(const std::vector<std::string>& items, const std::string& wanted, std::string* error);

// The ports a command would use: the port that --in and --out name, or in either direction one
// of the names that the window's copy in `slot` preselects.
struct WantedPorts {
  std::optional<std::string> in, out;
  std::int32_t slot = 1;

  // Whether both directions have such a port in `lists`.
  bool Listed(const PortLists& lists) const;
  // "MIDI IN and MIDI OUT "KORU Q8" (or "USB Audio Device", also in Japanese)", or with a port
  // that --in or --out names, "MIDI IN "NAME" and MIDI OUT ...".
  std::string Describe() const;
};

// Whether neither of the two ports named so is listed any more.
bool BothGone(const PortLists& lists, const std::string& in, const std::string& out);

}  // namespace cli
