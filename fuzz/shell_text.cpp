// Outside text of the shell services: the X resource database text the scale
// is read from, and dialog filters turned into the dialog's unit list and the
// file chooser's arguments. Nothing may read past the input; the results keep
// their invariants.
#include <cstdint>
#include <cstdlib>
#include "VShellServices.h"
#include "VShellServicesX11.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  float scale = velmo::ScaleFromXResources(text, int(size));
  if (!(scale > 0.0f)) abort();

  velmo::VString filter(text, int(size));
  velmo::VWChar units[velmo::kDialogFilterUnits];
  int used = velmo::BuildDialogFilterUnits(filter, units, velmo::kDialogFilterUnits);
  if (used < 1 || used > velmo::kDialogFilterUnits - 1) abort();
  for (int i = used - 1; i < velmo::kDialogFilterUnits; ++i)
    if (units[i] != 0) abort();

  velmo::VString argv[16];
  int n = velmo::BuildFileChooserArgv(size % 2 == 0, filter, filter, filter, argv, 16);
  if (n < 3 || n > 16) abort();
  return 0;
}
