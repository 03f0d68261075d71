// Compiled as a file of one layer, including one header of another layer:
// the build decides by the layer's include path whether that header is found.
#include PAVISTO_PROBE_HEADER
