// libvxapptk: the toolkit's areas linked whole into one shared library; this file only
// gives the library its version text.
extern "C" const char* vxapptk_version() { return "vxapptk 1"; }
