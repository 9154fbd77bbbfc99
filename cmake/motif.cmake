# vx::motif: Motif over Xt, X11, Xpm and Xext, for the toolkit and the stand-ins of the
# widget kits it relies on. Included by each folder that builds on Motif.
include_guard(GLOBAL)
find_package(X11 REQUIRED)
find_package(Motif REQUIRED)
add_library(vx_motif INTERFACE)
add_library(vx::motif ALIAS vx_motif)
target_include_directories(vx_motif INTERFACE ${MOTIF_INCLUDE_DIR})
target_link_libraries(vx_motif INTERFACE ${MOTIF_LIBRARIES} X11::Xpm X11::Xext X11::Xt X11::X11)
