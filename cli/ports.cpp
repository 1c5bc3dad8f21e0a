#include "cli/ports.h"
#include <windows.h>

#include <copyname.h>
#include <hostconsole.h>

#include <algorithm>
#include <cstdlib>

#include "app/H4sUpdatorDlg.h"
#include "cli/terminal.h"
#include "midi/DeviceName.h"

namespace cli {

PortLists ListPorts() {
  PortLists lists;
  char name[kDeviceNameSize];
  for (UINT i = 0, count = midiInGetNumDevs(); i < count; ++i) {
    MIDIINCAPSA caps{};
    CopyDeviceName(midiInGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR, caps.szPname,
                   name);
    lists.in.emplace_back(name);
  }
  for (UINT i = 0, count = midiOutGetNumDevs(); i < count; ++i) {
    MIDIOUTCAPSA caps{};
    CopyDeviceName(midiOutGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR, caps.szPname,
                   name);
    lists.out.emplace_back(name);
  }
  return lists;
}

namespace {

// --in and --out take a word of up to five digits for an index, when no port has that name.
bool IsPortIndex(const std::string& word) {
  return !word.empty() && word.size() < 6 &&
         word.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

int FindPort(const std::vector<std::string>& items, const std::string& wanted, std::string* error) {
  const auto named = std::find(items.begin(), items.end(), wanted);
  if (named != items.end()) return static_cast<int>(named - items.begin());
  if (IsPortIndex(wanted)) {
    const int i = std::atoi(wanted.c_str());
    if (i < static_cast<int>(items.size())) return i;
    *error =
        "port index " + wanted + " is out of range (" + std::to_string(items.size()) + " ports)";
    return -1;
  }
  *error = "no port is named \"" + wanted + "\"";
  return -1;
}

namespace {

bool HasWanted(const std::vector<std::string>& items, const std::optional<std::string>& given,
               std::int32_t slot) {
  std::string error;
  if (given) return FindPort(items, *given, &error) >= 0;
  return std::any_of(items.begin(), items.end(), [slot](const std::string& item) {
    return PreselectsPortName(item.c_str(), slot);
  });
}

// A port that --in or --out names: by its name, or by its index when no port has that name.
std::string GivenPort(const std::string& given) {
  return IsPortIndex(given) ? Quoted(given) + " or port " + given : Quoted(given);
}

}  // namespace

bool WantedPorts::Listed(const PortLists& lists) const {
  return HasWanted(lists.in, in, slot) && HasWanted(lists.out, out, slot);
}

std::string WantedPorts::Describe() const {
  // The first usual name is the second's in Japanese, in code page 932, which few consoles
  // would show as it is.
  const std::string usual = Quoted(plat::CopyName(g_defaultPortNames[2], slot)) + " (or " +
                            Quoted(plat::CopyName(g_defaultPortNames[1], slot)) +
                            ", also in Japanese)";
  if (!in && !out) return "MIDI IN and MIDI OUT " + usual;
  return "MIDI IN " + (in ? GivenPort(*in) : usual) + " and MIDI OUT " +
         (out ? GivenPort(*out) : usual);
}

bool BothGone(const PortLists& lists, const std::string& in, const std::string& out) {
  return std::find(lists.in.begin(), lists.in.end(), in) == lists.in.end() &&
         std::find(lists.out.begin(), lists.out.end(), out) == lists.out.end();
}

}  // namespace cli
