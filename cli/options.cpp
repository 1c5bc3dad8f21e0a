#include "cli/options.h"

#include <hostconsole.h>
#include <resdata.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "sim/profile.h"

namespace cli {

namespace {

// A whole-text decimal or 0x-hexadecimal number below 2^32.
std::optional<std::uint32_t> Number(const std::string& text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
  if (digits.empty() || digits.size() > 10 ||
      digits.find_first_not_of(allowed) != std::string::npos)
    return std::nullopt;
  const unsigned long long value = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// A whole-text number of seconds above 0 and at most a million: --wait's limit.
std::optional<double> WaitSeconds(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Not a range check alone, which NaN would pass: every comparison with it is false.
  if (text.empty() || end != text.c_str() + text.size() || !(value > 0 && value <= 1e6))
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<Range> ParseRange(const std::string& text, std::uint32_t flashSize,
                                std::string* error) {
  const auto colon = text.find(':');
  const auto address = Number(text.substr(0, colon));
  const auto size = colon == std::string::npos ? std::nullopt : Number(text.substr(colon + 1));
  if (!address || !size) {
    *error = "--range " + text + ": expected ADDRESS:SIZE, each decimal or 0x-hexadecimal";
    return std::nullopt;
  }
  if (*size == 0 || *address >= flashSize || *size > flashSize - *address) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "0x%X", flashSize);
    *error = "--range " + text + ": outside the flash, which holds " + limit + " bytes";
    return std::nullopt;
  }
  return Range{*address, *size};
}

namespace {

// What the command line holds before it is checked against its command.
struct Given {
  std::string command;
  bool waitListed = false;  // --wait as --help lists it; taken out of argv before the parse
  std::optional<std::string> waitSeconds;  // the SECONDS of --wait=SECONDS
  std::string range;
  std::string in, out;
  bool version = false;
  CLI::Option* file = nullptr;
  CLI::Option* rangeOption = nullptr;
  CLI::Option* inOption = nullptr;
  CLI::Option* outOption = nullptr;
};

void DeclareOptions(CLI::App& app, Options* options, Given* given) {
  // The same options on every host: "/path" is a file, never a Windows-style "/option".
  app.allow_windows_style_options(false);
  // --help names each value as a person reads it ("--trace FILE"), not by its C++ type.
  app.add_option("command", given->command, "list, execute, version-check, verify, dump or station")
      ->required()
      ->type_name("COMMAND")
      ->check(CLI::IsMember({"list", "execute", "version-check", "verify", "dump", "station"})
                  .description(""));
  given->file =
      app.add_option("file", options->dumpFile, "dump: the file to write")->type_name("FILE");
  given->rangeOption = app.add_option("--range", given->range,
                                      "dump: the part of the flash, each decimal or 0x-hexadecimal")
                           ->type_name("ADDRESS:SIZE");
  app.add_flag("--verify", options->verify,
               "execute, station: read back every region written and compare it with its image "
               "before ending the update");
  app.add_flag("--wait", given->waitListed,
               "execute, version-check, verify, dump: first wait until the device's ports exist; "
               "--wait=SECONDS gives up after SECONDS");
  app.add_option("--log", options->log,
                 "station: append one JSON line per unit to FILE, as execute --json reports it "
                 "with the time and the unit's number")
      ->type_name("FILE");
  app.add_flag("--json", options->json,
               "list, version-check, verify, execute: print one JSON document (execute's "
               "progress goes to standard error)");
  app.add_option("--trace", options->trace,
                 "write every MIDI message sent or received to FILE: ELAPSED_MS out|in HEX, "
                 "the milliseconds of the program's clock (real time times --time-scale)")
      ->type_name("FILE");
  given->inOption =
      app.add_option("--in", given->in, "MIDI input port: exact name or index")->type_name("PORT");
  given->outOption = app.add_option("--out", given->out, "MIDI output port: exact name or index")
                         ->type_name("PORT");
  options->simulation.Add(app);
  app.add_flag("--quiet", options->quiet, "print no progress, no figures and no summary");
  app.add_flag("--version", given->version,
               "print the version and which firmware images are built in");
}

// Parses argv; --help, --version and usage errors are answered here, with what main returns.
std::optional<Parsed> ParseOrAnswer(CLI::App& app, int argc, char** argv, Options* options,
                                    Given& given) {
  // "--wait" takes SECONDS only as "--wait=SECONDS", so that the command after a bare "--wait"
  // is never taken for them.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i > 0 && arg == "--wait") {
      options->wait = true;
    } else if (i > 0 && arg.rfind("--wait=", 0) == 0) {
      options->wait = true;
      given.waitSeconds = arg.substr(7);
    } else {
      args.push_back(argv[i]);
    }
  }
  try {
    options->simulation.Parse(app, static_cast<int>(args.size()), args.data());
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return Parsed::Exit0;
  } catch (const CLI::ParseError& e) {
    // --version alone lacks the required command, and answers all the same.
    if (!given.version) {
      std::cerr
          << "q8updater-cli: " << plat::console::Utf8(e.what()) << "\n"
          << "usage: q8updater-cli [OPTIONS] list | execute | version-check | verify | dump FILE "
             "| station (--help for more)\n";
      return Parsed::Usage;
    }
  }
  if (given.version) {
    std::cout << plat::res::VersionLine("q8updater-cli") << "\n";
    return Parsed::Exit0;
  }
  if (std::string error; !options->simulation.Check(&error)) {
    std::cerr << "q8updater-cli: " << plat::console::Utf8(error) << "\n";
    return Parsed::Usage;
  }
  return std::nullopt;
}

// The command, and the options that go only with some commands checked against it.
Parsed TakeCommand(Options* options, const Given& given) {
  const std::string& command = given.command;
  options->command = command == "list"            ? Command::List
                     : command == "execute"       ? Command::Execute
                     : command == "version-check" ? Command::VersionCheck
                     : command == "verify"        ? Command::Verify
                     : command == "dump"          ? Command::Dump
                                                  : Command::Station;
  const auto usage = [](const std::string& text) {
    std::cerr << "q8updater-cli: " << plat::console::Utf8(text) << "\n";
    return Parsed::Usage;
  };
  const bool station = options->command == Command::Station;
  if (options->verify && options->command != Command::Execute && !station)
    return usage("--verify goes only with execute and station");
  if (options->json && (options->command == Command::Dump || station))
    return usage("--json goes only with list, version-check, verify and execute");
  if (options->wait && (options->command == Command::List || station))
    return usage(
        "--wait goes only with execute, version-check, verify and dump (a station "
        "always waits)");
  if (given.waitSeconds) {
    options->waitSeconds = WaitSeconds(*given.waitSeconds);
    if (!options->waitSeconds)
      return usage("--wait=" + *given.waitSeconds +
                   ": expected a number of seconds above 0, at most 1000000");
  }
  if (!options->log.empty() && !station) return usage("--log goes only with station");
  if (options->command == Command::Dump && given.file->count() == 0)
    return usage("dump needs the FILE to write");
  if (options->command != Command::Dump &&
      (given.file->count() > 0 || given.rangeOption->count() > 0))
    return usage("a FILE and --range go only with dump");
  if (given.rangeOption->count() > 0) {
    std::string error;
    options->range = ParseRange(given.range, kFlashSize, &error);
    if (!options->range) return usage(error);
  }
  // JSON alone on standard output: no progress lines there. An update's progress, which a
  // person waits on, goes to standard error instead.
  if (options->json && options->command != Command::Execute) options->quiet = true;
  if (given.inOption->count()) options->in = given.in;
  if (given.outOption->count()) options->out = given.out;
  return Parsed::Run;
}

}  // namespace

Parsed ParseOptions(int argc, char** argv, Options* options) {
  CLI::App app{"Updates the firmware of a KORU Q8 over MIDI, without a display.", "q8updater-cli"};
  Given given;
  DeclareOptions(app, options, &given);
  if (const std::optional<Parsed> answered = ParseOrAnswer(app, argc, argv, options, given))
    return *answered;
  return TakeCommand(options, given);
}

}  // namespace cli
