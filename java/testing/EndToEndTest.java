package com.corvane.vx.api.pmi;

import java.util.ArrayList;
import java.util.List;
import java.util.function.Supplier;

/**
 * A Java program on the ZUZ server through the bridge: it logs in, reads the system and the
 * kernel, creates, changes, reads, acts on and deletes a performance test object, reads the
 * members of a rule collection, and receives the creation, change and deletion events of a
 * domain. It then prints "E2E WAITING" and dispatches until the connection is lost, which
 * ends the process with status 0.
 *
 *   EndToEndTest <application> <user> <password>
 */
public final class EndToEndTest {
    static final double T = 60.0;
    static final String SYS = "/systemId=name:\"sys\"";
    static final List<EventReport> events = new ArrayList<>();

    static MOHandleImpl handle(String name, String cls) {
        MOHandleImpl h = new MOHandleImpl();
        Check.yes("handle " + name, cls == null ? h.MOHandle_native_without_oc(name) : h.MOHandle_native(name, cls));
        return h;
    }

    /** Dispatches until an event of the kind about the object arrived (bounded). */
    static EventReport await(String kind, String object) {
        long end = System.nanoTime() + 30_000_000_000L;
        while (System.nanoTime() < end) {
            synchronized (events) {
                for (EventReport r : events)
                    if (r.name.equals(kind) && r.objectName.equals(object)) return r;
            }
            JmaEvents.pump(100);
        }
        System.out.println("no " + kind + " about " + object + " in: " + events);
        return null;
    }

    static String probe(Supplier<Object> f) {
        try {
            Object o = f.get();
            if (o instanceof String[]) return "[" + String.join(",", (String[]) o) + "]";
            if (o instanceof int[]) return java.util.Arrays.toString((int[]) o);
            return String.valueOf(o);
        } catch (VxjmiException e) {
            return "EXC " + e.getMessage();
        }
    }

    /** The value natives on the server's values: kinds, members, lists, conversions. */
    static void values(MOHandleImpl sys) {
        sys.MGet(T);
        int id = sys.getRaw("systemId");
        Check.yes("systemId is a CHOICE", AbstractDataImpl.isChoice(id) && !AbstractDataImpl.isList(id));
        Check.eq("systemId's alternative", "name", AbstractDataImpl.getMemberName(id));
        Check.eq("systemId's text", "sys", AbstractDataImpl.getStr(id));
        Check.raises("extract from a scalar alternative", "Can't find component of a scalar type",
                     () -> AbstractDataImpl.extract(id, "name"));
        Check.raises("numElements of a scalar", "List function num_elements() called on scalar value",
                     () -> AbstractDataImpl.numElements(id));

        int packages = sys.getRaw("packages");
        Check.yes("packages is a list", AbstractDataImpl.isList(packages) && AbstractDataImpl.isSet(packages));
        int n = AbstractDataImpl.numElements(packages);
        int[] parts = AbstractDataImpl.splitList(packages);
        Check.eq("split packages", n, parts.length);
        Check.yes("packages listed", n > 0);
        int copy = AbstractDataImpl.atd_native_list("packages", parts);
        Check.eq("a list of the elements", AbstractDataImpl.getStr(packages), AbstractDataImpl.getStr(copy));
        for (int p : parts) AbstractDataImpl.releaseMorf(p);
        Check.eq("the list keeps its elements", n, AbstractDataImpl.numElements(packages));
        Check.raises("a list of a released element", "findMorf: Morf " + parts[0] + " not found",
                     () -> AbstractDataImpl.atd_native_list("packages", parts));

        int state = AbstractDataImpl.atd_native("administrativeState");
        AbstractDataImpl.setStr(state, "locked");
        Check.eq("ENUMERATED as text", "locked", AbstractDataImpl.getStr(state));
        Check.eq("ENUMERATED as number", 0L, AbstractDataImpl.getLong(state));
        AbstractDataImpl.setLong(state, (1L << 32) + 2);
        Check.eq("set as number, cut to 32 bits", "shuttingDown", AbstractDataImpl.getStr(state));
        Check.raisesAny("an ENUMERATED value that is not one", () -> AbstractDataImpl.setStr(state, "sideways"));
        Check.raises("getLong of an OBJECT IDENTIFIER", "Scalar function get_long() called with incompatible value",
                     () -> AbstractDataImpl.getLong(sys.getRaw("nameBinding")));
        Check.raisesAny("atd_native of an unknown type", () -> AbstractDataImpl.atd_native("jmiNoSuchType"));
        AbstractDataImpl.releaseAllMorfs();
    }

    /**
     * Requests larger than the association carries (16 MiB): the name look-up of a read and
     * an M-SET fail at once, and the same images go on working.
     */
    static void overTheLimit(MOHandleImpl perf, MOHandleImpl again) {
        String huge = "n".repeat(16 << 20);
        String why = Check.raisesAny("a look-up over the limit", () -> perf.getStr(huge));
        System.out.println("look-up over the limit: " + why);
        perf.setStr("vxPerfSingleAttribute", "\"after a look-up\"");
        perf.MSet(T);
        again.MGet(new String[] {"vxPerfSingleAttribute"}, T);
        Check.eq("a request after the look-up", "\"after a look-up\"", again.getStr("vxPerfSingleAttribute"));
        perf.setStr("vxPerfSingleAttribute", "\"" + huge + "\"");
        System.out.println("M-SET over the limit: " + Check.raisesAny("an M-SET over the limit", () -> perf.MSet(T)));
        perf.setStr("vxPerfSingleAttribute", "\"changed\"");
        perf.MSet(T);
        again.MGet(new String[] {"vxPerfSingleAttribute"}, T);
        Check.eq("a request after the M-SET", "\"changed\"", again.getStr("vxPerfSingleAttribute"));
    }

    /**
     * Text through the server: a value of each kind reads back as it was set; octets that are
     * no UTF-8 come back in the API's hex form, whole.
     */
    static void text(MOHandleImpl perf, MOHandleImpl again) {
        String[] table = {"\"plain ASCII\"", "\"Latin-1 \u00e0\u00e9\u00ff\"", "\"BMP \u20ac\u4e2d\"",
                          "\"beyond \ud83d\ude00\"", "\"a\0b\"", "'66E974'H", "'F09F98'H", "'C080'H"};
        for (String s : table) {
            perf.setStr("vxPerfSingleAttribute", s);
            perf.MSet(T);
            again.MGet(new String[] {"vxPerfSingleAttribute"}, T);
            Check.eq("through the server: " + s.replace("\0", "<NUL>"), s, again.getStr("vxPerfSingleAttribute"));
        }
    }

    public static void main(String[] a) {
        String app = a[0], user = a[1], password = a[2];
        PlatformImpl p = new PlatformImpl();
        Check.yes("connect", p.platConnect("localhost", app, user, password, T));
        AbstractDataRmi rmi = new AbstractDataRmi();
        p.setAbstractDataRmi(rmi);
        for (String key : new String[] {"created", "changed", "deleted"}) {
            JmaEvents.listen(key, r -> {
                synchronized (events) {
                    events.add(r);
                }
            });
        }
        p.addObjectCreationListener("created");
        p.addAttributeValueChangeListener("changed");
        p.addObjectDeletionListener("deleted");
        // One key registered twice receives every event twice (MULTIPLECALLBACKS).
        List<EventReport> twice = new ArrayList<>();
        JmaEvents.listen("twice", twice::add);
        p.addAttributeValueChangeListener("twice");
        p.addAttributeValueChangeListener("twice");

        MOHandleImpl sys = handle(SYS, null);
        sys.MGet(new String[] {"systemId"}, T);
        System.out.println("system " + sys.getStr("systemId"));
        Check.eq("system state", "UP", sys.getObjectState());
        values(sys);
        MOHandleImpl kernel = handle(SYS + "/subsystemId=\"VX-ZUZ\"", null);
        kernel.MGet(T);
        Check.eq("kernel", "VX-ZUZ", kernel.getStr("subsystemId"));

        String perfName = SYS + "/vxPerfID=\"jmiPerf\"";
        MOHandleImpl perf = handle(perfName, "vxPerfTestVolatile");
        perf.setStr("vxPerfSingleAttribute", "\"made\"");
        perf.MCreate(T);
        perf.setStr("vxPerfSingleAttribute", "\"changed\"");
        perf.MSet(T);
        MOHandleImpl again = handle(perfName, null);
        again.MGet(new String[] {"vxPerfSingleAttribute"}, T);
        Check.eq("value after MSet", "\"changed\"", again.getStr("vxPerfSingleAttribute"));
        Check.eq("MAction echoes", "\"ping\"", perf.MAction("vxPerfAction", "\"ping\"", T));
        overTheLimit(perf, again);
        text(perf, again);

        MOHCollectionByRuleImpl below = new MOHCollectionByRuleImpl();
        Check.yes("rule collection", below.mcb_native(SYS + "/LV(1)"));
        below.populate(T);
        MOHandleImpl[] members = below.getMOHandlesNative();
        boolean found = false;
        for (MOHandleImpl m : members) found |= m.getObjectName().equals(perfName);
        System.out.println("members below the system: " + members.length);
        Check.yes("the performance object is a member", found);
        Check.yes("the kernel is a member", members.length >= 2);
        below.MGet(T);
        below.allSetProp("TRACKMODE", "SNAP");
        Check.eq("a snapshot collection", false, below.getTracking());
        MOHCollectionEnumImpl named = new MOHCollectionEnumImpl();
        Check.yes("enumerated collection", named.mne_native());
        named.include_native(perf);
        named.MAction("vxPerfAction", "\"to all\"", T);
        named.MGet(T);
        Check.eq("one member", 1, named.getMOHandlesNative().length);
        named.exclude_native(perf);
        Check.eq("the excluded member lives on", perfName, perf.getObjectName());
        named.releaseAlbum(named.albumHandle);

        String domainName = "/vxDomainID=\"jmiDomain\"";
        MOHandleImpl domain = handle(domainName, "vxDomain");
        domain.setStr("vxDomainTitle", "\"jmi\"");
        domain.MCreate(T);
        EventReport created = await("OBJECT_CREATED", domainName);
        Check.yes("objectCreation", created != null);
        if (created != null) {
            Check.yes("report class " + created.objectClass, created.objectClass.endsWith(":vxDomain"));
            Check.yes("report value service", created.data == rmi);
            Check.yes("report information handle", created.info > 0);
            System.out.println("creation information: " + AbstractDataImpl.getStr(created.info));
            AbstractDataImpl.releaseMorf(created.info);
        }
        int title = AbstractDataImpl.atd_native("vxDomainTitle");
        AbstractDataImpl.setStr(title, "\"raw\"");
        domain.setRaw("vxDomainTitle", title);
        domain.MSet(T);
        MOHandleImpl read = handle(domainName, null);
        read.MGet(new String[] {"vxDomainTitle"}, T);
        Check.eq("value set from a Morf", "\"raw\"", read.getStr("vxDomainTitle"));
        Check.raisesVoid("setRaw of a released Morf", "findMorf: Morf 424242 not found",
                         () -> domain.setRaw("vxDomainTitle", 424242));
        Check.yes("attributeValueChange", await("ATTR_CHANGED", domainName) != null);
        long until = System.nanoTime() + 30_000_000_000L;
        while (twice.stream().filter(r -> r.objectName.equals(domainName)).count() < 2 && System.nanoTime() < until)
            JmaEvents.pump(100);
        Check.eq("a key registered twice", 2L, twice.stream().filter(r -> r.objectName.equals(domainName)).count());
        domain.MDelete(T);
        Check.yes("objectDeletion", await("OBJECT_DESTROYED", domainName) != null);
        // A report that cannot be made: the event path says so on its stream (from the
        // catalogue the test gives) and goes on.
        EventReport.refuseNext = true;
        perf.MDelete(T);
        long end = System.nanoTime() + 30_000_000_000L;
        while (EventReport.refuseNext && System.nanoTime() < end) JmaEvents.pump(100);
        Check.yes("a refused report", !EventReport.refuseNext);
        System.out.println("deleted object: " + Check.raisesAny("a deleted object's value",
                                                                 () -> again.getStr("vxPerfSingleAttribute")));

        below.releaseAlbum(below.albumHandle);
        for (MOHandleImpl m : members) m.releaseImage(m.imageHandle);
        if (!Check.passed("EndToEndTest")) System.exit(1);
        System.out.println("E2E WAITING");
        System.out.flush();
        for (;;) JmaEvents.pump(1000);
    }
}
