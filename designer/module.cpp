// The module's one export.
#include "designer/hrtf_designer.h"

extern "C" PAVISTO_EXPORT IHrtfDesigner* CreatePavisto(void) { return pavisto::CreateDesigner(); }
