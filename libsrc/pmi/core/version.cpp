// Version of the management API library.
extern "C" const char* vx_pmi_version() {
    return "VX PMI 1.0";
}
