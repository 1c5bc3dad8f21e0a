// q8updater: the desktop program. Without options it is the updater window and nothing else.
// --help and --version answer without a window; --simulate attaches the built-in simulated
// device, so that the window can be tried without hardware (on Windows no simulator program
// runs beside it), and --sim-replay a trace played back in its place.
#include <desktop.h>
#include <resdata.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "app/H4sUpdator.h"
#include "sim/session.h"
#include "sim/sim_options.h"

int main(int argc, char** argv) {
  const std::string name = plat::desktop::ProgramName();
  CLI::App app{
      "Updates the firmware of a KORU Q8 over MIDI, in a window: choose the device's "
      "MIDI IN and MIDI OUT ports, then Execute to update its firmware or Version Check "
      "to read its versions. " +
          name + "-cli does the same without a display.",
      name};
  app.set_version_flag("--version", plat::res::VersionLine(name),
                       "print the version and which firmware images are built in");
  sim::CommandLine simulation;
  simulation.Add(app);
  try {
    simulation.Parse(app, argc, argv);
  } catch (const CLI::ParseError& e) {
    plat::desktop::UseStartingConsole();
    // --help and --version end here with 0; anything else is a usage error.
    return app.exit(e) == 0 ? 0 : 2;
  }

  const auto fail = [&](const std::string& text, int code) {
    plat::desktop::UseStartingConsole();
    std::fprintf(stderr, "%s: %s\n", name.c_str(), text.c_str());
    return code;
  };
  std::string error;
  if (!simulation.Check(&error)) return fail(error, 2);
  std::unique_ptr<sim::Session> session;
  if (simulation.Attaches()) {
    session = sim::Session::Create(simulation.options, &error);
    if (!session) return fail(error, 2);
    // Listed under the name that this copy's instance slot preselects; the slot is taken before
    // the window first lists its ports.
    session->Attach([] { return sim::SlotPortName(theApp.GetInstanceSlot()); });
  }
  int code = plat::desktop::Run(argc, argv);
  if (session) {
    const bool written = session->Finish(&error);
    if (const std::string mismatch = session->ReplayMismatch(); !mismatch.empty())
      fail(mismatch, code);
    if (!written) code = fail(error, code ? code : 1);
  }
  return code;
}
