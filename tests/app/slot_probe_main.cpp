// A copy of the updater for the slot tests: the real application object on the headless screen.
// It prints "SLOT n TITLE" once its window is up, "BOX caption|type|text" for each box, and
// "END" when the program ends; closing its standard input closes the window.
#include <screen.h>

#include <cstdio>
#include <thread>

#include "app/H4sUpdator.h"
#include "app/H4sUpdatorDlg.h"

int main(int argc, char** argv) {
  // Never destroyed: the thread that waits for the window may outlive main in a refused copy.
  plat::screen::Headless& screen = *new plat::screen::Headless;
  plat::screen::SetScreen(&screen);
  screen.SetObserver([&screen](HWND, plat::screen::Change what, int) {
    if (what != plat::screen::Change::Box) return;
    const auto box = screen.Boxes().back();
    std::printf("BOX %s|%u|%s\n", box.caption.c_str(), box.type, box.text.c_str());
    std::fflush(stdout);
  });
  std::thread([&screen] {
    const HWND window = screen.WaitForWindow(CH4sUpdatorDlg::IDD, std::chrono::minutes(2));
    plat::screen::WindowState state;
    if (!window || !plat::screen::GetWindowState(window, &state)) return;
    std::printf("SLOT %d %s\n", theApp.GetInstanceSlot(), state.title.c_str());
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
    }
    plat::screen::PostClose(window);
  }).detach();
  const int result = AfxWinMain(argc, argv);
  std::printf("END\n");
  std::fflush(stdout);
  return result;
}
