# The order of the tree's areas outside the management API: one line per area (a
# folder), naming the areas its libraries and programs may use. An area may also use
# whatever the areas it names may use. scripts/check-layers holds every library and
# program built from the area's folder to it (the symbols they take from other areas'
# libraries, and the headers of other areas' folders their sources include), and reports
# a library or program whose folder is in no area. A new area is one more line; the
# management API's own areas are declared in libsrc/pmi/CMakeLists.txt (pmi_area).
#
#   vx_layer(<folder> [USES <folders...>])

# Stand-ins for platform interfaces.
vx_layer(platform/probe)
vx_layer(platform/regex)
vx_layer(platform/rw)
vx_layer(platform/ifx)
vx_layer(platform/cde)
# The management API.
vx_layer(libsrc/pmi USES platform/rw platform/probe platform/regex)
vx_layer(libsrc/ace USES libsrc/pmi)
# The Java adapter library and the Java native bridge over it.
vx_layer(java/jma USES libsrc/pmi)
vx_layer(java USES libsrc/pmi java/jma)
# Process utilities built into every program.
vx_layer(libsrc/util USES libsrc/pmi)
# The adapter association library.
vx_layer(libsrc/libvxmpa USES libsrc/pmi)
# The object server, lowest first.
vx_layer(mis/catalogue USES libsrc/pmi)
vx_layer(mis/meta USES libsrc/pmi)
vx_layer(mis/boot USES mis/catalogue mis/meta)
vx_layer(mis/cam USES mis/catalogue)
vx_layer(mis/xact USES mis/cam)
vx_layer(mis/bs/common)
vx_layer(mis/bs/dbm USES mis/bs/common libsrc/pmi)
vx_layer(mis/bs/infx/lib USES mis/bs/common mis/catalogue platform/ifx)
vx_layer(mis/bs/store USES mis/cam mis/bs/dbm)
vx_layer(mis/bs/infx/xa USES mis/bs/store mis/bs/infx/lib)
vx_layer(mis/oamsvc USES mis/bs/store mis/boot)
# The entry messages of the event distribution server and the availability rule of a
# schedule: the ZUZ server sends them, the management information server stand-in reads them.
vx_layer(mis/zuz/eds USES libsrc/pmi)
# The ZUZ server's event sieves, below the object layer that issues events into them.
vx_layer(mis/zuz/events USES mis/meta mis/cam)
vx_layer(mis/oam USES mis/meta mis/oamsvc mis/xact libsrc/ace libsrc/libvxmpa mis/zuz/events)
vx_layer(mis/objmeth USES mis/oam)
vx_layer(mis/oamsvc/discrim USES mis/objmeth mis/zuz/events mis/zuz/eds)
vx_layer(mis/oamsvc/sched USES mis/oamsvc/discrim)
vx_layer(mis/secty/kw_mis USES mis/boot)
vx_layer(mis/secty/forum USES mis/boot)
vx_layer(mis/secty/registration USES mis/meta mis/secty/kw_mis mis/cam)
vx_layer(mis/secty/x721 USES mis/meta)
vx_layer(mis/secty/vx_perf USES mis/objmeth mis/secty/x721 mis/secty/std)
# The event-to-object-class list.
vx_layer(mis/secty/evr2oc USES mis/objmeth)
# The action-manager client.
vx_layer(mis/secty/dazi USES libsrc/pmi)
# The test object class.
vx_layer(mis/secty/test USES mis/objmeth mis/secty/std)
# Outside checks of the composition against the standard's text.
vx_layer(mis/objmeth/tools USES mis/objmeth mis/secty/registration mis/secty/x721)
vx_layer(mis/enginehost USES mis/objmeth mis/secty/registration mis/secty/vx_perf)
# The ZUZ server's access control.
vx_layer(mis/zuz/ace USES mis/objmeth libsrc/ace mis/zuz/events)
# The root, system and top classes, and the vx_zuz program over everything of the server.
vx_layer(mis/secty/std USES mis/objmeth mis/secty/registration)
# The platform's own classes of "VX GMI": kernel, domains, users, application databases.
vx_layer(mis/secty/gmi USES mis/objmeth mis/secty/registration mis/secty/std)
vx_layer(mis/secty/kernel USES mis/secty/gmi)
vx_layer(mis/secty/domain USES mis/secty/gmi)
vx_layer(mis/secty/user USES mis/secty/domain)
vx_layer(mis/secty/appdb USES mis/secty/gmi)
# Run-time composition and the local object manager that composes on request, named
# below the kernel.
vx_layer(mis/secty/compose USES mis/objmeth)
vx_layer(mis/secty/lobjmgr USES mis/secty/compose mis/secty/kernel)
# The alarm service list and the annotation database: classes whose actions send requests
# of the server's own.
vx_layer(mis/secty/alarmsvc USES mis/objmeth)
vx_layer(mis/secty/anno USES mis/secty/compose)
# The shared-object, map and collection classes.
vx_layer(mis/secty/sharedobj USES mis/objmeth)
vx_layer(mis/secty/map USES mis/objmeth)
vx_layer(mis/secty/coll USES mis/objmeth)
# The metadata repository server and its module-file tool.
vx_layer(mpa/3gpp USES libsrc/libvxmpa libsrc/util)
vx_layer(mpa/mdr USES libsrc/libvxmpa mis/meta libsrc/ace libsrc/util)
vx_layer(mpa/mdr/tools USES mpa/mdr)
vx_layer(standins/mis USES libsrc/pmi mis/boot libsrc/ace mis/zuz/eds libsrc/util)
# The application toolkit's headless core (the CMIS filter editor's tree, notation and queries).
vx_layer(gui/apptk/core USES libsrc/pmi platform/rw)
# The demonstration's application.
vx_layer(apps/demo USES libsrc/pmi standins/mis nci)
# The login daemon vx_login's main.
vx_layer(apps/login USES libsrc/pmi)
# The older network manager's name conversions of the GUI toolkit, headless, and the
# toolkit's small Xt window helpers.
vx_layer(gui/apptk/names)
vx_layer(gui/apptk/icons)
vx_layer(gui/apptk/geom USES gui/apptk/icons)
# The stand-ins of the widget kits and help library the Motif toolkit relies on.
vx_layer(platform/xrt)
vx_layer(platform/ps)
vx_layer(platform/xthelp)
# The Motif toolkit: its base (wrappers, texts, busy cursor, message boxes, file chooser),
# and libvxapptk assembled from its areas.
vx_layer(gui/apptk/base USES gui/apptk/names platform/xthelp)
vx_layer(gui/apptk/filter USES gui/apptk/base gui/apptk/core platform/xrt platform/ps platform/xthelp platform/cde)
vx_layer(gui/apptk/table USES platform/xrt)
vx_layer(gui/apptk/spin USES platform/cde)
vx_layer(gui/apptk/print USES gui/apptk/base gui/apptk/table gui/apptk/spin platform/xrt platform/cde
         platform/xthelp)
vx_layer(gui/apptk/comments USES gui/apptk/print gui/apptk/icons gui/apptk/base)
vx_layer(gui/apptk/msgwin)
vx_layer(gui/apptk/login USES gui/apptk/base platform/ps platform/xthelp libsrc/pmi)
vx_layer(gui/apptk/helpmenu USES gui/apptk/base gui/apptk/print platform/xthelp platform/rw)
vx_layer(gui/apptk USES gui/apptk/filter gui/apptk/base gui/apptk/core gui/apptk/names platform/xrt platform/ps
         platform/xthelp platform/cde gui/apptk/geom gui/apptk/print gui/apptk/comments gui/apptk/msgwin
         gui/apptk/spin gui/apptk/login gui/apptk/helpmenu gui/apptk/icons gui/apptk/table)
# The outside graph library's stand-in, and the data-collector daemon.
vx_layer(platform/graph)
vx_layer(apps/datad USES libsrc/pmi libsrc/util platform/rw platform/graph gui/apptk/names)
# The nerve-center condition-language front end and the nerve-center engine over it.
vx_layer(nce USES libsrc/pmi)
vx_layer(nce/engine USES libsrc/pmi nce)
vx_layer(mis/secty/nc USES mis/objmeth nce/engine nce mis/catalogue mis/secty/compose)
# The nerve-center client library over the condition language.
vx_layer(nci USES libsrc/pmi nce)
# The database channel, its transactions and the database classes of the security
# subsystem (users and groups from the access-control engine).
vx_layer(mis/db_security USES mis/bs/infx/lib mis/bs/infx/xa mis/objmeth mis/oam mis/meta libsrc/ace
         mis/secty/compose)
# Event forwarding discriminators.
vx_layer(mis/secty/omnipoint USES mis/oamsvc/sched mis/oamsvc/discrim mis/objmeth mis/zuz/eds)
# The server links every class module.
vx_layer(mis/zuz USES mis/zuz/ace mis/zuz/events mis/zuz/eds mis/secty/std mis/secty/vx_perf mis/secty/dazi
         mis/secty/evr2oc libsrc/util mis/secty/kernel mis/secty/user mis/secty/appdb mis/secty/lobjmgr
         mis/secty/test mis/secty/alarmsvc mis/secty/anno mis/secty/sharedobj mis/secty/map mis/secty/coll
         mis/secty/nc mis/oamsvc/sched mis/secty/omnipoint mis/db_security)
