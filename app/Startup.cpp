// The start-up sequence: register the icon, initialise the application,
// create the main window, the editor dialog's start-up instance and the data
// module in this order, then run until the main window closes.
#include <string_view>
#include <vector>

#include "data/dData.h"
#include "platform/forms/Application.h"
#include "platform/rtl/Resources.h"
#include "ui/fMain.h"
#include "ui/fNewManager.h"

std::vector<std::string_view> EmbeddedPiecesMainIcon();

int RunKestrel(int argc, char** argv) {
  RegisterResource("MAINICON", "ICO", EmbeddedPiecesMainIcon());
  Application.Initialize(argc, argv);
  try {
    Application.CreateForm(frmMain);
    Application.CreateForm(frmNewManager);
    Application.CreateForm(dmData);
  } catch (...) {
    Application.HandleStartupException();
  }
  Application.Run();
  Application.FreeOwnedObjects();
  return 0;
}
