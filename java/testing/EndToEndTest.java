package com.corvane.vx.api.pmi;

import java.util.ArrayList;
import java.util.List;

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

        MOHandleImpl sys = handle(SYS, null);
        sys.MGet(new String[] {"systemId"}, T);
        System.out.println("system " + sys.getStr("systemId"));
        Check.eq("system state", "UP", sys.getObjectState());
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

        MOHCollectionByRuleImpl below = new MOHCollectionByRuleImpl();
        Check.yes("rule collection", below.mcb_native(SYS + "/LV(1)"));
        below.populate(T);
        MOHandleImpl[] members = below.getMOHandlesNative();
        boolean found = false;
        for (MOHandleImpl m : members) found |= m.getObjectName().equals(perfName);
        System.out.println("members below the system: " + members.length);
        Check.yes("the performance object is a member", found);
        Check.yes("the kernel is a member", members.length >= 2);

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
        domain.setStr("vxDomainTitle", "\"changed\"");
        domain.MSet(T);
        Check.yes("attributeValueChange", await("ATTR_CHANGED", domainName) != null);
        domain.MDelete(T);
        Check.yes("objectDeletion", await("OBJECT_DESTROYED", domainName) != null);
        perf.MDelete(T);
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
