# vx::motif: Motif over Xt, X11, Xpm and Xext, for the toolkit and the stand-ins of the
# widget kits it relies on. Included by each folder that builds on Motif.
include_guard(GLOBAL)
find_package(X11 REQUIRED)
find_package(Motif REQUIRED)
add_library(vx_motif INTERFACE)
add_library(vx::motif ALIAS vx_motif)
target_include_directories(vx_motif INTERFACE ${MOTIF_INCLUDE_DIR})
# Motif is kept among a program's libraries even when the program names none of its
# symbols: its vendor shell must come before Xt's for every shell the program makes.
target_link_libraries(vx_motif INTERFACE "-Wl,--push-state,--no-as-needed" ${MOTIF_LIBRARIES} "-Wl,--pop-state"
  X11::Xpm X11::Xext X11::Xt X11::X11)
